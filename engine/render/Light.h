#pragma once
#include <map>
#include <vector>

#include "core/Mat4.h"
#include "core/Vec.h"
#include "gfx/Texture.h"
#include "mesh/Surface.h"
#include "render/Camera.h"

class TMesh;

// Light kinds (TLight::style).
constexpr int LIGHT_POINT = 1;
constexpr int LIGHT_DIRECTIONAL = 2;
constexpr int LIGHT_SPOT = 3;
constexpr int LIGHT_BOX = 4;

// Light and shadow quality (qnLightQuality); 0 switches shadow maps off.
constexpr int SHADOW_QUALITY_DISABLED = 0;
constexpr int SHADOW_QUALITY_HIGH = 1;
constexpr int SHADOW_QUALITY_MEDIUM = 2;
constexpr int SHADOW_QUALITY_LOW = 3;
// Light and shadow quality (2 after start-up); each render keeps the value
// in force in its world's lastRenderWorldShadowQuality.
extern int qnLightQuality;

// The light volumes, shared by every light and uploaded once: a unit sphere
// (16 segments) for point lights, and a cone for spot lights with its apex at
// the origin opening along +Z, its base a circle of radius 1 at z = 2 (scaled
// by (r, r, l / 2) it is a cone of length l and base radius r). Positions and
// triangles only. Null until InitQuerySurfaces has run with a GL context.
extern Ref<TSurface> LightSphereSurface;
extern Ref<TSurface> LightConeSurface;

// A light: a camera that renders the depth of the shadow casters around it
// into its own shadow map, and carries what the deferred light pass reads
// (style, range, colour and intensity, cone angles, softness, falloff, the
// shadow map and its matrices). The light's colour is the entity colour.
// It keeps projMode 0 outside its own shadow passes, so the world never
// draws it as a camera; the viewing camera runs the passes (DrawShadows)
// nested inside its own DrawBegin, and CurrentCamera stays the viewing
// camera meanwhile.
//
// Each light keeps the shadow-casting meshes in its reach (affectedMeshes),
// and each such mesh keeps the light (TMesh::affectedLights): the two maps
// change together, and a change on the mesh side marks the light's shadow
// map stale (Refresh). Point and spot lights render their maps only while
// stale; directional lights every pass.
//
// A light without a shadow map (made without a GL context, a failed
// creation, or after Free) casts no shadow: its shadow pass draws nothing.
// Main thread only.
class TLight : public TCamera {
public:
  // Joins the front of the current world's light list; projMode 0, clears
  // depth only, scene-graph list 1; stale. The kinds' constructors run after.
  TLight();
  // Leaves the light list, drops the shadow map and the affected-mesh links
  // both ways, then the camera's Free. Returns 0.
  int Free() override;
  // The entity's box (its localAABB carried by mat); the kinds with a volume
  // give their own.
  int UpdateAABB() override { return TEntity::UpdateAABB(); }
  // Once the subtree was shown, the map is stale and the casters are
  // collected anew at the next pass. Returns 0.
  int FinishShowUpdate() override;
  // The entity's follow-up of a new matrix, then the map is stale. Returns 0.
  int DoUpdateMatrixStuff() override;
  // Ends a shadow pass: pops the view and resets the projection (the
  // projection matrix mode stays current); none of the camera's end-of-pass
  // work runs for a light. Returns 0.
  int DrawEnd() override;

  // Builds the two light-volume surfaces once per process; later calls, and
  // calls without a GL context or a current world, do nothing. A volume
  // that fails its check shows a serious notice and is kept.
  static void InitQuerySurfaces();

