// Vegetation in the geometry pass: the diffuse texture (unit 0) times the
// material colour, cut out where its alpha is below one half, and dithered
// away by the distance fade of vegetation.vert with a 4 x 4 ordered pattern.
// Both sides of a card carry the plant's up axis as their normal
// (vegetation.vert), so a card is lit alike from either side.
//
// Render-target layout and encoding read by the deferred light pass:
//   gl_FragData[0] colour buffer 0: rgb = surface colour, a = 1
//   gl_FragData[1] normal buffer:   rgb = eye-space normal * 0.5 + 0.5,
//                  a = specular intensity 0
//   gl_FragData[2] colour buffer 1: bloom source, none
//   gl_FragData[3] colour buffer 2: unused, written as 0

uniform sampler2D texture0;

varying vec2 texcoord0;
varying vec3 eyenormal;
varying float fade;

// The 2 x 2 ordered-dither rank (0 to 3) of a cell.
float Bayer2(vec2 p) {
  return mod(2.0 * p.x + 3.0 * p.y, 4.0);
}

// The 4 x 4 ordered-dither threshold of a pixel, 1/32 to 31/32.
float Dither(vec2 pixel) {
  vec2 p = mod(floor(pixel), 4.0);
  return (4.0 * Bayer2(mod(p, 2.0)) + Bayer2(floor(p * 0.5)) + 0.5) / 16.0;
}

void main() {
  vec4 colour = texture2D(texture0, texcoord0) * gl_Color;
  if (colour.a < 0.5 || fade < Dither(gl_FragCoord.xy)) discard;
  // The same normal on both sides of a card: turning it for the back face
  // would make every card seen from behind face away from the light.
  vec3 n = normalize(eyenormal);
  gl_FragData[0] = vec4(colour.rgb, 1.0);
  gl_FragData[1] = vec4(n * 0.5 + 0.5, 0.0);
  gl_FragData[2] = vec4(0.0);
  gl_FragData[3] = vec4(0.0);
}
