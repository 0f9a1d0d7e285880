// Terrain sectors in the geometry pass: up to five texture layers blended
// over each other, with the terrain's normal, bent by the layers' bump maps.
//
// Inputs (the variant's defines name the samplers of the present textures):
//   texture0      normal map, one texel per grid point, rgb = world normal
//                 (x, up, z) * 0.5 + 0.5; image row 0 is the terrain's +z edge
//   texture1      alpha map over the same grid points: r, g, b, a = the
//                 weights of layers 1 to 4
//   TerrainResolution  texels (grid tiles) per side of both maps
//   QN_LAYERn     colour texture of layer n (undefined: the layer has none)
//   QN_BUMPMAPn   tangent-space normal map of layer n (rgb = n * 0.5 + 0.5)
//   QN_LAYERn_VERTICAL  layer n is also mapped along the slopes
//   LayerScale[n] metres of one texture repeat (0 or less: one repeat over
//                 the whole terrain); LayerRotation[n] = (cos, sin) of the
//                 texture's turn
//   LayerConstraints[k] for layer k + 1: min slope, max slope (degrees from
//                 level), min height, max height (metres)
//
// Layer 0 covers the terrain; layer n (1..4) is laid over what is below it
// with its alpha-map weight, cut to the slopes and heights inside its limits
// (the edge fades over the last degree of slope and half metre of height
// inside them). A layer without a texture leaves the colour as it is; its
// bump map still bends the normal by the same weight.
//
// Render-target layout and encoding read by the deferred light pass:
//   gl_FragData[0] colour buffer 0: rgb = surface colour (layers x material
//                  colour), a = 1
//   gl_FragData[1] normal buffer:   rgb = eye-space normal * 0.5 + 0.5 (the
//                  space of gl_NormalMatrix; z points towards the viewer),
//                  a = specular intensity 0
//   gl_FragData[2] colour buffer 1: bloom source, none
//   gl_FragData[3] colour buffer 2: unused, written as 0

#ifndef QN_TERRAINLAYERS
#define QN_TERRAINLAYERS 5
#endif

uniform sampler2D texture0;
uniform sampler2D texture1;
uniform float TerrainSize;
uniform float TerrainResolution;
uniform float LayerScale[QN_TERRAINLAYERS];
uniform vec2 LayerRotation[QN_TERRAINLAYERS];
uniform vec4 LayerConstraints[QN_TERRAINLAYERS];

#ifdef QN_LAYER0
uniform sampler2D QN_LAYER0;
#endif
#ifdef QN_LAYER1
uniform sampler2D QN_LAYER1;
#endif
#ifdef QN_LAYER2
uniform sampler2D QN_LAYER2;
#endif
#ifdef QN_LAYER3
uniform sampler2D QN_LAYER3;
#endif
#ifdef QN_LAYER4
uniform sampler2D QN_LAYER4;
#endif
#ifdef QN_BUMPMAP0
uniform sampler2D QN_BUMPMAP0;
#endif
#ifdef QN_BUMPMAP1
uniform sampler2D QN_BUMPMAP1;
#endif
#ifdef QN_BUMPMAP2
uniform sampler2D QN_BUMPMAP2;
#endif
#ifdef QN_BUMPMAP3
uniform sampler2D QN_BUMPMAP3;
#endif
#ifdef QN_BUMPMAP4
uniform sampler2D QN_BUMPMAP4;
#endif

varying vec3 worldposition;

// Texture coordinates of a point of a plane: turned by (cos, sin), one repeat
// every scale metres.
vec2 LayerCoords(vec2 p, vec2 turn, float scale) {
  vec2 q = vec2(p.x * turn.x - p.y * turn.y, p.x * turn.y + p.y * turn.x);
  return q / (scale > 0.0 ? scale : TerrainSize);
}

// A layer's colour mapped from above.
vec4 Planar(sampler2D map, vec2 turn, float scale) {
  return texture2D(map, LayerCoords(worldposition.xz, turn, scale));
}

// A layer's colour mapped along all three axes, each projection weighted by
// how squarely the ground faces it, so that cliffs are not smeared.
vec4 Vertical(sampler2D map, vec2 turn, float scale, vec3 n) {
  vec3 w = n * n;
  w = w * w;
  w /= w.x + w.y + w.z;
  return texture2D(map, LayerCoords(worldposition.zy, turn, scale)) * w.x +
         texture2D(map, LayerCoords(worldposition.xz, turn, scale)) * w.y +
         texture2D(map, LayerCoords(worldposition.xy, turn, scale)) * w.z;
}

// The ground normal n bent by a tangent-space bump map laid like the
// layer's texture from above: its x follows the texture's u, its y the v.
vec3 Bumped(sampler2D map, vec2 turn, float scale, vec3 n) {
  vec3 b = texture2D(map, LayerCoords(worldposition.xz, turn, scale)).xyz * 2.0 - 1.0;
  vec3 u = vec3(turn.x, 0.0, -turn.y);
  vec3 v = vec3(turn.y, 0.0, turn.x);
  u = normalize(u - n * dot(n, u));
  v = normalize(v - n * dot(n, v));
  return normalize(u * b.x + v * b.y + n * b.z);
}