  // The light pass's frame of a spot light's projection; nothing for the
  // other kinds. Returns 0.
  virtual int CalculateProjectionMatrix();
  // Marks the shadow map stale. Returns 0.
  virtual int Refresh();
  // Links mesh as affected, both ways. Returns 0.
  virtual int AddMesh(TMesh* mesh);
  // Collects the affected meshes anew: the shown shadow-casting meshes whose
  // scene-graph boxes meet the light's box and that AffectsMesh accepts
  // (none when the world does not use the scene graph). Returns 0.
  virtual int UpdateAffectedMeshes();
  // Unlinks every affected mesh that is still valid from this light (its
  // affectedLights loses the light); meshes no longer valid leave the map.
  // Returns 0.
  virtual int ClearAffectedMeshes();
  // Makes the shadow map and its framebuffers for shadowMapResolution. 0
  // when a size passes the device's limits (or there is no GL context): the
  // light keeps the map it had. A framebuffer the device refuses ends the
  // program (FatalError after a serious notice). The base class has no map: 0.
  virtual int CreateShadowmap();
  // range and farRange = r; the box follows; casters are collected anew at
  // the next pass. Returns 0.
  virtual int SetRange(float r);
  // Renders the shadow map for the viewing camera through the light's own
  // Draw. Nothing for a light without a map (or without a shadow kind).
  // Returns 0.
  virtual int RenderShadow(TCamera* camera);
  // The next pass rebuilds the affected meshes as well. Returns 0.
  virtual int ForceUpdate();
  // innerconeangle, outerconeangle (degrees; inner first); the box follows.
  // Returns 0.
  virtual int SetConeAngles(float inner, float outer);
  // Whether the light can cast a shadow of mesh: 0 for the base class.
  virtual int AffectsMesh(TMesh* mesh);
  // 0 for the base class (spot lights test their cone).
  virtual float VolumeContainsPoint(const TVec3& p, float radius);
  // Whether a point or spot light's shadow projection holds a volume: a
  // far plane (farRange x muloffset[0]) beyond 0 and apart from the near
  // one, and a cone that is open. A light without one (a range or far
  // factor of 0 or less, a closed cone) casts no shadow: the device refuses
  // such a projection. Directional lights fit theirs to the viewing camera:
  // always true.
  bool HasShadowVolume() const;

  // The light's link in its world's light list.
  Ref<TLink<TEntity>> lightlink;
  // A second list link; nothing sets it.
  Ref<TLink<TEntity>> activelink;
  // 1 while the shadow map is stale.
  int drawShadowNeeded = 1;
  float range = 10;  // reach of the light, and the far range of its shadow projection
  // Per shadow stage: how far the shadow camera steps back before it
  // renders, in world units, and the factor on its far plane.
  float offset[4] = {0, 0, 0, 0};
  float muloffset[4] = {0, 0, 0, 0};
  // The depth texture the shadow passes render into (GL_TEXTURE_2D, or
  // GL_TEXTURE_CUBE_MAP for a point light's cube form); Null: no shadow.
  Ref<TTexture> shadowmap;
  // Texels along one edge of a shadow face, tile or map.
  int shadowMapResolution = 0;
  // The matrices the light pass reads, per stage (contents per kind: a
  // point light's six face cameras, a spot light's projection frame, a
  // directional light's four stage frames). Hides the camera's own single
  // projectionMatrix.
  std::vector<TMat4> projectionMatrix;
  // Terrain batches are drawn into this light's shadow map.
  int castTerrainShadows = 1;
  // Declared switch for vegetation shadows; the passes do not read it.
  int castMeshLayerShadows = 1;
  TVec4 specular{1, 1, 1, 1};  // no pass reads it
  // Half angles in degrees of a spot light's lit cone and of its full-intensity part.
  float outerconeangle = 45;
  float innerconeangle = 35;
  int style = 0;  // LIGHT_POINT, LIGHT_DIRECTIONAL, LIGHT_SPOT or LIGHT_BOX
  // The shadow-casting meshes in the light's reach, keyed by themselves.
  std::map<TMesh*, Ref<TMesh>> affectedMeshes;
  float shadowsoftness = 1.0f;
  int inversesquarefalloff = 0;
  // Set whenever the world matrix changes; the spot shadow pass clears it.
  int completeUpdateNeeded = 1;
  // When set, the light pass replaces intensity by intensityCallback(intensity)
  // each time it draws the light.
  float (*intensityCallback)(float intensity) = nullptr;
  float intensity = 1.0f;

protected:
  // The common steps of a shadow map around a texture made by the caller:
  // filter, depth storage for each face target (one, or six for a cube map)
  // of width x height, one framebuffer per face, then the compare mode and
  // clamping. The framebuffer bound before is bound again. When the device
  // refuses a framebuffer: with refusedFails the program ends (notice and
  // FatalError); otherwise 0 is returned and the caller falls back.
  int FinishShadowmap(TTexture* texture, const int* faces, int count, int width, int height,
                      bool refusedFails);
  // The start of every shadow-pass draw: a new cull tick, the viewport and
  // frustum, the projection reset and the viewport loaded as it stands.
  void BeginShadowDraw();
  // Depth writes and test on, cleared as clsmode asks, then the view pushed:
  // the Z flip times the inverse of the light's current matrix.
  void LoadShadowView(int frontFace);
  // Draws the queued casters' batches as depth (emptying them when clear),
  // then the terrain batches when castTerrainShadows is set.
  void DrawShadowCasters(bool clear);
  // The affected meshes that are shown and cast shadows, queued as casters.
  void QueueAffectedMeshes();

