// Whole-terrain edits of the height grid: smoothing, noise, scaling and
// shifting. Each works on normalised heights through GetHeight and
// SetHeight, so results are clamped, quantised to 16 bits and reach the
// collision at once; what is drawn and placed on the ground follows.
#include "core/Random.h"
#include "terrain/Terrain.h"
#include "terrain/detail/Progress.h"

int TTerrain::Smooth(int passes, const TerrainProgressFunc& progress) {
  if (fixed) return 0;
  const int r = resolution;
  TTerrainProgress report(progress, double(r + 1) * double(r + 1) * double(passes > 0 ? passes : 0));
  for (int pass = 1; pass <= passes; ++pass)
    for (int x = 0; x <= r; ++x)
      for (int y = 0; y <= r; ++y) {
        // Seams wait for the FixGaps below, when their neighbours are final.
        const int updatesectors = VertexIsSeam(x, y) ? 0 : 1;
        float sum = 0;
        int count = 0;
        if (x > 0) sum += GetHeight(x - 1, y), ++count;
        if (x < r) sum += GetHeight(x + 1, y), ++count;
        if (y > 0) sum += GetHeight(x, y - 1), ++count;
        if (y < r) sum += GetHeight(x, y + 1), ++count;
        // In place: later vertices of the pass see the new value.
        SetHeight(x, y, sum / float(count), updatesectors);
        report.Step();
      }
  FixGaps(0, 0, 0, 0);
  // The per-vertex refreshes only widened the boxes.
  UpdateSectorAABBs();
  ReplaceMeshLayers();
  return 0;
}

int TTerrain::AddNoise(float p, float scale) {
  if (fixed) return 0;
  for (int x = 0; x <= resolution; ++x)
    for (int y = 0; y <= resolution; ++y)
      SetHeight(x, y, GetHeight(x, y) * (1.0f - p) + Rnd(0.0f, scale) * p, 0);
  RefreshAllSectors();
  return 0;
}

int TTerrain::Scalet(float s) {
  if (fixed) return 0;
  for (int x = 0; x <= resolution; ++x)
    for (int y = 0; y <= resolution; ++y) SetHeight(x, y, GetHeight(x, y) * s, 0);
  RefreshAllSectors();
  return 0;
}

int TTerrain::Translatet(float s) {
  if (fixed) return 0;
  for (int x = 0; x <= resolution; ++x)
    for (int y = 0; y <= resolution; ++y) SetHeight(x, y, GetHeight(x, y) + s, 0);
  RefreshAllSectors();
  return 0;
}
