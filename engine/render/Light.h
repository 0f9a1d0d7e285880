#pragma once
#include "render/Camera.h"

// A light: a camera that renders shadow maps and adds its light in the
// deferred pass. Lights take part in the scene graph under id 1.
class TLight : public TCamera {
public:
  // Joins the current world's light list; useSceneGraph = 1, sceneGraphID = 1.
  TLight();
  // Leaves the world's light list, then the camera's Free.
  int Free() override;
  // The entity's box (its localAABB carried by mat), not the camera's
  // frustum box, until the light kinds give their own volumes.
  int UpdateAABB() override { return TEntity::UpdateAABB(); }

  // Prepares the light-volume surfaces of the occlusion queries; run by
  // every world construction. Nothing to prepare until the renderer's light
  // pass builds them.
  static void InitQuerySurfaces();

  Ref<TLink<TEntity>> lightlink;
  // Cascade projections of a directional light; [0] for a spot light.
  TMat4 projectionMatrix[4] = {TMat4::Identity(), TMat4::Identity(), TMat4::Identity(), TMat4::Identity()};
};

// A light from one direction with cascaded shadows; it takes no part in the
// scene graph.
class TDirectionalLight : public TLight {
public:
  TDirectionalLight();
  float viewrange[4] = {8, 40, 80, 160};  // cascade distances
};

// A light radiating from a point.
class TPointLight : public TLight {};

// A light radiating from a point within a cone.
class TSpotLight : public TLight {};
