#pragma once
// The free functions that create and configure lights and set the light
// quality. A light argument must not be Null (FatalError naming the
// function); the creation functions need a current world (FatalError
// naming the function without one). Lights are held by their world.
#include "core/Vec.h"
#include "render/Light.h"

// A new point light in the current world with the given range; with a
// parent, attached to it keeping its local transform.
TPointLight* CreatePointLight(float range, TEntity* parent = nullptr);
// A new spot light in the current world with the given range; with a
// parent, attached to it keeping its local transform.
TSpotLight* CreateSpotLight(float range, TEntity* parent = nullptr);
// A new directional light in the current world; with a parent, attached to
// it keeping its local transform.
TDirectionalLight* CreateDirectionalLight(TEntity* parent = nullptr);
// Box lights are not made: Null, and the world gains no light.
TBoxLight* CreateBoxLight(float range, float size, TEntity* parent = nullptr);
// The current world's ambient light (a copy of colour). Returns 0.
int AmbientLight(const TVec3& colour);

// The light's range (and the far range of its shadow projection); the map
// is rendered again. Returns 0.
int SetLightRange(TLight* light, float range);
// The same as SetLightRange.
int LightRange(TLight* light, float range);
// A new shadow map of size texels per face, tile or map, drawn at the
// light's next shadow pass. 1 when one was made; 0 when size is the current one, and 0 with a warning when size is
// below 1 or beyond the device's limits (the light keeps its map and its
// resolution).
int SetShadowmapSize(TLight* light, int size);
// The shadow camera's step back (world units) and far-plane factor of a
// stage 0 to 3; the map is rendered again. A stage outside 0 to 3 is
// refused with a warning. Returns 0.
int SetShadowOffset(TLight* light, float offset, float muloffset, int stage);
// The cone angles in degrees (inner first); the map is rendered again.
// Returns 0.
int LightConeAngles(TLight* light, float innerangle, float outerangle);
// The softness of the shadow edge; the map is rendered again. Returns 0.
int SetShadowSoftness(TLight* light, float shadowsoftness);
// How far ahead of the viewing camera a directional light's stage 0 to 3
// reaches. Refused with a warning for another kind of light or a stage
// outside 0 to 3. Returns 0.
int SetShadowDistance(TLight* light, float range, int stage);
// The light and shadow quality: SHADOW_QUALITY_DISABLED (0, no shadow maps),
// _HIGH (1), _MEDIUM (2), _LOW (3); any other value sets 0. Returns 0.
int SetShadowQuality(int quality);
// The light and shadow quality in force.
int GetShadowQuality();
// 1: the light falls off with the inverse square of the distance. Returns 0.
int LightFalloff(TLight* light, int inversesquarefalloff);
// intensity = 1, then the light pass lets callback turn the intensity each
// time it draws the light (Null: no callback). Returns 0.
int SetLightIntensityCallback(TLight* light, float (*callback)(float intensity));
