#version 330 core
// The lit, fogged colour of world geometry. With ambientColor white,
// saturation 1 and the fog starting beyond the scene, the result is the
// texture times the vertex colour, exactly: every blend below keeps one side
// with weight 1 and the other with weight 0 in that case.

in vec4 vertexColor;
in vec2 vertexTexCoord;
in vec3 eyeToVertex;

uniform sampler2D colorTexture;
// Rows of the sky, from below the horizon to the zenith.
uniform vec4 skyColors[ 4 ];
// Fog start and end distance, in blocks.
uniform vec2 fogDistance;
uniform vec3 ambientColor;
uniform float saturation;

out vec4 fragColor;

vec3 SkyColorToward( vec3 direction ) {
    // Height of the direction mapped onto the four rows: -1 .. 1 -> 0 .. 3.
    float row = clamp( ( direction.y + 1.0 ) * 1.5, 0.0, 3.0 );
    int below = int( floor( row ) );
    int above = min( below + 1, 3 );
    float t = row - float( below );
    // Written as a step from the lower row, so that equal rows give their
    // colour exactly, whatever the direction.
    return skyColors[ below ].rgb + ( skyColors[ above ].rgb - skyColors[ below ].rgb ) * t;
}

void main() {
    vec4 texel = texture( colorTexture, vertexTexCoord );
    vec4 base = texel * vertexColor;
    vec3 rgb = base.rgb * ambientColor;
    float grey = dot( rgb, vec3( 0.299, 0.587, 0.114 ) );
    rgb = rgb * saturation + vec3( grey ) * ( 1.0 - saturation );
    float distance = length( eyeToVertex );
    float fogSpan = max( fogDistance.y - fogDistance.x, 0.0001 );
    float fog = clamp( ( distance - fogDistance.x ) / fogSpan, 0.0, 1.0 );
    vec3 direction = distance > 0.0 ? eyeToVertex / distance : vec3( 0.0, 1.0, 0.0 );
    vec3 sky = SkyColorToward( direction );
    // At or beyond the fog's end only the sky is seen: the sky box itself,
    // and far terrain melting into it. Decided here, not left to the ramp,
    // whose division need not reach 1 exactly on every driver.
    if ( distance >= fogDistance.y ) {
        fragColor = vec4( sky, base.a );
        return;
    }
    rgb = rgb * ( 1.0 - fog ) + sky * fog;
    fragColor = vec4( rgb, base.a );
}