  // Held while a shadow pass places its cameras by replacing the light's
  // matrix directly (without the entity's update, so the pass neither marks
  // the light stale nor moves its children): when the pass ends, also
  // through an error, the matrix, clear mode and box are what they were and
  // projMode is 0 again.
  class ShadowPassFrame {
  public:
    explicit ShadowPassFrame(TLight* light) : light_(light), mat_(light->mat), clsmode_(light->clsmode) {}
    ~ShadowPassFrame();
    ShadowPassFrame(const ShadowPassFrame&) = delete;
    ShadowPassFrame& operator=(const ShadowPassFrame&) = delete;
    // The light's matrix when the pass began.
    const TMat4& saved() const { return mat_; }

  private:
    TLight* light_;
    TMat4 mat_;
    int clsmode_;
  };
};

// A light radiating in all directions from its position up to its range.
// Its volume is a sphere of radius range; its shadow map holds six faces,
// one per axis direction: the faces of a cube-map depth texture when the
// device renders into them (TWorldBase::cubeShadowmaps), else six tiles of one
// 4 x 2 face 2D texture (the unwrapped map; the tiles (2, 1) and (3, 1) stay
// unused).
class TPointLight : public TLight {
public:
  TPointLight();
  // The box of the light's reach around its world position.
  int UpdateAABB() override;
  // 1 when the squared distance from the light's position to p is below
  // (range + radius)^2.
  int QueryVolumeContainsPoint(const TVec3& p, float radius) override;
  // The sphere of the light's reach (LightSphereSurface placed and scaled).
  int DrawQueryGeometry() override;
  // The first face's draw queues the casters; every face loads its camera.
  int DrawBegin() override;
  // 1 when the sphere lies beyond the light's reach.
  int CullsPoint(const TVec3& p, float radius) override;
  // 1 when the box misses the light's box.
  int CullsAABB(const TAABB& aabb) override;
  // The affected meshes that are shown and cast shadows; no culling.
  int DetermineVisibleObjects() override;
  // Draws the casters into the face; the last face empties the batches.
  int DrawMid() override;
  int CreateShadowmap() override;
  // Renders the six faces (only while stale; the viewing camera checks).
  int RenderShadow(TCamera* camera) override;
  // Every mesh in the light's box.
  int AffectsMesh(TMesh*) override { return 1; }

  // The face being rendered during a shadow pass; after it, the last (5).
  int pass = 0;
};

// A light shining from its position along its +Z axis into a cone of half
// angle outerconeangle, reaching range along the axis. Its shadow map is one
// perspective depth map of twice the outer cone angle. A first texture of
// its material is projected by the light pass.
class TSpotLight : public TLight {
public:
  TSpotLight();
  // The cone's box carried by the light's matrix.
  int UpdateAABB() override;
  // 1 when the sphere (p, radius) reaches into the cone.
  int QueryVolumeContainsPoint(const TVec3& p, float radius) override;
  // The cone (LightConeSurface fitted to the light).
  int DrawQueryGeometry() override;
  int DrawBegin() override;
  // The affected meshes that are shown and cast shadows; no culling.
  int DetermineVisibleObjects() override;
  int DrawMid() override;
  // projectionMatrix[0]: the light's matrix with the x, y, z of its i and j
  // axes times -tan(outerconeangle). Returns 0.
  int CalculateProjectionMatrix() override;
  int CreateShadowmap() override;
  int RenderShadow(TCamera* camera) override;
  // Whether the mesh's bounding sphere reaches into the cone.
  int AffectsMesh(TMesh* mesh) override;
  // 1.0 when the sphere reaches into the cone (widened by radius), else 0.0.
  float VolumeContainsPoint(const TVec3& p, float radius) override;
};

