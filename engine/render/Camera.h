#pragma once
#include <array>
#include <map>
#include <optional>
#include <vector>

#include "core/AABB.h"
#include "core/List.h"
#include "core/Mat4.h"
#include "core/Plane.h"
#include "core/Vec.h"
#include "gfx/Shader.h"
#include "mesh/Model.h"
#include "mesh/Surface.h"
#include "entity/Entity.h"
#include "entity/SceneCell.h"

class TLight;
class TTerrain;
class TTerrainBatch;

// One of the twelve edges of a perspective frustum: its two end points in
// world space and the two frustum planes that meet along it. The planes point
// into the owning camera's `plane` array, so a camera plane changed in place
// (the mirror inversion, a directional light's shadow pass) is what the edge
// sees. A new edge is empty: both planes Null.
struct TEdge {
  TVec3 point[2]{};
  TPlane* plane[2] = {nullptr, nullptr};
};

// One object of a pass's depth-sorted set: a mesh with the one surface to
// draw, or another entity whose material asks for depth sorting.
struct TZSortObject {
  Ref<TEntity> o;
  Ref<TSurface> surface;  // for a mesh, the surface to draw; Null otherwise
  float distsqrd = 0;     // squared distance between camera and entity
};

// Orders a pass's depth-sorted objects for drawing: farthest first; of
// objects at the same distance the one inserted later comes first; none is
// dropped. A distance that is not a number counts as the farthest.
void SortZSortObjects(std::vector<TZSortObject>& objects);

// The entity that renders a world: its projection (perspective or
// orthographic, range, zoom), viewport on the render target, clear settings,
// world-space view frustum with the culling tests, user clip planes, the
// conversions between world points and screen pixels, and the draw queues
// that a render pass fills and empties. Lights are cameras too: they reuse
// the frustum, the tests (overriding CullsPoint/CullsAABB where their volume
// differs) and the queues for their shadow passes.
//
// A camera belongs to the world current at its creation and is the last
// entry of that world's camera list until Free. Main thread only; the
// culling tests allocate nothing.
class TCamera : public TEntity {
public:
  // Never read; kept as the class's declared loop bound.
  static constexpr int CULL_LOOP_COUNT = 100;
  // User clip plane slots.
  static constexpr int CLIP_PLANE_SLOTS = 12;
  // Slots of each per-pass update list; at most UPDATE_LIST_LENGTH - 1 are used.
  static constexpr int UPDATE_LIST_LENGTH = 10000;

  // Joins the end of the current world's camera list, with the key "class"
  // = "Camera", a perspective projection from 0.1 to 1000, clear mode 3 to
  // black, six all-zero planes (which cull nothing) and twelve empty edges.
  TCamera();
  ~TCamera() override;

  // Forgets every occlusion answer that its world's entities and scene-graph
  // cells keep for this camera (a later camera at the same address must not
  // inherit them), leaves the world's camera list, then the entity's Free.
  int Free() override;
  // The world box around the eight frustum corners of the last UpdateFrustum.
  int UpdateAABB() override;
  // A new camera in the world current now, filled by CopyTo.
  Ref<TEntity> Copy(int recursive) override;
  // Copies zoom, aspect, clear settings, projection, range and the viewport
  // numbers onto a camera target (not the fixed-viewport flag, the frustum,
  // the clip planes or the queues), then the entity state.
  int CopyTo(TEntity* entity, int recursive) override;
  // The first stage of a pass: makes the camera current, finds the visible
  // lights and renders their shadow maps (not for a light), loads the
  // viewport, projection and view, clears, and queues what the camera sees.
  // Needs a GL context. Returns 0.
  int DrawBegin() override;
  // The last stage: applies the level-of-detail changes and issues the
  // occlusion queries collected in the pass (not for a light), pops the
  // view and leaves the 2D pixel projection of the render target.
  // FatalError("OpenGL Error") after a serious notice naming the error when
  // one is pending (the program cannot draw on). Returns 0.
  int DrawEnd() override;

  // --- Frustum and culling -------------------------------------------------

  // 1 when the sphere (radius 0: the point) lies wholly behind one of the
  // frustum planes or a set clip plane: a distance below -radius (or NaN).
  virtual int CullsPoint(const TVec3& p, float radius);
  // 1 when the box is certainly not seen: it misses the camera's box, or its
  // centre is outside and all its corners lie strictly behind one frustum or
  // clip plane. Conservative: some unseen boxes give 0.
  virtual int CullsAABB(const TAABB& aabb);
  // How many of the box's eight corners CullsPoint(corner, 0) keeps.
  virtual int CountAABBPointsInFrustum(const TAABB& aabb);
  // Debug view: every shown body's collision shape as wire faces, green
  // while the body moves, red at rest (terrains never). Returns 0.
  virtual int DrawPhysics();
  // Rebuilds corners, planes and (perspective only) edges from the range,
  // zoom, aspect, viewport and global matrix, inverts the planes of a camera
  // with an odd flippedaxes, then refreshes the camera's box. A camera with
  // projMode 0 keeps its frustum. Returns 0.
  virtual int UpdateFrustum();

