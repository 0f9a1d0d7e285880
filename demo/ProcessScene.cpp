/*
 * Turns a loaded scene tree into live game objects and settings. ProcessScene hands the models
 * directly below the root to ProcessEntity, which applies the common keys and then acts on the
 * class name: it makes a light, halo or emitter that follows the marker, joins two bodies, starts
 * a sound or stores a value in the globals. Start-up reads those globals after ProcessScene has
 * returned, but must set HighResShadows before it, since lights read it while they are made. At
 * the end the children are detached and the root is freed.
 */
#include "ProcessScene.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "AppSettings.h"
#include "entity/WorldSwitch.h"
#include "audio/SoundCache.h"
#include "core/Error.h"
#include "core/Maths.h"
#include "core/Random.h"
#include "core/Startup.h"
#include "core/Text.h"
#include "gfx/MaterialLoader.h"
#include "gfx/Texture.h"
#include "mesh/Model.h"
#include "physics/BodyFunctions.h"
#include "physics/Joint.h"
#include "physics/Motor.h"
#include "render/Corona.h"
#include "render/Emitter.h"
#include "render/Light.h"
#include "render/LightFunctions.h"
#include "entity/EntityFunctions.h"
#include "world/World.h"

// These keep their defaults when the scene has no marker that sets them. If several markers set
// the same value, the last one processed wins.
TVec4 FogColor{1, 1, 1, 1};
TVec2 FogRange{0, 1000};
int SkyMode = 1;
// A counted reference to the marker itself, read by start-up after the scene root is gone.
Ref<TEntity> playerstart;
int flashlightmode = 0;
int UseWater = 0;
float WaterHeight = 0;
TVec4 watercolor{1, 1, 1, 1};
int HighResShadows = 0;
// One value shared by every flickering light; each callback call moves it on.
float flicker = 1.0f;

namespace {

// The parts of a list between runs of blanks.
std::vector<std::string> SplitBlanks(const std::string& text) {
  // Blanks at the ends or in a row give no empty parts: " 255  128 " gives two, and a text of
  // blanks gives none. Callers therefore check the count before they index.
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) parts.push_back(text.substr(start, i - start));
  }
  return parts;
}

// The parts between commas, blanks kept.
std::vector<std::string> SplitCommas(const std::string& text) {
  // Gives at least one part. "a.wav,,b.wav" gives three with an empty one in the middle, and
  // "a.wav, b.wav" leaves the blank at the front of the second name.
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
    parts.push_back(text.substr(start, comma - start));
  parts.push_back(text.substr(start));
  return parts;
}

float Number(const std::string& text) { return TextToFloat(text); }
int Whole(const std::string& text) { return SettingInt(text); }

// A field's current value as a key default, so that an absent key leaves it.
std::string Text(float v) {
  // Nine significant digits bring a float back unchanged from its text, so a default that passes
  // through GetKey does not drift. The longest such text fits the buffer easily.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", double(v));
  return buf;
}
std::string Text(float a, float b) { return Text(a) + " " + Text(b); }

// The colour of a "r g b [a]" list at intensity percent; false with fewer
// than three parts.
bool ColourOf(const std::string& list, float intensity, TVec4& colour) {
  const std::vector<std::string> parts = SplitBlanks(list);
  // The colour is left untouched here, so callers can keep what they had.
  if (parts.size() < 3) return false;
  const float i = intensity / 100.0f;
  // Intensity scales red, green and blue but not alpha: "255 0 0 255" at 50 gives 0.5, 0, 0 and 1.
  // Above 100 the parts may exceed 1.
  colour = TVec4{Number(parts[0]) / 255.0f * i, Number(parts[1]) / 255.0f * i, Number(parts[2]) / 255.0f * i, 1.0f};
  if (parts.size() >= 4) colour.w = Number(parts[3]) / 255.0f;
  return true;
}

// The body that FindChild gives below root for name, or Null.
TBody* JointBody(TEntity* root, const std::string& name) {
  TEntity* found = FindChild(root, name);
  return found ? found->AsBody() : nullptr;
}

// joint_hinge and joint_motor: a joint between the two named bodies, at the
// marker's place about its Z axis, when both exist and differ.
void Joint(TEntity* marker, TEntity* root, bool motor) {
  // The names are looked up below root, so joints must be made while the bodies are still its
  // children, before ProcessScene detaches them.
  TBody* parent = JointBody(root, marker->GetKey("parent", ""));
  TBody* child = JointBody(root, marker->GetKey("child", ""));
  if (!parent || !child || parent == child) return;
  const TVec3 at = marker->mat.Translation();
  const TVec3 pin = marker->mat.K();
  if (!motor) {
    CreateJointHinge(parent, child, at, pin);
    return;
  }
  const float speed = Number(marker->GetKey("speed", ""));
  if (Ref<TMotor> m = CreateJointMotor(parent, child, at, pin)) SetMotorSpeed(m, pin, speed, 0.0f);
}