// A light of style LIGHT_BOX and nothing else: no volume, no shadow map, and
// the light pass does not draw it.
class TBoxLight : public TLight {
public:
  TBoxLight();
};

// A light whose rays run parallel along its +Z axis; its position does not
// matter. It is never culled, not kept in the scene graph, and lights the
// whole view. Its shadows are rendered for every viewing camera on every
// pass, in stages: orthographic depth views of squares around points ahead
// of the camera, nearer stages covering less ground with the same texels.
// Stages 2, 1 and 0 are drawn, in that order, into three tiles of one
// 2 x 2 tile atlas; the tile of stage 3 stays cleared.
class TDirectionalLight : public TLight {
public:
  TDirectionalLight();
  // The camera's box (its frustum corners): the stage walk culls the
  // scene-graph cells against it.
  int UpdateAABB() override { return TCamera::UpdateAABB(); }
  // Never culled: it lights everything.
  int Culled(TCamera*) override { return 0; }
  // Directional lights are not copied: Null.
  Ref<TEntity> Copy(int) override { return nullptr; }
  // The stage's orthographic projection; stage 2 queues the casters.
  int DrawBegin() override;
  // Terrain, the queued casters (emptied at stage 0), and at stages 1 and 0
  // the world's shown shadow-casting mesh layers.
  int DrawMid() override;
  int CreateShadowmap() override;
  // Clip planes that keep the casters that can throw a shadow into the
  // viewing camera's view, the stages fitted to it, then stages 2, 1 and 0
  // into their tiles (the stages are fitted also when there is no map).
  // The light's matrix and position are the same afterwards.
  int RenderShadow(TCamera* camera) override;
  // Fits the stages to the viewing camera: center[i] = viewrange[i] / 2 and
  // area[i] = the distance from there to the view's corner at viewrange[i].
  // Returns 0.
  virtual int Update(TCamera* camera);

  // Half the edge of each stage's square, in world units.
  float area[4] = {0, 0, 0, 0};
  // How far ahead of the viewing camera each stage reaches.
  float viewrange[4] = {8, 40, 80, 160};
  // The stage being drawn.
  int currentCascadeLevel = 0;
  // How far ahead of the viewing camera each stage's centre lies.
  float center[4] = {0, 0, 0, 0};
};

// The mesh layer's light upkeep (MeshLightHooks), filled in by the engine's
// start-up.
// node as a light whose shadows fall on mesh: a light that casts shadows, is
// shown and whose AffectsMesh accepts mesh; Null for any other node.
TLight* LightAffectingMesh(Object* node, TMesh* mesh);
// The mesh lists the light among its affected lights, the light lists mesh
// among its affected meshes, and the light is marked stale.
void LinkMeshToLight(TLight* light, TMesh* mesh);
// A valid light drops mesh from its affected meshes and is marked stale; a
// light no longer valid is left as it is.
void UnlinkMeshFromLight(TLight* light, TMesh* mesh);
// The light's shadow map is marked stale.
void RefreshLight(TLight* light);

// The shaders' built-in uniform source (BuiltInUniformSource.lightMatrices),
// filled in by the engine's start-up: writes the matrices of the current
// world's active lights into block, 16 floats each, at most maxRows, and
// returns the rows written (0 without a current world). Directional stage
// frames come first (inverted), then point lights' matrices, then spot
// lights' projection frames (inverted), each made from the spot light's
// matrix as it stands (a new spot light's frame is not made until its first
// shadow pass).
int WriteActiveLightMatrices(float* block, int maxRows);