  // --- Viewport, projection, screen transforms ---------------------------------

  // Fixes the viewport to this rectangle (pixels, y from the top edge of the
  // render target) for every later pass; a width or height below 1 is
  // refused with a warning and the viewport kept. Returns 0.
  virtual int SetViewport(int x, int y, int width, int height);
  // Without a fixed viewport, takes the current render target's rectangle
  // (kept as it is when there is no render target); then aspect = width /
  // height (kept as it is for a height of 0). Returns 0.
  virtual int UpdateViewport();
  // zoom and theta = Tan(45 degrees) / zoom. Returns 0.
  virtual int SetZoom(float zoom);
  // Screen coordinates (pixels from the target's top-left corner, z the
  // camera-space depth) of the world point p. A point in the camera's own
  // plane has no perspective image (non-finite x and y).
  virtual TVec3 FromWorld(const TVec3& p);
  // The world point of screen coordinates p (x, y in pixels, z the
  // camera-space depth); the inverse of FromWorld.
  virtual TVec3 ToWorld(const TVec3& p);

  // --- Render pass ----------------------------------------------------------------

  // Clears the current render target as clsmode asks (2 colour with
  // clscolor, 1 depth; 0 nothing). Returns 0.
  virtual int ClearBuffer();
  // One pass through the camera: DrawBegin, DrawMid, DrawEnd of the
  // object's class (a light's own stages for a light). Returns 0.
  virtual int Draw();
  // A scene-graph callback for a camera (extra) walking its cells outside
  // the pass: a hidden entity gives 0; a culled one loses its queries for
  // the camera (not a light); a light is kept on abnormalqueries; any other
  // entity issues its query. Returns 1 otherwise.
  static int PerformQueriesCallback(Object* o, Object* extra);
  // Issues the queries of the lights kept on abnormalqueries and empties
  // it; nothing with occlusion culling off. Returns 0.
  virtual int PerformQueries();
  // With colour writes off, has every queued light that casts shadows
  // render its shadow map (directional lights every pass, point and spot
  // lights while stale), then makes the render target current again and
  // turns colour writes back on. Returns 0.
  virtual int DrawShadows();
  // Loads the camera's viewport, projection and view (pushing the modelview
  // matrix, which the caller pops) without clearing or culling. Returns 0.
  virtual int DoMatrix();
  // Turns the set clip planes below the GL limit on for drawing, loaded
  // through the current modelview matrix (the camera's view, so they act in
  // world space and keep the side CullsPoint keeps). Returns 0.
  virtual int EnableClipPlanes();
  // Turns them off again. Returns 0.
  virtual int DisableClipPlanes();
  // Puts a plane into clip slot n (0 to 11); std::nullopt empties it. An
  // index outside the slots is refused with a warning. Returns 0.
  virtual int SetClipPlane(int n, const std::optional<TPlane>& plane);
  // Empties the batch, emitter, terrain and corona queues (the light queues
  // and the depth-sorted set stay). Returns 0.
  virtual int ClearDrawQueues();
  // A callback for a model (o) seen by a camera (extra): a hidden model
  // gives 0, any other chooses its level of detail for the camera and gives 1.
  static int UpdateModelLODCallBack(Object* o, Object* extra);
  // visibleEntities := the scene graph's visible nodes for the camera. Returns 0.
  virtual int UpdateCulling();
  // The scene-graph callback of a pass: filters one candidate entity (o)
  // for the camera or light being rendered (extra) and queues it.
  // Candidates for occlusion queries are collected for CurrentCamera first,
  // hidden and culled ones too. Returns 0; skipculling has no effect.
  static int PreDrawQueue(Object* o, Object* extra, int skipculling);
  // Renews the draw queues and fills them through the scene graph (or the
  // world's entity list when the world does not use it). Returns 0.
  virtual int DetermineVisibleObjects();
  // Renews the four light queues with the world's shown lights that are
  // neither occluded nor culled. Returns 0.
  virtual int DetermineVisibleLights();
  // Draws the queues: debug views, the surface batches (emptied as they
  // are drawn), emitters, terrain, vegetation, the draw-camera hook, the
  // depth-sorted objects and the coronas. Returns 0.
  virtual int DrawMid();
  // Debug view: a blue line from each parented bone's parent to the bone,
  // without a shader. No switch calls it. Returns 0.
  virtual int DrawBones();
  // Draws the depth-sorted objects farthest first; nothing for a light.
  // Returns 0.
  virtual int DrawZSortObjects();
  // Debug view: the scene graph's cells as wire boxes. Returns 0.
  virtual int DrawSceneGraph();
  // Debug view: the reach of the shown, unculled point and spot lights. Returns 0.
  virtual int DrawLightHelpers();
  // Debug view: every shown entity's world box. Returns 0.
  virtual int DrawAABBs();
  // Puts one visible entity into the queue its kind goes to (a ground
  // plane, a depth-sorted entity, a mesh's surfaces, an emitter, a light, a
  // terrain, a corona); other kinds are not drawn. Returns 0.
  virtual int DrawQueue(TEntity* entity);