// env_emitter: a continuous emitter in foreground with the emitter keys.
TEmitter* Emitter(TEntity* entity, TWorld* foreground) {
  TVec3 velocity{0.0f, 1.0f, 0.0f};
  const std::vector<std::string> v = SplitBlanks(entity->GetKey("velocity", "0 1 0"));
  // With fewer than three numbers the upward default stays.
  if (v.size() >= 3) velocity = TVec3{Number(v[0]), Number(v[1]), Number(v[2])};
  // The pool is allocated from this count: a damaged scene must not ask for
  // more than a scene can show.
  const int particles = std::clamp(Whole(entity->GetKey("particles", "50")), 0, kMaxSceneParticles);
  const int lifetime = Whole(entity->GetKey("lifetime", "1000"));
  TEmitter* emitter;
  {
    // The block confines the world switch to the creation of the emitter.
    WorldSwitch into(foreground);
    emitter = CreateEmitter(particles, lifetime, &velocity, 0, nullptr);
  }
  // The emitter's own radii serve as the default, so a missing key sets them to what they were.
  const std::vector<std::string> r = SplitBlanks(entity->GetKey("radius", Text(emitter->radius1, emitter->radius2)));
  // A single number serves as both radii.
  if (!r.empty()) SetEmitterRadius(emitter, Number(r[0]), Number(r.size() >= 2 ? r[1] : r[0]));
  const std::vector<std::string> area = SplitBlanks(entity->GetKey("area", ""));
  if (area.size() >= 3) SetEmitterArea(emitter, TVec3{Number(area[0]), Number(area[1]), Number(area[2])});
  SetEmitterRotationSpeed(emitter, Number(entity->GetKey("rotationspeed", Text(emitter->rotationspeed))));
  SetEmitterWaver(emitter, Number(entity->GetKey("waver", Text(emitter->waver))));
  return emitter;
}

// env_halo: a corona with the flare material and the marker's radii.
TCorona* Halo(TEntity* entity) {
  TCorona* corona = CreateCorona(nullptr);
  PaintEntity(corona, LoadMaterial("abstract::flare1.mat", 0), 0);
  const std::vector<std::string> r = SplitBlanks(entity->GetKey("radius", ""));
  if (r.size() >= 2) SetCoronaRadius(corona, Number(r[0]), Number(r[1]));
  return corona;
}

// light_point, light_spot and light_directional: the light with the light
// keys.
TLight* Light(TEntity* entity, const std::string& classname) {
  // The range, cone and offset keys default to the values the new light already has, so a marker
  // overrides only what it names.
  TLight* light;
  int defaultSize = 256;
  if (classname == "light_point") {
    light = CreatePointLight(10.0f, nullptr);
  } else if (classname == "light_spot") {
    light = CreateSpotLight(10.0f, nullptr);
  } else {
    light = CreateDirectionalLight(nullptr);
    RotateEntity(light, entity->Rotation(), 0);
    PositionEntity(light, entity->position, 0);
    defaultSize = 1024;
  }
  Ref<TLight> keep(light);
  // Held in 64 bits because the doubling below could overflow an int: 2147483647 becomes
  // 4294967294, which SceneShadowmapSize then brings into range.
  int64_t size = Whole(entity->GetKey("shadowmapsize", std::to_string(defaultSize)));
  light->SetRange(Number(entity->GetKey("range", Text(light->range))));
  LightConeAngles(light, Number(entity->GetKey("innerconeangle", Text(light->innerconeangle))),
                  Number(entity->GetKey("outerconeangle", Text(light->outerconeangle))));
  const std::vector<std::string> offset =
      SplitBlanks(entity->GetKey("shadowoffset", Text(light->offset[0], light->muloffset[0])));
  if (offset.size() >= 2) SetShadowOffset(light, Number(offset[0]), Number(offset[1]), 0);
  if (HighResShadows != 0) size *= 2;
  // The map is allocated from this size: a damaged scene must not ask for
  // more than the device can make.
  SetShadowmapSize(light, SceneShadowmapSize(size, MaxTextureSize()));
  light->shadowsoftness = Number(entity->GetKey("shadowsoftness", "1.0"));
  light->inversesquarefalloff = Whole(entity->GetKey("inversesquarefalloff", ""));
  if (Whole(entity->GetKey("style", "")) == 1) SetLightIntensityCallback(light, LightIntensityCallbackFlicker);
  return light;
}

// Impact sounds that did not load while this scene was processed. Many
// bodies share one sound: its failure is reported once, not once a body.
std::set<std::string>& MissingImpactSounds() {
  // A name in this set is not loaded again until the next ProcessScene clears it.
  static std::set<std::string> names;
  return names;
}

