#pragma once
#include "core/Mat4.h"
#include "mesh/Mesh.h"

class TCamera;

// An endless-looking flat plane: a mesh of the unit square in the XZ plane
// (-0.5..0.5), 40 x 40 cells of four unshared vertices and two triangles
// each, which its world keeps in a list of its own (grounds) outside the
// scene graph. Its height is the y of its matrix; scale it to size. A camera
// draws it only while the camera's view box reaches across that height, and
// tests its visibility against a square three far ranges wide under the
// camera. Grounds cast no shadows.
class TGround : public TMesh {
public:
  // Cells per side of the plane.
  static constexpr int mwidth = 40;
  static constexpr int mheight = 40;

  // Builds the plane and joins the front of the current world's grounds
  // list; FatalError without a current world or GL context.
  TGround();

  // Leaves the grounds list, then the mesh's Free. Returns 0.
  int Free() override;
  // Nothing: the ground keeps the box its plane had when built. Returns 0.
  int UpdateAABB() override;
  // Draws the occlusion-query square (QueryMatrix of the camera being
  // rendered) without material, then paints the surfaces with the ground's
  // material. Returns 0.
  int DrawQueryGeometry() override;
  // 1 when the camera's view box lies wholly above or wholly below the
  // ground's height (a box touching it counts as reaching across), else 0.
  int Culled(TCamera* camera) override;
  // A new ground (with a plane of its own) sharing this ground's surfaces,
  // with the entity state copied.
  Ref<TEntity> Copy(int recursive) override;

  // The occlusion-query placement of the plane for camera: x and z scaled by
  // three times the camera's far range, centred at the camera's x and z, at
  // the ground's height.
  TMat4 QueryMatrix(const TCamera& camera) const;

  // The ground's entry in its world's grounds list; Null after Free.
  Ref<TLink<TEntity>> groundlink;
};

// A new ground in the current world; with a parent, attached to it keeping
// its local transform.
TGround* CreateGround(TEntity* parent = nullptr);
// The passes' ground entry (TerrainHooks.isGround), filled in by the engine's
// start-up: 1 when mesh is a ground, 0 for every other mesh.
int MeshIsGround(TMesh* mesh);
