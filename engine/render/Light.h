#pragma once
#include <map>

#include "render/Camera.h"

class TMesh;

// Light kinds (TLight::style).
constexpr int LIGHT_POINT = 1;
constexpr int LIGHT_DIRECTIONAL = 2;
constexpr int LIGHT_SPOT = 3;
constexpr int LIGHT_BOX = 4;

// A light: a camera that renders shadow maps and adds its light in the
// deferred pass. Lights take part in the scene graph under id 1.
//
// Each light keeps the shadow-casting meshes in its reach (affectedMeshes),
// and each such mesh keeps the light (TMesh::affectedLights): the two maps
// change together, and a change on the mesh side marks the light's shadow
// map stale (Refresh).
class TLight : public TCamera {
public:
  // Joins the current world's light list; useSceneGraph = 1, sceneGraphID = 1.
  // Lights keep projMode 0, so the world never draws them as cameras.
  TLight();
  // Leaves the world's light list, unlinks the affected meshes, then the
  // camera's Free.
  int Free() override;
  // The entity's box (its localAABB carried by mat), not the camera's
  // frustum box, until the light kinds give their own volumes.
  int UpdateAABB() override { return TEntity::UpdateAABB(); }

  // Prepares the light-volume surfaces of the occlusion queries; run by
  // every world construction. Nothing to prepare until the renderer's light
  // pass builds them.
  static void InitQuerySurfaces();

  // Marks the shadow map stale. Returns 0.
  virtual int Refresh();
  // Links mesh as affected, both ways. Returns 0.
  virtual int AddMesh(TMesh* mesh);
  // Unlinks every affected mesh that is still valid from this light (its
  // affectedLights loses the light); meshes no longer valid leave the map.
  // Returns 0.
  virtual int ClearAffectedMeshes();
  // Whether the light can cast a shadow of mesh: 0 for the base class.
  virtual int AffectsMesh(TMesh* mesh);
  // Renders the light's shadow map for the viewing camera (which stays
  // CurrentCamera meanwhile), through the light's own Draw. The shadow
  // maps of the light kinds are not built yet: FatalError.
  virtual int RenderShadow(TCamera* camera);
  // Ends a shadow pass: pops the view and resets the projection (the
  // projection matrix mode stays current); none of the camera's end-of-pass
  // work runs for a light. Returns 0.
  int DrawEnd() override;

  Ref<TLink<TEntity>> lightlink;
  int style = 0;  // LIGHT_POINT, LIGHT_DIRECTIONAL, LIGHT_SPOT or LIGHT_BOX
  float range = 10;  // reach of the light
  // Half angles in degrees of a spot light's lit cone and of its full-intensity part.
  float outerconeangle = 45;
  float innerconeangle = 35;
  // Cascade projections of a directional light; [0] for a spot light.
  TMat4 projectionMatrix[4] = {TMat4::Identity(), TMat4::Identity(), TMat4::Identity(), TMat4::Identity()};
  // 1 while the shadow map is stale.
  int drawShadowNeeded = 1;
  // The shadow-casting meshes in the light's reach, keyed by themselves.
  std::map<TMesh*, Ref<TMesh>> affectedMeshes;
};

// A light from one direction with cascaded shadows; it takes no part in the
// scene graph.
class TDirectionalLight : public TLight {
public:
  TDirectionalLight();
  // Never culled: it lights everything.
  int Culled(TCamera*) override { return 0; }
  float viewrange[4] = {8, 40, 80, 160};  // cascade distances
};

// A light radiating from a point: every mesh in its box is in its reach.
class TPointLight : public TLight {
public:
  TPointLight();
  int AffectsMesh(TMesh*) override { return 1; }
};

// A light radiating from a point within a cone.
class TSpotLight : public TLight {
public:
  TSpotLight();
};
