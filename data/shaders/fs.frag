#version 330 core
// The composite: the scene as rendered, tinted where water lies between the
// eye and it. Where the water target's red channel is 1 (the eye is out of
// water and no water surface is in front) the scene shows unchanged.

in vec2 screenTexCoord;

uniform sampler2D renderedTexture;
uniform sampler2D renderedDepthTexture;
uniform sampler2D renderedWater;

out vec4 fragColor;

const float nearPlane = 0.1;
const float farPlane = 4096.0;
const vec3 waterColor = vec3( 0.08, 0.22, 0.38 );

// Window depth (0 .. 1) back to a distance along the view, in blocks.
float LinearDepth( float depth ) {
    float ndc = depth * 2.0 - 1.0;
    return 2.0 * nearPlane * farPlane / ( farPlane + nearPlane - ndc * ( farPlane - nearPlane ) );
}

void main() {
    vec4 scene = texture( renderedTexture, screenTexCoord );
    vec2 water = texture( renderedWater, screenTexCoord ).rg;
    if ( water.r >= 1.0 ) {
        fragColor = scene;
        return;
    }
    float sceneDistance = LinearDepth( texture( renderedDepthTexture, screenTexCoord ).r );
    // From the water surface when one is in front, else from the eye.
    float waterStart = water.g < 1.0 ? LinearDepth( water.g ) : 0.0;
    float through = max( sceneDistance - waterStart, 0.0 );
    float tint = 0.25 + 0.55 * ( 1.0 - exp( -through / 12.0 ) );
    fragColor = vec4( scene.rgb * ( 1.0 - tint ) + waterColor * tint, scene.a );
}
