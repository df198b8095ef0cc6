#version 330 core
// The water pass, drawn into a two-channel float target that the composite
// reads: red 0 marks "water in front of the scene here" (the target is cleared
// to 1 while the eye is out of water, to 0 while it is in it), green holds the
// depth of the nearest water surface (cleared to 1, the far plane).

in vec4 vertexColor;
in vec2 vertexTexCoord;
in vec3 eyeToVertex;

layout( std140 ) uniform GlobalMatrices {
    mat4 cameraToClipMatrix;
    float phase;
};

out vec4 waterOut;

void main() {
    // A slow ripple keeps the surface from looking cut out of glass; it only
    // moves the recorded depth by a hair, never across other geometry.
    float ripple = sin( 6.2831853 * ( phase + vertexTexCoord.x + vertexTexCoord.y ) ) * 0.00001;
    waterOut = vec4( 0.0, clamp( gl_FragCoord.z + ripple * vertexColor.a, 0.0, 1.0 ), 0.0, 1.0 );
}
