#version 330 core
// The two triangles that cover the screen, in clip space.

layout( location = 0 ) in vec2 position;

out vec2 screenTexCoord;

void main() {
    gl_Position = vec4( position, 0.0, 1.0 );
    screenTexCoord = position * 0.5 + 0.5;
}
