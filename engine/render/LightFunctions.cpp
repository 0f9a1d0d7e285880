#include "render/LightFunctions.h"

#include <cmath>
#include <string>

#include "core/AppLog.h"
#include "core/Error.h"
#include "entity/WorldBase.h"

namespace {
// The offsets and view ranges have four stages.
bool StageInRange(int stage, const char* function) {
  if (stage >= 0 && stage <= 3) return true;
  AppLog(std::string(function) + ": shadow stage " + std::to_string(stage) + " is outside 0 to 3; ignored.",
         APPLOG_WARNING);
  return false;
}

template <class L>
L* Attach(L* light, TEntity* parent) {
  if (parent) light->SetParent(parent, 0);
  return light;
}
}  // namespace

TPointLight* CreatePointLight(float range, TEntity* parent) {
  TWorldBase::Require("CreatePointLight");
  auto* light = new TPointLight();
  light->SetRange(range);
  return Attach(light, parent);
}

TSpotLight* CreateSpotLight(float range, TEntity* parent) {
  TWorldBase::Require("CreateSpotLight");
  auto* light = new TSpotLight();
  light->SetRange(range);
  return Attach(light, parent);
}

TDirectionalLight* CreateDirectionalLight(TEntity* parent) {
  TWorldBase::Require("CreateDirectionalLight");
  return Attach(new TDirectionalLight(), parent);
}

TBoxLight* CreateBoxLight(float, float, TEntity*) { return nullptr; }

int AmbientLight(const TVec3& colour) {
  TWorldBase::Require("AmbientLight")->ambientlight = colour;
  return 0;
}

int SetLightRange(TLight* light, float range) {
  NotNull(light, "SetLightRange")->SetRange(range);
  return light->Refresh();
}

int LightRange(TLight* light, float range) {
  NotNull(light, "LightRange")->SetRange(range);
  return light->Refresh();
}

int SetShadowmapSize(TLight* light, int size) {
  NotNull(light, "SetShadowmapSize");
  if (size == light->shadowMapResolution) return 0;
  // A size of 0 or less would give empty viewports and matrices that are
  // not numbers; a refused map keeps the light as it was.
  const int previous = light->shadowMapResolution;
  if (size >= 1) {
    light->shadowMapResolution = size;
    if (light->CreateShadowmap()) {
      // The new map holds nothing yet: it must be drawn before the light
      // pass looks shadows up in it.
      light->Refresh();
      return 1;
    }
    light->shadowMapResolution = previous;
  }
  AppLog("Shadow map size " + std::to_string(size) + " refused; the light keeps its " + std::to_string(previous) +
             " texel map.",
         APPLOG_WARNING);
  return 0;
}

int SetShadowOffset(TLight* light, float offset, float muloffset, int stage) {
  NotNull(light, "SetShadowOffset");
  if (!StageInRange(stage, "SetShadowOffset")) return 0;
  light->offset[stage] = offset;
  light->muloffset[stage] = muloffset;
  return light->Refresh();
}

int LightConeAngles(TLight* light, float innerangle, float outerangle) {
  NotNull(light, "LightConeAngles")->SetConeAngles(innerangle, outerangle);
  return light->Refresh();
}

int SetShadowSoftness(TLight* light, float shadowsoftness) {
  NotNull(light, "SetShadowSoftness")->shadowsoftness = shadowsoftness;
  return light->Refresh();
}

int SetShadowDistance(TLight* light, float range, int stage) {
  NotNull(light, "SetShadowDistance");
  auto* sun = dynamic_cast<TDirectionalLight*>(light);
  if (!sun) {
    AppLog("SetShadowDistance: only directional lights have shadow distances; ignored.", APPLOG_WARNING);
    return 0;
  }
  if (!StageInRange(stage, "SetShadowDistance")) return 0;
  // A stage of no depth (or not a number) gives a projection the device
  // refuses, and that error would end the next frame.
  if (!(range > 0) || !std::isfinite(range)) {
    AppLog("SetShadowDistance: shadow distance " + std::to_string(range) + " is not a positive number; ignored.",
           APPLOG_WARNING);
    return 0;
  }
  // Directional maps are drawn every pass: nothing to mark stale.
  sun->viewrange[stage] = range;
  return 0;
}

int SetShadowQuality(int quality) {
  qnLightQuality = (quality >= SHADOW_QUALITY_DISABLED && quality <= SHADOW_QUALITY_LOW) ? quality : 0;
  return 0;
}

int GetShadowQuality() { return qnLightQuality; }

int LightFalloff(TLight* light, int inversesquarefalloff) {
  NotNull(light, "LightFalloff")->inversesquarefalloff = inversesquarefalloff;
  return 0;
}

int SetLightIntensityCallback(TLight* light, float (*callback)(float intensity)) {
  NotNull(light, "SetLightIntensityCallback")->intensity = 1.0f;
  light->intensityCallback = callback;
  return 0;
}
