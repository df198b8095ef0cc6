#version 330 core
// World geometry: terrain, entities, sky and the interface in the scene (and
// the water surfaces, with water.frag). Positions arrive in the drawing frame;
// modelToCameraMatrix is the camera matrix, since models are placed on the CPU.

layout( location = 0 ) in vec3 position;
layout( location = 1 ) in vec4 color;
layout( location = 2 ) in vec2 texCoord;

layout( std140 ) uniform GlobalMatrices {
    mat4 cameraToClipMatrix;
    float phase;
};

uniform mat4 modelToCameraMatrix;
uniform vec3 cameraPosition;

out vec4 vertexColor;
out vec2 vertexTexCoord;
// From the eye to the vertex, in blocks: the fog reads its length and the sky
// colour its height.
out vec3 eyeToVertex;

void main() {
    vec4 cameraSpace = modelToCameraMatrix * vec4( position, 1.0 );
    gl_Position = cameraToClipMatrix * cameraSpace;
    vertexColor = color;
    vertexTexCoord = texCoord;
    eyeToVertex = position - cameraPosition;
}
