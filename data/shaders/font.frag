#version 330 core
// A glyph over its drop shadow. The glyph's coverage is the texture's alpha;
// the shadow is the same coverage read shadowOffset (texture units) away.

in vec4 vertexColor;
in vec2 vertexTexCoord;

uniform sampler2D colorTexture;
uniform vec3 textColor;
uniform float textAlpha;
uniform vec3 shadowColor;
uniform vec2 shadowOffset;
uniform float shadowAlpha;

out vec4 fragColor;

void main() {
    float glyph = texture( colorTexture, vertexTexCoord ).a * textAlpha * vertexColor.a;
    float shadow = texture( colorTexture, vertexTexCoord - shadowOffset ).a * shadowAlpha * vertexColor.a;
    // The glyph in front, the shadow showing where the glyph leaves room.
    float alpha = glyph + shadow * ( 1.0 - glyph );
    vec3 rgb = alpha > 0.0 ? ( textColor * vertexColor.rgb * glyph + shadowColor * shadow * ( 1.0 - glyph ) ) / alpha
                           : textColor;
    fragColor = vec4( rgb, alpha );
}
