#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/List.h"
#include "gfx/Pixmap.h"
#include "gfx/Texture.h"
#include "mesh/Surface.h"
#include "physics/NewtonBinding.h"
#include "physics/Shape.h"
#include "terrain/Layer.h"
#include "terrain/Sector.h"
#include "entity/Entity.h"

struct NewtonBody;
class TCamera;
class TTerrainBatch;

// A progress callback of the long terrain operations: called with the whole
// percentage done / 100 each time that percentage grows, ending at 1.0.
using TerrainProgressFunc = std::function<void(float)>;

// The height-map terrain: a square grid of `resolution` tiles a side
// (`resolution` + 1 vertices) laid over the world's X/Z plane, centred on the
// origin, each tile `meterspertile` metres; grid x runs along world X and
// grid y along world Z. The terrain's own position and rotation are not
// applied; only scale.y counts, as the height in metres of the full range.
//
// Heights are unsigned 16-bit values s standing for s / 65535 of scale.y.
// heightarray is stored column by column along grid x, each column from
// grid y = resolution down to 0 (GridVertex). The physics library keeps its
// own copy of the heights for the height-field collision, and every height
// write goes to both, so collision follows edits at once.
//
// Maps (heights, normals, layer weights) share one orientation: map column c
// is grid column c and map row r (row 0 the top of an image) is grid row
// resolution - 1 - r, so the top of every map is the terrain's +Z edge.
//
// Build cuts the terrain into sectors drawn at several detail levels; until
// then the terrain holds only its grid, maps and collision. Fix drops the
// editable data (heights and normal map) for good: reads then give 0,
// writes, edits and builds do nothing, and what was built and the collision
// stay.
//
// The terrain owns its heights, maps, textures, sectors and level patches;
// sectors refer back to it until Free breaks the cycle. Main thread only,
// between physics steps.
class TTerrain : public TEntity {
  friend class TSector;

public:
  // The texture-layer slots of a terrain.
  static constexpr int MaxLayers = 5;
  // The largest resolution CreateTerrain accepts (the device's texture limit
  // may lower it).
  static constexpr int kMaxResolution = 8192;

  // An empty terrain (resolution 0) at the front of the current world's
  // terrain list, with the key "class" "Terrain", scale (1, 100, 1), no
  // shadows and a new material; FatalError without a current world.
  // CreateTerrain makes a usable one.
  TTerrain();
  ~TTerrain() override;

  TTerrain* AsTerrain() override { return this; }

  // --- Entity behaviour -----------------------------------------------------

  // Destroys the height-field body, leaves the terrain list, destroys the
  // sectors, drops the maps and heights, removes the texture layers, frees
  // the mesh layers standing on the terrain, then the entity's Free.
  // Returns 0.
  int Free() override;
  // The entity's scale, then a new collision for the new height range, the
  // sector boxes fitted to it and the mesh layers re-placed. Returns 0.
  int SetScale(const TVec3& s) override;
  // Never: the sectors are culled one by one when drawn.
  int Culled(TCamera*) override { return 0; }
  // Terrains are never duplicated: the terrain itself.
  Ref<TEntity> Copy(int recursive) override;
  // The world segment p0..p1 against the height field, whose edges are
  // inside it: 1 with the hit point and CalcNormal there (a hit exactly at
  // p1 counts), else 0 and both left as they were. radius and closest are
  // not used.
  int RayCast(const TVec3& p0, const TVec3& p1, TVec3& position, TVec3& normal, float radius,
              int closest) override;

  // --- Height grid ------------------------------------------------------------

