#version 330 core
// Text from a face's glyph atlas, every channel holding the same byte.
//
// shadowAlpha says what kind of face is drawn:
//   -1  a plain face: the byte is coverage, the text is textColor at
//       textAlpha times it, and there is no shadow;
//    0  a distance field without shadow;
//    1  a distance field over its drop shadow: the same coverage read
//       shadowOffset (texture units) away, in shadowColor, beneath the text.
// In a distance field the glyph's edge is the byte 128 (0.5), inside above
// it: 255 is well inside and 0 well outside. The edge is smoothed over about
// one screen pixel, so the text stays sharp at any scale.

in vec4 vertexColor;
in vec2 vertexTexCoord;

uniform sampler2D colorTexture;
uniform vec3 textColor;
uniform float textAlpha;
uniform vec3 shadowColor;
uniform vec2 shadowOffset;
uniform float shadowAlpha;

out vec4 fragColor;

float Coverage( vec2 uv ) {
    float distance = texture( colorTexture, uv ).a;
    float edge = max( fwidth( distance ) * 0.5, 1.0 / 255.0 );
    return smoothstep( 0.5 - edge, 0.5 + edge, distance );
}

void main() {
    if ( shadowAlpha < -0.5 ) {
        float coverage = texture( colorTexture, vertexTexCoord ).a;
        fragColor = vec4( textColor * vertexColor.rgb, textAlpha * coverage * vertexColor.a );
        return;
    }
    float glyph = Coverage( vertexTexCoord ) * textAlpha * vertexColor.a;
    float shadow = shadowAlpha > 0.5 ? Coverage( vertexTexCoord - shadowOffset ) * textAlpha * vertexColor.a : 0.0;
    // The glyph in front, the shadow showing where the glyph leaves room.
    float alpha = glyph + shadow * ( 1.0 - glyph );
    vec3 rgb = alpha > 0.0 ? ( textColor * vertexColor.rgb * glyph + shadowColor * shadow * ( 1.0 - glyph ) ) / alpha
                           : textColor * vertexColor.rgb;
    fragColor = vec4( rgb, alpha );
}
