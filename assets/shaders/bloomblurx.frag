// The last level of the bloom chain: a downsample of the level above it (unit
// 0, linear filtering) blurred in both directions at once with 5 x 5 binomial
// weights one target pixel apart, so a bright spot spreads over about five
// pixels of the smallest level. buffersize is the size of the level being
// drawn. Drawn with postfilter.vert.

uniform sampler2D texture0;
uniform vec2 buffersize;

varying vec2 texcoord0;

// Weights 1 4 6 4 1 of the offsets -2 to 2.
float Binomial(int i) {
  int a = i < 0 ? -i : i;
  return a == 0 ? 6.0 : (a == 1 ? 4.0 : 1.0);
}

void main() {
  vec2 pixel = 1.0 / max(buffersize, vec2(1.0));
  vec4 sum = vec4(0.0);
  for (int y = -2; y <= 2; ++y)
    for (int x = -2; x <= 2; ++x)
      sum += texture2D(texture0, texcoord0 + vec2(float(x), float(y)) * pixel) * (Binomial(x) * Binomial(y));
  gl_FragColor = sum / 256.0;
}