  // Index of vertex (grid_x, grid_y) in heightarray; no range check.
  int GridVertex(int grid_x, int grid_y) const { return resolution + grid_x * (resolution + 1) - grid_y; }
  // Index of the vertex in the physics library's elevation array (grid x
  // fastest, then grid y).
  int NewtonGridVertex(int grid_x, int grid_y) const { return grid_x + grid_y * (resolution + 1); }
  // World X of grid column grid_x (GridZ: world Z of a grid row).
  float GridX(int grid_x) const { return (float(grid_x) / float(resolution) - 0.5f) * size; }
  float GridZ(int grid_y) const { return (float(grid_y) / float(resolution) - 0.5f) * size; }
  // Normalised height 0..1 of a vertex, both indices first clamped to
  // 0..resolution; 0 when fixed.
  virtual float GetHeight(int grid_x, int grid_y);
  // Stores Int(Clamp(height * 65535, 0, 65535)) for the vertex in the grid
  // and in the collision; with bit 0 of updatesectors also in every sector
  // that holds the vertex. The mesh layers place again what stands on the
  // tiles around it. Nothing when fixed or outside 0..resolution. Returns 0.
  virtual int SetHeight(int grid_x, int grid_y, float height, int updatesectors);
  // Height in metres at the world point (x, z) on the tile's triangle under
  // it (tiles are split along (x1, z0)-(x0, z1), as they collide and are
  // drawn); 0 outside the terrain (its edges are inside). A fixed terrain
  // answers from the heights it still collides with.
  virtual float CalcHeight(float x, float z);
  // CalcHeight.
  virtual float GetElevation(float x, float z);
  // The heights as a resolution x resolution grey image stretched from the
  // lowest stored height (0) to the highest (255); all 0 when every height is
  // equal. Null when fixed.
  virtual Ref<TPixmap> GetHeightmap();
  // Sets the heights of grid points 0..resolution - 1 from the red channel
  // of an image of any size (nearest sample; image row 0 is the +Z edge),
  // copies the last column and row into the edge vertices, then refreshes
  // the seams and the sector boxes. Returns 0.
  virtual int SetHeightmap(const TPixmap* pixmap, const TerrainProgressFunc& progress = nullptr);

  // --- Sectors and detail levels -------------------------------------------

  // Cuts the whole terrain into sectors drawn at detail_count levels (level
  // n uses every 2^n-th vertex of a sector and its far edge), makes the
  // shared level patches and uploads the normal and alpha maps. The terrain
  // is cut into ceil(resolution / sector_res) sectors a side, all of
  // ceil(resolution / that) tiles but the last column and row, which hold
  // the tiles left over: sector_res tiles when it divides the resolution,
  // one sector when the terrain is smaller (detail/SectorLayout.h gives the
  // rule). Sectors grow, with a warning, where there would be more than 256
  // a side. Returns 1; 0 with nothing changed when fixed, when sector_res >
  // 128, when detail_count < 1 or when 2^detail_count > sector_res.
  virtual int Build(int sector_res, int detail_count, const TerrainProgressFunc& progress = nullptr);
  // Creates and builds every sector; nothing when fixed. Returns 0.
  virtual int BuildSectors(const TerrainProgressFunc& progress = nullptr);
  // A flat grid of res x res cells spanning scale x scale metres, each cell
  // two triangles split along (x1, z0)-(x0, z1) like the collision's tiles;
  // positions of two floats (local x, z), vertex x * (res + 1) + y,
  // uploaded. Null when res is not 1..the device's texture limit or its
  // vertices outnumber 16-bit indices.
  static Ref<TSurface> CreatePatch(int res, float scale);
  // The patch of one detail level of a sector of tilesx x tilesy tiles
  // spanning sizex x sizez metres: every step-th vertex from the corner and
  // the far edges (the last cell shorter when step does not divide the
  // side), laid out and split like CreatePatch's; Null as CreatePatch.
  // With a seam step above step, the grid's indices are followed by the
  // seam fans (detail/SectorLayout.h) of its -x, +x, -z and +z sides, in
  // that order, which the drawing adds on the sides that have a neighbour.
  // Uploaded like CreatePatch's unless upload is false.
  static Ref<TSurface> CreateSectorPatch(int tilesx, int tilesy, int step, float sizex, float sizez,
                                         int seamstep = 0, bool upload = true);
  // The coarsest level's step along the seams, 2^(levels - 1) times
  // geometryscale: the seam vertices it skips are bent onto the line
  // between those it keeps.
  int SeamStep() const { return detaillevels < 1 ? 0 : (1 << std::min(detaillevels - 1, 30)) * geometryscale; }
  // The normalised height that every detail level uses for the vertex: a
  // vertex on a sector seam that the coarsest level skips lies on the line
  // between the two coarsest-level vertices of the seam around it, so
  // sectors drawn at different levels meet without gaps. 0 when fixed.
  virtual float CalcLODHeight(int grid_x, int grid_y);
  // 1 when the vertex belongs to more than one sector, else 0.
  virtual int VertexIsSeam(int grid_x, int grid_y);
  // The sectors holding the vertex (0 to 4), in the order (x-1, y),
  // (x-1, y-1), (x, y-1), (x, y).
  virtual Ref<TList<TSector>> GetSectorAtPoints(int grid_x, int grid_y);
  // Rewrites every seam vertex of grid points x..x+w, y..y+h (both ends
  // included; w or h 0: the whole grid) with sector refresh. Returns 0.
  virtual int FixGaps(int x, int y, int w, int h);
  // Fits every sector's box to the stored heights (a fixed terrain's to
  // the heights its sectors draw). Returns 0.
  virtual int UpdateSectorAABBs();
  // Drops the heights and the normal map for good (see the class comment).
  // Returns 0.
  virtual int Fix();

