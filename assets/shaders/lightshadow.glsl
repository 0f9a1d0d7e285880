// Shadow lookups in a 2D depth map with comparison (unit 3): a spot light's
// map, a directional light's stage atlas, a point light's unwrapped faces.
// QN_SHADOWQUALITY picks the filter: 1 (high) 9 taps, 2 (medium) 4, 3 (low)
// 1; each tap is itself filtered over 2 x 2 texels. shadowsoftness spreads
// the taps, in texels.

#if QN_SHADOWQUALITY > 0 && !defined(QN_CUBESHADOWMAP)
uniform sampler2DShadow texture3;
uniform float shadowsoftness;

float ShadowTap(vec2 tc, float depth, vec2 lo, vec2 hi) {
  return shadow2D(texture3, vec3(clamp(tc, lo, hi), depth)).r;
}

// The lit share (0..1) of map coordinate tc at depth value depth; one texel
// is texel wide, and the taps stay inside the rectangle lo..hi (a tile or
// face of the map).
float Shadow2D(vec2 tc, float depth, vec2 texel, vec2 lo, vec2 hi) {
  vec2 s = texel * shadowsoftness;
#if QN_SHADOWQUALITY == 1
  float sum = 0.0;
  for (int i = -1; i <= 1; ++i)
    for (int j = -1; j <= 1; ++j) sum += ShadowTap(tc + vec2(float(i), float(j)) * s, depth, lo, hi);
  return sum / 9.0;
#elif QN_SHADOWQUALITY == 2
  return 0.25 * (ShadowTap(tc + vec2(-0.5, -0.5) * s, depth, lo, hi) + ShadowTap(tc + vec2(0.5, -0.5) * s, depth, lo, hi) +
                 ShadowTap(tc + vec2(-0.5, 0.5) * s, depth, lo, hi) + ShadowTap(tc + vec2(0.5, 0.5) * s, depth, lo, hi));
#else
  return ShadowTap(tc, depth, lo, hi);
#endif
}
#endif