  // The physics library's iterators of the physics debug view: one body,
  // one face of its collision shape (world space).
  static void NewtonBodyIterator(const NewtonBody* body);
  static void NewtonCollisionIterator(void* userdata, int vertexcount, const float* vertexarray, int faceID);

  // 1 for a light: its passes render shadow maps, not pictures.
  bool IsLight() const { return isLight_; }
  // True when the global matrix mirrors space (its 3x3 part has a negative
  // determinant), whether by the camera's own scale or a parent's.
  bool MirrorsView() const;

  // --- Per-pass update lists --------------------------------------------------

  // Appends o to an update list unless it already holds
  // UPDATE_LIST_LENGTH - 1 entries. Returns 1 when o was added.
  template <class T>
  static int AddToUpdateList(std::vector<Ref<T>>& list, int& count, T* o) {
    if (count >= UPDATE_LIST_LENGTH - 1) return 0;
    if (size_t(count) < list.size())
      list[size_t(count)] = o;
    else
      list.emplace_back(o);
    ++count;
    return 1;
  }
  // Empties the three update lists (their counts become 0).
  void ResetUpdateLists();

  // --- Fields ------------------------------------------------------------------------

  // Set by the lights' shadow passes: the point the view-distance tests
  // measure from instead of the camera's position.
  std::optional<TVec3> cullposition;
  // The camera's entry in its world's camera list.
  Ref<TLink<TEntity>> cameralink;
  float aspect = 1;  // viewport width / height
  float zoom = 1;
  float theta = 1;   // Tan(45) / zoom: half the near plane's width per unit of nearRange
  int projMode = 1;  // 0 not drawn, 1 perspective, 2 orthographic
  float nearRange = 0.1f;
  float farRange = 1000.0f;
  TEdge edge[12];
  TVec4 clscolor{0, 0, 0, 1};
  int clsmode = 3;  // bit 1 depth, bit 2 colour
  // x, y, width, height in pixels; y counted from the render target's top edge.
  int viewport[4] = {0, 0, 0, 0};
  // The eight frustum corners in camera space (perspective only) and in world space.
  float localfrustumpoints[8][3] = {};
  float frustumpoints[8][3] = {};
  // The frustum planes, normals pointing inwards: near, far, top, bottom, right, left.
  TPlane plane[6];
  int viewportSpecified = 0;
  // Not used by the camera pass (lights keep their own matrices).
  TMat4 projectionMatrix = TMat4::Identity();
  // When set, where terrain sectors measure their detail distance from.
  std::optional<TVec3> LODPosition;

  // Draw queues of the running pass. They hold what they list until the
  // camera's next pass replaces them; every list queue is filled at its front.
  TList<Object> batches;
  // The surfaces with instances in their batch this pass, each once.
  TList<TSurface> BatchDrawQueue;
  // The visible particle emitters.
  TList<TEntity> EmitterDrawQueue;
  // A visible terrain with the sectors to draw this pass.
  struct TerrainBatchEntry {
    Ref<TEntity> terrain;
    ForwardRef<TTerrainBatch> batch;
  };
  std::map<TTerrain*, TerrainBatchEntry> TerrainBatchDrawQueue;
  // Every visible light, and the visible lights by style.
  TList<TLight> lightDrawQueue;
  TList<TLight> DirectionalLightDrawQueue;
  TList<TLight> PointLightDrawQueue;
  TList<TLight> SpotLightDrawQueue;
  // The visible coronas.
  TList<TEntity> CoronaDrawQueue;
  // Eye space to world space of the view loaded for this camera (the
  // CameraMatrix uniform).
  TMat4 glInverseMatrix{};
  // The depth-sorted objects of a camera pass, in insertion order (sorted
  // with SortZSortObjects for drawing); none for lights, whose shadow passes
  // treat transparent surfaces like opaque ones.
  std::optional<std::vector<TZSortObject>> zsortobjects;
  // Negative components of the scale (0 to 3), plus one when the parents
  // mirror the view as well, counted when a pass begins: an odd count
  // mirrors the view, as the global matrix does.
  int flippedaxes = 0;
  TList<TEntity> abnormalqueries;
  Ref<TList<TSceneCell>> visibleEntities;
  int cullTime = 0;  // milliseconds spent finding the visible objects
  int rendermode = 0;
  // Models waiting for a level-of-detail update at the end of the pass.
  std::vector<Ref<TModel>> LODUpdateModels;
  int LODUpdateModelCount = 0;
  // Meshes whose occlusion query is issued at the end of the pass.
  std::vector<Ref<TEntity>> OcclusionUpdateEntities;
  int OcclusionUpdateEntityCount = 0;
  // Other queried entities (lights, ground planes) issued at the end of the pass.
  std::vector<Ref<TEntity>> OcclusionUpdateSpecialEntities;
  int OcclusionUpdateSpecialEntityCount = 0;
  // User clip planes in world space; an empty slot clips nothing.
  std::array<std::optional<TPlane>, CLIP_PLANE_SLOTS> clipPlane;

protected:
  // Set by the light's construction.
  bool isLight_ = false;

