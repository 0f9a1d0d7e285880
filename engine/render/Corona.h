#pragma once
#include <map>

#include "core/List.h"
#include "gfx/Shader.h"
#include "entity/Entity.h"

class TCamera;

// The corona program ("abstract::corona.vert" with "abstract::corona.frag"),
// loaded by the first corona drawn.
extern Ref<TShader> Shader_Corona;

// What a corona keeps for one camera that has drawn it.
class TCoronaCameraLink : public Object {
public:
  float a = 0;      // the fade for this camera, 0 to 1
  int visible = 0;  // never set: the corona's own `visible` holds the test result
};

// A light flare: a textured square turned toward the viewing camera, drawn
// at the end of a camera pass, shown while one test pixel at its centre is
// not hidden by what the pass drew before. Its size goes from radius1 (at
// the camera) to radius2 (at viewDistance2), it rolls once per 100 units of
// distance, fades out between viewDistance1 and viewDistance2, and fades in
// and out over a few updates as its occlusion queries (one point, answered a
// frame or more later) report it visible or hidden. Each camera has its own
// fade and its own queries.
//
// A corona lives in the scene graph and in its world's corona list until
// Free. Main thread only, inside a camera's pass.
class TCorona : public TEntity {
public:
  // Joins the front of the current world's corona list and the scene graph,
  // with radii 0.5, view distances 75 and 100 and its box around its position.
  TCorona();
  ~TCorona() override;

  // Leaves the world's corona list, then the entity's Free.
  int Free() override;
  // Every camera's fade drops to 0, then the entity's hiding.
  int HideUpdate() override;
  // The cube of half size radius2 around the global position.
  int UpdateAABB() override;
  // 0: no camera is ever inside a corona's query volume.
  int QueryVolumeContainsPoint(const TVec3& p, float radius) override;
  // One point at the global position.
  int DrawQueryGeometry() override;
  // Nothing: a corona issues its own queries from UpdateVisibility and never
  // joins the world's queried entities.
  int EnableQueries() override;
  // 0: occlusion fades a corona instead of removing it.
  int OcclusionCulled(TCamera* camera) override;
  // Also forgets the fade kept for camera (Null: for every camera), so that
  // a camera made later at a freed one's address starts afresh.
  int ClearQueries(TCamera* camera) override;
  // A new corona in the current world filled by CopyTo.
  Ref<TEntity> Copy(int recursive) override;
  // Copies radius, radius1, radius2 and visible onto a corona target, then
  // the entity state.
  int CopyTo(TEntity* entity, int recursive) override;

  // Runs the occlusion test for camera (issuing queries even while
  // occlusion culling is off, whose mode reads as before afterwards);
  // returns `visible`: 1 when the last answered query saw the centre.
  virtual int UpdateVisibility(TCamera* camera);
  // Advances the corona for camera (size, roll, distance fade, query, fade
  // in or out by 0.15 per AppSpeed) and returns the alpha to draw with, 0 to 1.
  virtual float Update(TCamera* camera);
  // Nothing. Returns 0.
  virtual int DrawGeometry(TCamera* camera);
  // Update, then the square facing camera with the corona's material and
  // colour (alpha scaled by the fade); nothing at alpha 0. Leaves the corona
  // program bound and the corona's orientation and children as they were.
  // FatalError "Failed to load shader." when the program is missing.
  // Returns 0.
  virtual int Draw(TCamera* camera);
  // radius1 and radius2 (radius2 -1: radius1 too), then the box. Returns 0.
  virtual int SetRadius(float radius1, float radius2);

  // --- Fields -----------------------------------------------------------------
  // The corona's entry in its world's corona list.
  Ref<TLink<TEntity>> coronalink;
  float radius = 0;     // half side of the square for the last camera served
  float radius1 = 0.5f;  // half side at distance 0
  float radius2 = 0.5f;  // half side at viewDistance2; also the box's half size
  int visible = 0;      // the last test found the centre unhidden
  std::map<TCamera*, Ref<TCoronaCameraLink>> cameramap;
  float angle = 0;          // roll about the view axis, degrees
  float occlusionfade = 1;  // factor on the drawn alpha
};

// A new corona in the current world (FatalError without one); with a parent,
// attached to it keeping its local transform.
TCorona* CreateCorona(TEntity* parent = nullptr);
// Stores both radii as given; the box follows at the corona's next
// transform update. The corona must not be Null. Returns 0.
int SetCoronaRadius(TCorona* corona, float radius1, float radius2);