  // --- Editing -------------------------------------------------------------------
  // Each visits every vertex (grid x outer, grid y inner, 0..resolution) and
  // writes through SetHeight, so results are clamped to 0..1 and reach the
  // collision at once; then the sectors show the new heights (level heights,
  // GPU copies, fitted boxes) and the mesh layers re-place their cells.
  // Normals and maps are not touched. Each returns 0 and does nothing when
  // fixed.

  // passes in-place passes of the four-neighbour average (the vertex itself
  // excluded), refreshing the sectors, then FixGaps.
  virtual int Smooth(int passes, const TerrainProgressFunc& progress = nullptr);
  // Every height blended towards a random value: h (1 - p) + Rnd(0, scale) p,
  // one draw of the shared generator per vertex in visiting order.
  virtual int AddNoise(float p, float scale);
  // Every height times s.
  virtual int Scalet(float s);
  // Every height plus s.
  virtual int Translatet(float s);

  // --- Normals and collision -----------------------------------------------

  // Recomputes every normal into the normal map, then uploads the whole map.
  // Nothing when fixed. Returns 0.
  virtual int UpdateNormals(const TerrainProgressFunc& progress = nullptr);
  // Recomputes one normal from the eight neighbouring heights
  // (TerrainGridNormal); uploads its texel when updatetexture is not 0.
  // Nothing when fixed. Returns 0.
  virtual int UpdateNormal(int grid_x, int grid_y, int updatetexture);
  // Encodes a normal (components -1..1) into the texel of the grid point as
  // Int(c * 127.5 + 127.5) per channel (x red, y green, z blue); uploads the
  // texel when updatetexture is not 0. Nothing when fixed or outside
  // 0..resolution - 1. Returns 0.
  virtual int SetNormal(int grid_x, int grid_y, const TVec3& normal, int updatetexture);
  // The decoded normal of a grid point (coordinates clamped) in world axes:
  // x from red, up from green, z from blue, as they are stored. (0, 1, 0)
  // when fixed: the map is gone and the heights read as flat.
  virtual TVec3 GetNormal(int grid_x, int grid_y);
  // Normal at the world point (x, z) in world axes, bilinear between the
  // four surrounding grid points, normalised; (0, 1, 0) outside the
  // terrain.
  virtual TVec3 CalcNormal(float x, float z);
  // Uploads the whole normal map (0, 0, -1, -1, with mipmaps) or the grid
  // cells x..x+w-1, y..y+h-1 (clipped to the map); nothing for w or h <= 0.
  // Returns 0.
  virtual int UpdateNormalMap(int x, int y, int w, int h);
  // Every normal straight up, then the whole map uploaded. Returns 0.
  virtual int FlattenNormals();
  // (Re)builds the height-field collision from the heights (from the old
  // collision's heights when fixed) and a static body on it at
  // (-size/2, 0, -size/2) with the terrain as user data. Returns 0.
  virtual int UpdateCollision();

  // --- Map files -------------------------------------------------------------------

