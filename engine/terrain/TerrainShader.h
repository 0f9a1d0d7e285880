#pragma once
#include <string>

#include "gfx/Shader.h"

// The terrain's programs. The normal pass uses "abstract::terrain.vert" with
// "abstract::terrain.frag", compiled in one variant per combination of layer
// features: for each of the five layer slots whether it has a texture, a bump
// map and vertical mapping. The variant's #define lines name the sampler of
// each present texture by its texture unit: units 0 and 1 hold the normal
// and alpha maps, then come the present layer textures in slot order, then
// the present bump maps in slot order (the units the terrain's drawing binds
// them on).
//
// Texture units, uniforms and the vertex attribute the programs receive:
//   texture0 normal map (rgb = world normal x, up, z as n * 0.5 + 0.5),
//   texture1 alpha map (r, g, b, a = weights of layers 1 to 4),
//   QN_LAYERn / QN_BUMPMAPn the samplers of layer n's texture and bump map;
//   "TerrainHeight" (attribute, 0..65535 unnormalised), "TerrainSectorOffset"
//   (world x, z of the sector's corner), "TerrainSize", "TerrainAltitude"
//   (metres of the full height range), "TerrainAspect", "LayerScale",
//   "LayerRotation" (cos, sin), "LayerConstraints" (entry k for layer k + 1:
//   min slope, max slope, min height, max height).

// The defines of a variant: "#define QN_MAXLIGHTS 8", "#define
// QN_TERRAINLAYERS 5", "#define QN_LAYERn textureU" for each slot n with a
// texture, "#define QN_BUMPMAPn textureU" for each slot with a bump map (U
// counting on from 2), "#define QN_LIGHTQUALITY" glued to the quality's
// digits, then "#define QN_LAYERn_VERTICAL" for each vertical slot; one line
// each. A flag counts as set when it is not 0.
std::string TerrainShaderDefines(const int texture[5], const int bumpmap[5], const int vertical[5],
                                 int lightquality);

// The variant for the fifteen flags (texture, bump map and vertical mapping
// of slots 0 to 4; any non-zero value counts as set), compiled at its first
// request with the light quality in force then (qnLightQuality) and kept for
// the rest of the run. Never Null: a program file that cannot be loaded
// shows the serious notice "Failed to load shader." and raises FatalError.
Ref<TShader> FindTerrainShader(int texture0, int texture1, int texture2, int texture3, int texture4,
                               int bumpmap0, int bumpmap1, int bumpmap2, int bumpmap3, int bumpmap4,
                               int vertical0, int vertical1, int vertical2, int vertical3, int vertical4);

// The shadow-map pass's program, the vertex program
// "abstract::terrain_shadow.vert" alone; loaded at the first shadow-mode
// terrain draw and kept. Null until then.
extern Ref<TShader> Shader_Terrain_Shadow;

// Forgets every terrain variant and the shadow program, so that the next
// draws load them again; call before the shader cache or the context goes.
void ResetTerrainShaders();
