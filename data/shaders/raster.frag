#version 330 core
// The texture times the vertex colour.

in vec4 vertexColor;
in vec2 vertexTexCoord;

uniform sampler2D colorTexture;

out vec4 fragColor;

void main() {
    fragColor = texture( colorTexture, vertexTexCoord ) * vertexColor;
}