  // Heights from a raw file ("raw" or "r16": resolution^2 unsigned 16-bit
  // little-endian samples, first row the +Z edge) or an image
  // (SetHeightmap); the edge vertices take the last column and row. 1, or 0
  // when fixed or the file does not load (heights unchanged).
  virtual int LoadHeightmap(const std::string& path, const TerrainProgressFunc& progress = nullptr);
  // Writes the heights: "raw" exactly, "jpg" (quality), "png", "tga", "bmp"
  // as GetHeightmap's grey image. 1 when written; 0 for another extension,
  // a fixed terrain or a failed write. Files are replaced whole or not at all.
  virtual int SaveHeightmap(const std::string& path, int quality);
  // Reads exactly size bytes of the file at url into data. 0 when it does
  // not open, when its size differs (a warning giving both sizes) or when it
  // ends early.
  static int LoadRaw(const std::string& url, void* data, int64_t size);
  // Writes size bytes to url; for a file, through a temporary file renamed
  // over it, so a failed write leaves the old file. 1 when every byte was
  // written and the file closed, else 0.
  static int SaveRaw(const std::string& url, const void* data, int64_t size);
  // A resolution x resolution normal map from any texture file; the terrain
  // gets a texture of its own made from it. 0 when it does not load, or with
  // the warning "Image resolution does not match terrain" for another size.
  virtual int LoadNormalMap(const std::string& path);
  // Writes the normal map: "jpg" (quality), "png", "tga", "dds" (DXT1 with
  // mipmaps), "bmp". 1 when written; 0 for another extension, a fixed
  // terrain or a failed write.
  virtual int SaveNormalmap(const std::string& path, int quality);
  // Index 0: the whole RGBA alpha map from a texture file (resized to the
  // terrain), with a texture of the terrain's own. Index 1..4: the red
  // channel of an image becomes that layer's channel (red, green, blue,
  // alpha), then the map is uploaded. 1, or 0 when nothing loads or for
  // another index.
  virtual int LoadAlphaMap(const std::string& path, int index);
  // Writes the RGBA alpha map: "png", "jpg" (quality), "tga", "dds" (DXT5
  // with mipmaps), "bmp". 1 when written, else 0.
  virtual int SaveAlphaMap(const std::string& path, int quality);
  // A copy of the alpha map (0) or one layer's channel as a grey map (1..4);
  // Null for another index.
  virtual Ref<TPixmap> GetAlphaMap(int index);
  // Uploads the whole alpha map (0, 0, -1, -1, with mipmaps) or the grid
  // cells x..x+w-1, y..y+h-1 (clipped to the map); nothing for w or h <= 0.
  // Returns 0.
  virtual int UpdateAlphaMap(int x, int y, int w, int h);

  // --- Texture layers ----------------------------------------------------------------

  // The weight 0..1 of a layer at grid cell (x, y): 1 for layer 0, its
  // channel / 255 for layers 1..4; 0 for another layer or a cell outside
  // 0..resolution - 1.
  virtual float GetAlpha(int x, int y, int layer);
  // Stores Int(Clamp(h, 0, 1) * 255) in the channel of layer 1..4 at grid
  // cell (x, y), uploading that texel when updatetexture is not 0. Returns 1
  // for layer 0 (which has no channel: nothing changes), else 0; another
  // layer or a cell outside the map changes nothing.
  virtual int SetAlpha(int x, int y, float h, int layer, int updatetexture);
  // After layer i went: the weights of the later layers move down one channel
  // (i 0 or 1: green, blue, alpha to red, green, blue; 2: blue, alpha to
  // green, blue; 3: alpha to blue), the freed last channel becomes 0, then
  // the whole map is uploaded. Another i changes nothing. Returns 0.
  virtual int ShiftAlphaChannelsLeft(int i);

  // --- Visibility ----------------------------------------------------------------------

  // The sectors this camera sees, with their detail levels, nearest first:
  // a new batch for this frame, never Null (empty before Build).
  virtual Ref<TTerrainBatch> DetermineVisibleSectors(TCamera* camera);

  // The normal of a grid point computed from the heights as they are now
  // (world order: x, up, z), whatever the normal map holds; a fixed
  // terrain's from the heights it collides with.
  TVec3 HeightNormal(int grid_x, int grid_y) const;

  // --- Fields --------------------------------------------------------------------

  // The terrain's entry in its world's terrain list.
  Ref<TLink<TEntity>> terrainlink;
  int resolution = 0;
  float size = 0;
  // sectors x sectors sectors, sector (px, py) at px * sectors + py.
  std::vector<Ref<TSector>> sector;
  int sectors = 0;
  int detaillevels = 0;
  // Tiles and metres a side of every sector but those of a last, narrower
  // column and row.
  int sectorresolution = 0;
  float sectorsize = 0;
  // resolution x resolution normals, 24-bit RGB (a loaded map may carry alpha).
  Ref<TPixmap> normalmap;
  Ref<TTexture> normaltexture;
  // Multiplier of the seam step; nothing changes it.
  int geometryscale = 1;
  std::vector<uint16_t> heightarray;
  // One shared patch surface per detail level (Null where the device refused
  // it), the shape of every sector outside the last column and row.
  std::vector<Ref<TSurface>> LODPatch;
  int fixed = 0;
  // The texture layers: slots 0..layer_count - 1 in use, in the order of
  // the layers list.
  Ref<TLayer> layer[MaxLayers];
  TList<TLayer> layers;
  int layer_count = 0;
  // The vegetation layers standing on this terrain (freed with it).
  TList<TEntity> meshlayers;
  float meterspertile = 0;
  // resolution x resolution layer weights, 32-bit RGBA.
  Ref<TPixmap> alphamap;
  Ref<TTexture> alphatexture;
  // The static body of the height field; the terrain's own, apart from the
  // entity's newtonBody (which the entity's matrix would move).
  NewtonBody* terrainBody = nullptr;
  // The library's own elevation array of the height field (not owned).
  uint16_t* newtonElevationMap = nullptr;
  float textureScale[4] = {1, 1, 1, 1};
  Ref<TNewtonHeightFieldCollisionTag> newtonHeightFieldCollisionTag;
  // Holds the height-field collision; its last release frees the collision.
  Ref<TShape> shape;

