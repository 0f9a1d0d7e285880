#pragma once
#include <map>

#include "core/Object.h"

class TBuffer;
class TCamera;
class TMaterial;
class TMesh;
class TTexture;
class TWorld;

// The demo's water surface: a ground-plane mesh painted with "water.mat",
// and the rendering of what a camera sees mirrored in it. For every world it
// is asked to draw in, it keeps one mirrored camera of its own (scale
// (1, -1, 1), clear mode 0), hidden except while it renders.
class TWaterPlane : public Object {
public:
  // A water plane whose ground is made in the current world and painted with
  // "Abstract::water.mat" (left unpainted when that does not load). The
  // three textures are accepted and not used: the frame renderer binds the
  // water material's textures itself every frame.
  static Ref<TWaterPlane> Create(TTexture* refractioncolorbuffer, TTexture* refractiondepthbuffer,
                                 TTexture* reflectioncolorbuffer);

  // Renders into the current render target, from the current world, what
  // camera sees mirrored in the surface: the world's reflection camera takes
  // camera's range and turn with the pitch negated; with reposition it sits
  // mirrored in the surface and clips away what lies below it, otherwise it
  // sits at camera's place and clips below camera's height. Shadow maps are
  // off for the pass. With a lightbuffer, the deferred light pass follows
  // into it, reading the target drawn into as its geometry buffer. The
  // shadow quality and the shown state of both cameras are restored
  // afterwards, also when the pass fails. Returns 0.
  virtual int Draw(TCamera* camera, int elements, int reposition, TBuffer* lightbuffer);
  // Frees every reflection camera and the ground and forgets them. Returns 0.
  virtual int Free();

  // The reflection camera this water plane made in world, or Null.
  TCamera* ReflectionCamera(TWorld* world) const;

  // Reflection cameras by world. A camera that no longer exists (its world
  // was cleared) is made again at the next Draw in that world.
  std::map<TWorld*, Ref<TCamera>> cameras;
  Ref<TMaterial> material1;  // not used
  Ref<TMaterial> material2;  // not used
  // The water surface; its colour is the water colour.
  Ref<TMesh> ground;
};

// Module start-up (once).
void InitWaterPlane();
