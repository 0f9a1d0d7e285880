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

  // Prepares the light-volume surfaces of the occlusion queries; run by
  // every world construction. Nothing to prepare until the renderer's light
  // pass builds them.
  static void InitQuerySurfaces();

  Ref<TLink<TEntity>> lightlink;
};