  // The sector at (px, py); no range check.
  TSector* Sector(int px, int py) const { return sector[size_t(px) * size_t(sectors) + size_t(py)].Get(); }

protected:
  // The sectors holding the vertex, in GetSectorAtPoints' order; returns
  // how many (0 to 4).
  int SectorsAtPoint(int grid_x, int grid_y, TSector* out[4]) const;
  // Writes the vertex's level-of-detail height into every sector holding it,
  // widens their boxes and drops their GPU copies; a seam vertex of the
  // coarsest level refreshes the seam vertices bent towards it too.
  void RefreshSectors(int grid_x, int grid_y);
  // RefreshSectors for one vertex alone.
  void RefreshVertex(int grid_x, int grid_y);
  // After an edit of every height: every sector's levels and box made again
  // from the heights, then the mesh layers re-placed.
  void RefreshAllSectors();
  // Every mesh layer on the terrain places all its cells again (over its
  // next incremental updates), at the heights as they are now.
  void ReplaceMeshLayers();
  // The mesh layers place again (over their next incremental updates) the
  // cells standing on the tiles whose heights or normals the vertex
  // (grid_x, grid_y) gives.
  void ReplaceMeshLayersAround(int grid_x, int grid_y);
  // After SetHeight stored a height: the vertex refreshed in its sectors
  // with bit 0 of updatesectors, and the mesh layers placing again what
  // stands around it.
  void HeightChanged(int grid_x, int grid_y, int updatesectors);
  // Writes one height of a loaded map: with sector refresh, the seams left
  // for FinishMapHeights, once the terrain is built. Before the first Build
  // (where a scene loads its maps) there is no sector to refresh and no seam
  // to wait for, and the height is stored directly.
  void PutMapHeight(int grid_x, int grid_y, float height) {
    if (sectors > 0)
      SetHeight(grid_x, grid_y, height, VertexIsSeam(grid_x, grid_y) ? 0 : 1);
    else
      StoreHeight(grid_x, grid_y, height);
  }
  // After a whole map: the edge vertices, the seams and the sector boxes.
  void FinishMapHeights();
  // Copies the last column and row of heights into the edge vertices
  // (grid x or y = resolution), which no map holds, so that the collision
  // has no trench along the +X and +Z edges.
  void CopyEdgeHeights();
  // The normal of a grid point from its eight neighbouring heights.
  TVec3 ComputeNormal(int grid_x, int grid_y) const;
  // Stores Int(Clamp(height * 65535, 0, 65535)) for the vertex in the grid
  // and in the collision; the caller checks the indices and the fixed state.
  void StoreHeight(int grid_x, int grid_y, float height) {
    float v = height * 65535.0f;
    if (!(v > 0.0f)) v = 0.0f;  // also NaN
    if (v > 65535.0f) v = 65535.0f;
    const uint16_t value = uint16_t(v);
    heightarray[size_t(GridVertex(grid_x, grid_y))] = value;
    if (newtonElevationMap) newtonElevationMap[NewtonGridVertex(grid_x, grid_y)] = value;
  }
  // CalcLODHeight of a terrain that is not fixed, from the stored heights.
  float LODHeight(int grid_x, int grid_y) const;
  // The normalised height of a vertex (indices clamped to 0..resolution) as
  // the terrain collides with it: the stored one, or once fixed the
  // collision's own copy; 0 when there is neither.
  float SurfaceHeight(int grid_x, int grid_y) const;
  // The stored 16-bit height with indices clamped to 0..resolution (no
  // fixed check).
  uint16_t StoredHeight(int grid_x, int grid_y) const {
    const int top = resolution;
    grid_x = grid_x < 0 ? 0 : (grid_x > top ? top : grid_x);
    grid_y = grid_y < 0 ? 0 : (grid_y > top ? top : grid_y);
    return heightarray[size_t(GridVertex(grid_x, grid_y))];
  }
};