  // The projection of the pass: identity, the viewport turned into GL's
  // bottom-up window coordinates of the current render target, then the
  // frustum or orthographic box of projMode.
  void LoadProjection();
  // Pushes the modelview matrix and loads the view: the Z flip into GL's
  // right-handed space times the inverse of the global matrix.
  void LoadView();
};

// The camera whose pass runs (it stays the viewing camera while lights
// render their shadow maps); Null before the first pass, kept after it.
extern Ref<TCamera> CurrentCamera;
// What the built-in shader uniforms send of a camera: its range, zoom,
// position and the inverse of the view loaded for it.
TShaderCameraState ShaderCameraState(const TCamera& camera);

// The application's hook, called in every camera pass; its result is ignored.
using DrawCameraHookFunc = int (*)(TCamera* camera);
extern DrawCameraHookFunc DrawCameraHook;
// The program of the debug views (the embedded guide shaders); Null until
// the first view is drawn, then kept.
extern Ref<TShader> Shader_Guides;
// Debug views every camera draws while set.
extern int DebugPhysicsMode;
extern int DebugLightsMode;
extern int DebugEntitiesMode;
extern int DebugSceneGraphMode;

// --- Camera functions -------------------------------------------------------------
// A camera argument must not be Null (FatalError naming the function).

// A new camera in the current world (FatalError without one); with a parent,
// attached to it keeping its local transform.
TCamera* CreateCamera(TEntity* parent = nullptr);
// Near and far clip distances, in effect from the camera's next pass; a near
// range not above 0 or not below a finite far range is refused with a
// warning and the camera keeps its range. Returns 0.
int CameraRange(TCamera* camera, float nearRange, float farRange);
// 0 the camera is not drawn, 1 perspective, 2 orthographic. Returns 0.
int CameraProjMode(TCamera* camera, int mode);
// The clear colour (a copy). Returns 0.
int CameraClearColor(TCamera* camera, const TVec4& color);
// The clear mask: BUFFER_DEPTH 1, BUFFER_COLOR 2. Returns 0.
int CameraClearMode(TCamera* camera, int mode);
// SetZoom; a zoom not above 0 or not finite (or so small that 1 / zoom is
// not) is refused with a warning and the camera keeps its zoom. Returns 0.
int CameraZoom(TCamera* camera, float zoom);
// Screen coordinates to a world point (ToWorld).
TVec3 CameraProject(TCamera* camera, const TVec3& p);
// A world point to screen coordinates (FromWorld).
TVec3 CameraUnproject(TCamera* camera, const TVec3& p);
// SetClipPlane of the camera. Returns 0.
int SetCameraClipPlane(TCamera* camera, int n, const std::optional<TPlane>& plane);
// Installs the draw-camera hook; Null removes it. Returns 0.
int SetDrawCameraHook(DrawCameraHookFunc hook);
// The debug view switches, for every camera from its next pass. Each returns 0.
int DebugPhysics(int mode);
int DebugEntities(int mode);
int DebugLights(int mode);
int DebugSceneGraph(int mode);

// The entity layer's camera entries (EntityHooks), filled in by the engine's
// start-up. 1 when camera does not see entity in this pass:
int CameraCullsEntity(TCamera* camera, TEntity* entity);
// 1 when box lies outside camera's frustum (CullsAABB):
int CameraCullsBox(TCamera* camera, const TAABB& box);
// The translation of camera's global matrix, and its near range:
TVec3 CameraGlobalPosition(TCamera* camera);
float CameraNearRange(TCamera* camera);
// The shaders' built-in uniform source: state from the camera being rendered
// (CurrentCamera); false when none is.
bool CurrentCameraShaderState(TShaderCameraState& state);