// 1 inside a layer's slope and height limits, 0 outside, fading just inside
// the edges.
float Constrained(vec4 limits, float slope, float height) {
  return smoothstep(limits.x, limits.x + 1.0, slope) * (1.0 - smoothstep(limits.y - 1.0, limits.y, slope)) *
         smoothstep(limits.z, limits.z + 0.5, height) * (1.0 - smoothstep(limits.w - 0.5, limits.w, height));
}

void main() {
  // Grid point (gx, gy) keeps its values in texel (gx, resolution - 1 - gy):
  // its vertex reads that texel's centre, half a texel in from the corner
  // where the grid point would otherwise fall; points between vertices
  // blend the texels of the vertices around them.
  float halftexel = TerrainResolution > 0.0 ? 0.5 / TerrainResolution : 0.0;
  vec2 mapcoord = vec2(worldposition.x / TerrainSize + 0.5 + halftexel,
                       0.5 - worldposition.z / TerrainSize - halftexel);
  vec3 n = normalize(texture2D(texture0, mapcoord).xyz * 2.0 - 1.0);
  float slope = degrees(acos(clamp(n.y, -1.0, 1.0)));
  float height = worldposition.y;
  vec4 alpha = texture2D(texture1, mapcoord);
  vec4 colour = vec4(1.0);
  vec3 bumped = n;

#ifdef QN_LAYER0
#ifdef QN_LAYER0_VERTICAL
  colour = Vertical(QN_LAYER0, LayerRotation[0], LayerScale[0], n);
#else
  colour = Planar(QN_LAYER0, LayerRotation[0], LayerScale[0]);
#endif
#endif
#ifdef QN_BUMPMAP0
  bumped = Bumped(QN_BUMPMAP0, LayerRotation[0], LayerScale[0], n);
#endif

#if defined(QN_LAYER1) || defined(QN_BUMPMAP1)
  float w1 = alpha.r * Constrained(LayerConstraints[0], slope, height);
#endif
#ifdef QN_LAYER1
#ifdef QN_LAYER1_VERTICAL
  colour = mix(colour, Vertical(QN_LAYER1, LayerRotation[1], LayerScale[1], n), w1);
#else
  colour = mix(colour, Planar(QN_LAYER1, LayerRotation[1], LayerScale[1]), w1);
#endif
#endif
#ifdef QN_BUMPMAP1
  bumped = mix(bumped, Bumped(QN_BUMPMAP1, LayerRotation[1], LayerScale[1], n), w1);
#endif

#if defined(QN_LAYER2) || defined(QN_BUMPMAP2)
  float w2 = alpha.g * Constrained(LayerConstraints[1], slope, height);
#endif
#ifdef QN_LAYER2
#ifdef QN_LAYER2_VERTICAL
  colour = mix(colour, Vertical(QN_LAYER2, LayerRotation[2], LayerScale[2], n), w2);
#else
  colour = mix(colour, Planar(QN_LAYER2, LayerRotation[2], LayerScale[2]), w2);
#endif
#endif
#ifdef QN_BUMPMAP2
  bumped = mix(bumped, Bumped(QN_BUMPMAP2, LayerRotation[2], LayerScale[2], n), w2);
#endif

#if defined(QN_LAYER3) || defined(QN_BUMPMAP3)
  float w3 = alpha.b * Constrained(LayerConstraints[2], slope, height);
#endif
#ifdef QN_LAYER3
#ifdef QN_LAYER3_VERTICAL
  colour = mix(colour, Vertical(QN_LAYER3, LayerRotation[3], LayerScale[3], n), w3);
#else
  colour = mix(colour, Planar(QN_LAYER3, LayerRotation[3], LayerScale[3]), w3);
#endif
#endif
#ifdef QN_BUMPMAP3
  bumped = mix(bumped, Bumped(QN_BUMPMAP3, LayerRotation[3], LayerScale[3], n), w3);
#endif

#if defined(QN_LAYER4) || defined(QN_BUMPMAP4)
  float w4 = alpha.a * Constrained(LayerConstraints[3], slope, height);
#endif
#ifdef QN_LAYER4
#ifdef QN_LAYER4_VERTICAL
  colour = mix(colour, Vertical(QN_LAYER4, LayerRotation[4], LayerScale[4], n), w4);
#else
  colour = mix(colour, Planar(QN_LAYER4, LayerRotation[4], LayerScale[4]), w4);
#endif
#endif
#ifdef QN_BUMPMAP4
  bumped = mix(bumped, Bumped(QN_BUMPMAP4, LayerRotation[4], LayerScale[4], n), w4);
#endif

  vec3 eyenormal = normalize(gl_NormalMatrix * normalize(bumped));
  gl_FragData[0] = vec4(colour.rgb * gl_Color.rgb, 1.0);
  gl_FragData[1] = vec4(eyenormal * 0.5 + 0.5, 0.0);
  gl_FragData[2] = vec4(0.0);
  gl_FragData[3] = vec4(0.0);
}