// --- Normals from heights ------------------------------------------------------------

// The normal a terrain keeps for grid point (grid_x, grid_y) of a grid of
// `resolution` tiles of meterspertile metres whose full height range is
// scaleY metres; height(x, y) gives the normalised height (0..1) of vertex
// (x, y) for x and y in 0..resolution. The slope along x is the rise from
// the column before the point to the column after it over the distance
// between them, each column a weighted mean of its three vertices around
// the point's row (the middle one weighing most); the same along y. At the
// border the point itself stands in for the missing neighbour, over the
// one tile that is left. The result is the unit vector (x, up, z) in world
// axes, the order of the normal map's red, green and blue.
template <class Height>
TVec3 TerrainGridNormal(int grid_x, int grid_y, int resolution, float scaleY, float meterspertile,
                        const Height& height) {
  const int x0 = grid_x > 0 ? grid_x - 1 : 0, x1 = grid_x < resolution ? grid_x + 1 : resolution;
  const int y0 = grid_y > 0 ? grid_y - 1 : 0, y1 = grid_y < resolution ? grid_y + 1 : resolution;
  constexpr float isq2 = 0.70710677f, sum = 2.4142137f;
  const float left = (height(x0, y0) * isq2 + height(x0, grid_y) + height(x0, y1) * isq2) / sum;
  const float right = (height(x1, y0) * isq2 + height(x1, grid_y) + height(x1, y1) * isq2) / sum;
  const float below = (height(x0, y0) * isq2 + height(grid_x, y0) + height(x1, y0) * isq2) / sum;
  const float above = (height(x0, y1) * isq2 + height(grid_x, y1) + height(x1, y1) * isq2) / sum;
  // Metres of rise per metre along world x and z.
  const float gx = x1 > x0 ? (right - left) * scaleY / (float(x1 - x0) * meterspertile) : 0.0f;
  const float gz = y1 > y0 ? (above - below) * scaleY / (float(y1 - y0) * meterspertile) : 0.0f;
  const float length = std::sqrt(gx * gx + 1.0f + gz * gz);
  if (!(length < 1e30f)) return TVec3{0, 1, 0};  // no finite slope (nor NaN)
  return TVec3{-gx / length, 1.0f / length, -gz / length};
}
// The red, green and blue bytes of a normal in a terrain's normal map.
std::array<uint8_t, 3> EncodeTerrainNormal(const TVec3& normal);

// --- Terrain functions -------------------------------------------------------------
// A terrain argument must not be Null (FatalError naming the function).

// A new flat terrain in the current world: resolution tiles of meterspertile
// metres a side, its normal map straight up, its alpha map zero, its
// textures and its collision made. Null with a warning for a resolution
// outside 2..Min(8192, the device's texture limit) or a tile size that is not
// a positive number. FatalError without a current world or GL context.
TTerrain* CreateTerrain(int resolution, float meterspertile);
// terrain->Build(sector_res, detaillevels): 1 when built, 0 when refused.
int BuildTerrain(TTerrain* terrain, int sector_res, int detaillevels);
// SetHeight(x, y, height, 0): the sectors are not refreshed. Returns 0.
int SetTerrainHeight(TTerrain* terrain, int x, int y, float height);
float TerrainHeight(TTerrain* terrain, int x, int y);
// GetElevation; y is world Z. Also the entity layer's terrain entry
// (EntityHooks.terrainHeight).
float TerrainElevation(TTerrain* terrain, float x, float y);
int UpdateTerrainNormals(TTerrain* terrain);
// UpdateNormal(x, y, 1).
int UpdateTerrainNormal(TTerrain* terrain, int x, int y);
// CalcNormal at world x and z (y).
TVec3 TerrainNormal(TTerrain* terrain, float x, float y);
int LoadTerrainHeightmap(TTerrain* terrain, const std::string& path);
int LoadTerrainNormalmap(TTerrain* terrain, const std::string& path);
int LoadTerrainAlphamap(TTerrain* terrain, const std::string& path, int layer);
// Save...(path, 75).
int SaveTerrainHeightmap(TTerrain* terrain, const std::string& path);
int SaveTerrainNormalmap(TTerrain* terrain, const std::string& path);
// Writes the whole RGBA alpha map, whatever layer says (JPEG quality 75).
int SaveTerrainAlphamap(TTerrain* terrain, const std::string& path, int layer);