// The keys every processed entity understands, before its class.
void CommonKeys(TEntity* entity) {
  // Runs before the class is looked at, so markers that are freed later in ProcessEntity get these
  // keys too.
  EntityType(entity, Whole(entity->GetKey("collisiontype", "0")), 1);
  if (TBody* body = entity->AsBody()) {
    body->stepmode = Whole(entity->GetKey("stepmode", "1"));
    SetBodyGravityMode(body, Whole(entity->GetKey("gravitymode", "1")));
    body->SetMass(Number(entity->GetKey("mass", "0.0")));
    const std::string impacts = entity->GetKey("impactsound", "");
    if (!impacts.empty()) {
      // A name that does not load keeps its place empty.
      std::vector<Ref<TSound>> sounds;
      for (const std::string& name : SplitCommas(impacts)) {
        Ref<TSound> sound;
        // A name already known to be missing skips the load and adds a Null, which keeps the later
        // sounds at their positions in the list.
        if (!MissingImpactSounds().count(name)) {
          sound = LoadSound(name);
          if (!sound) MissingImpactSounds().insert(name);
        }
        sounds.push_back(sound);
      }
      SetBodyImpactSound(body, sounds);
    }
  }
  if (auto* model = dynamic_cast<TModel*>(entity)) {
    const std::string lod = entity->GetKey("loddistance", "");
    if (!lod.empty()) {
      // The model's table has MODEL_LOD_SLOTS distances; further numbers
      // have no level to switch to.
      const std::vector<std::string> parts = SplitBlanks(lod);
      for (size_t n = 0; n < parts.size() && n < size_t(MODEL_LOD_SLOTS); ++n)
        SetModelLODDistance(model, Number(parts[n]), int(n));
    }
  }
  EntityOcclusionMode(entity, Whole(entity->GetKey("occlusionmode", "1")), 1);
}

// The keys of the engine object made for entity, which then follows it.
void ProxyKeys(TEntity* proxy, TEntity* entity) {
  proxy->castShadows = Whole(entity->GetKey("castshadows", "1"));
  const std::string material = entity->GetKey("material", "");
  if (!material.empty())
    if (Ref<TMaterial> m = LoadMaterial(material, 0)) proxy->Paint(m, 0);
  TVec4 colour;
  // A colour key with fewer than three parts leaves the object's own colour alone.
  if (ColourOf(entity->GetKey("color", "255 255 255 255"), Number(entity->GetKey("intensity", "100")), colour))
    proxy->SetColor(colour, 0);
  const std::vector<std::string> range =
      SplitBlanks(entity->GetKey("viewrange", Text(proxy->viewDistance1, proxy->viewDistance2)));
  if (range.size() >= 2) EntityViewRange(proxy, Number(range[0]), Number(range[1]), 0);
  // Comes before the test for a directional light, which undoes the parenting again for that one
  // kind.
  EntityParent(proxy, entity, 0);
  if (dynamic_cast<TDirectionalLight*>(proxy)) {
    // The sun lights the whole world from the marker's direction, wherever
    // the marker goes.
    proxy->SetParent(nullptr, 1);
    proxy->SetRotation(entity->Rotation(), 0);
  }
}

}  // namespace

void InitSceneProcessing() {
  static bool done = false;
  // A later call returns here and so does not wipe the values a scene has set.
  if (!RunOnce(done)) return;
  FogColor = TVec4{1, 1, 1, 1};
  FogRange = TVec2{0, 1000};
  watercolor = TVec4{1, 1, 1, 1};
}

