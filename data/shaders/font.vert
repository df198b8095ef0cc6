#version 330 core
// Text quads in pixels; the shared matrix is the 2D one while text is drawn.

layout( location = 0 ) in vec3 position;
layout( location = 1 ) in vec4 color;
layout( location = 2 ) in vec2 texCoord;

layout( std140 ) uniform GlobalMatrices {
    mat4 cameraToClipMatrix;
    float phase;
};

out vec4 vertexColor;
out vec2 vertexTexCoord;

void main() {
    gl_Position = cameraToClipMatrix * vec4( position, 1.0 );
    vertexColor = color;
    vertexTexCoord = texCoord;
}