int ProcessEntity(TEntity* entity, TWorld* foreground, ProcessSceneCallback callback, TEntity* root, int) {
  // Holds the entity to the end of the call, since some branches free it.
  Ref<TEntity> keep(NotNull(entity, "ProcessEntity"));
  // Stays Null for classes that make no engine object; ProxyKeys is then skipped at the end.
  Ref<TEntity> proxy;
  const std::string classname = LowerAscii(entity->GetKey("classname", ""));
  CommonKeys(entity);

  if (classname == "env_waterplane") {
    // The marker's height becomes the water level; start-up passes it to the renderer only when
    // UseWater is set.
    WaterHeight = entity->position.y;
    UseWater = 1;
    TVec4 colour;
    if (ColourOf(entity->GetKey("color", "255 255 255 255"), Number(entity->GetKey("intensity", "100")), colour))
      watercolor = colour;
  } else if (classname == "env_halo") {
    proxy = Halo(entity);
  } else if (classname == "info_playerstart") {
    playerstart = entity;
    flashlightmode = Whole(entity->GetKey("flashlight", ""));
  } else if (classname == "info_world") {
    const std::vector<std::string> fog = SplitBlanks(entity->GetKey("fogcolor", ""));
    if (fog.size() >= 3) {
      // Fog takes no intensity, so ColourOf is not used. With three parts the alpha keeps its
      // earlier value.
      FogColor.x = Number(fog[0]) / 255.0f;
      FogColor.y = Number(fog[1]) / 255.0f;
      FogColor.z = Number(fog[2]) / 255.0f;
      if (fog.size() >= 4) FogColor.w = Number(fog[3]) / 255.0f;
    }
    const std::vector<std::string> range = SplitBlanks(entity->GetKey("fogrange", ""));
    if (range.size() >= 2) {
      FogRange.x = Number(range[0]);
      FogRange.y = Number(range[1]);
    }
    SkyMode = Whole(entity->GetKey("skybox", "1"));
  } else if (classname == "joint_hinge" || classname == "joint_motor") {
    Joint(entity, root, classname == "joint_motor");
    // The marker is needed only to describe the joint. The return skips the view range and proxy
    // steps, which must not touch a freed entity.
    FreeEntity(entity);
    return 0;
  } else if (classname == "light_point" || classname == "light_spot" || classname == "light_directional") {
    proxy = Light(entity, classname);
  } else if (classname == "env_emitter") {
    proxy = Emitter(entity, foreground);
  } else if (classname == "light_ambient") {
    TVec4 colour;
    // Fewer than three colour parts leave the ambient light as it was; the marker is freed either
    // way.
    if (ColourOf(entity->GetKey("color", ""), Number(entity->GetKey("intensity", "100")), colour))
      AmbientLight(TVec3{colour.x, colour.y, colour.z});
    FreeEntity(entity);
    return 0;
  } else if (classname == "env_sound") {
    // A sound that does not load leaves the marker silent. Volume is a percentage, so 50 becomes
    // 0.5.
    if (Ref<TSound> sound = LoadSound(entity->GetKey("sound", "")))
      EmitSound(entity, sound, Number(entity->GetKey("range", "0")), Number(entity->GetKey("volume", "100")) / 100.0f,
                Whole(entity->GetKey("loop", "1")));
  } else if (!classname.empty() && callback) {
    // Reached only by named classes that no branch above handles; a Null callback ignores them.
    callback(entity);
  }

  const std::vector<std::string> view = SplitBlanks(entity->GetKey("viewrange", ""));
  if (!view.empty()) {
    const float nearRange = Number(view[0]);
    // With one number, near and far get the same distance: "3" gives 3 and 3.
    EntityViewRange(entity, nearRange, view.size() == 2 ? Number(view[1]) : nearRange, 1);
  }
  if (proxy) ProxyKeys(proxy, entity);
  return 0;
}

int ProcessScene(TEntity* root, TWorld* foreground, ProcessSceneCallback callback) {
  Ref<TEntity> keep(NotNull(root, "ProcessScene"));
  // Lets sounds that failed in an earlier scene be tried and reported again in this one.
  MissingImpactSounds().clear();
  // Copies the child list with counted references, because processing can free or move children,
  // and walking root->kids directly would then break.
  const auto children = [&] {
    std::vector<Ref<TEntity>> kids;
    for (TEntity* child : root->kids)
      if (child) kids.push_back(child);
    return kids;
  };
  // An earlier child's processing may have freed this one or moved it elsewhere, so both are
  // checked again before use. Children that are not models are not processed but are still
  // detached below.
  for (const Ref<TEntity>& child : children())
    if (EntityExists(child) && child->parent == root && dynamic_cast<TModel*>(child.Get()))
      ProcessEntity(child, foreground, callback, root, 0);
  // Takes a new copy, without the markers freed above. The children must leave the root before it
  // is freed, since a freed entity takes its children with it.
  for (const Ref<TEntity>& child : children()) EntityParent(child, nullptr, 0);
  FreeEntity(root);
  return 0;
}

float LightIntensityCallbackFlicker(float intensity) {
  // A random walk in steps of at most 0.01, held between 0.7 and 1: from 0.995 a step of 0.01
  // would give 1.005 and is cut to 1.
  flicker = Clamp(float(double(flicker) + double(Rnd(-0.01f, 0.01f))), 0.7f, 1.0f);
  // Eases the light from its present intensity toward the shared value instead of jumping to it.
  return Curve(flicker, intensity, 10.0f);
}

int SceneShadowmapSize(int64_t size, int limit) {
  // std::clamp needs its lower bound not to exceed the upper one, so a device limit below the
  // minimum is raised to the minimum. A zero or negative size also ends up at the minimum.
  const int64_t clamped = std::clamp<int64_t>(size, kMinShadowmapSize, std::max(kMinShadowmapSize, limit));
  // Doubles from the minimum while the result still fits, so it rounds down: with a minimum that
  // is a power of two up to 1024, 1500 gives 1024. Comparing with half the size means the doubling
  // cannot overflow.
  int power = kMinShadowmapSize;
  while (power <= clamped / 2) power *= 2;
  return power;
}
