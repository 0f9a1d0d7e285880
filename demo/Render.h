#pragma once
#include <optional>
#include <string>

#include "WaterPlane.h"
#include "core/Object.h"
#include "core/Vec.h"

class TBuffer;
class TCamera;
class TMaterial;
class TMesh;
class TShader;
class TTexture;
class TWorld;

// The demo's frame renderer. Around the engine's deferred renderer (the
// world render into a geometry buffer, then the light pass) it draws a sky
// from a world of its own, a reflecting water surface from a third world,
// bloom, a post filter (distance fog, bloom, god rays or ambient occlusion,
// the under-water look), a foreground world over the finished image and a
// camera motion blur on the way to the back buffer, and prints the frame
// rate and the triangle count.
//
// Four worlds, each with one camera that never clears: the main world
// (current when Create runs) with `camera` and its sound listener,
// `background` with the sky box and `bgcam`, `foreground` with `fgcam`, and
// `waterworld` with the water surface and `watercamera`.
class TRender : public Object {
public:
  // Bloom levels.
  static constexpr int kBloomLevels = 3;

  // A renderer with its render targets at the graphics size, its worlds,
  // cameras and sky; the current world is the same before and after.
  // FatalError("Failed to create render targets.") when the targets cannot
  // be made for that size, since no frame could be drawn without them.
  static Ref<TRender> Create();

  // Releases the render targets, then makes every one for the graphics size;
  // on any failure none is left. True when all were made.
  virtual bool CreateBuffers();
  // The same for a width x height frame.
  virtual bool CreateBuffers(int width, int height);
  // Makes the back buffer current and drops every render target.
  virtual void FreeBuffers();
  // True while the render targets exist.
  bool HasBuffers() const;
  // Switches bloom (remaking the render targets) when mode differs.
  virtual void SetBloom(int mode);
  // Draws the sky world (non-zero) or not.
  virtual void SetSky(int mode);
  virtual void SetFogRange(const TVec2& range);
  // A TVec3 colour gets alpha 1.
  virtual void SetFogColor(const TVec3& color);
  virtual void SetFogColor(const TVec4& color);
  // Makes the water surface on first use; the rest height of the surface.
  virtual void SetWaterHeight(float height);
  // Makes the water surface (at height 0) on first use; its colour, a TVec3
  // with alpha 1.
  virtual void SetWaterColor(const TVec3& color);
  virtual void SetWaterColor(const TVec4& color);

  // The steps of Draw.
  virtual void RenderWater();
  virtual void RenderBackground();
  virtual void RenderForeground();
  virtual void PrepPostfilter();
  virtual void BlurBloomBuffer();
  // Renders one frame into the back buffer; nothing without render targets.
  virtual void Draw();
  // Prints the frame rate and the triangles drawn since the last call in
  // green at the top left.
  virtual void DrawStats();

  Ref<TWorld> foreground;
  Ref<TWorld> background;
  Ref<TCamera> camera;
  Ref<TCamera> bgcam;
  Ref<TCamera> fgcam;
  Ref<TBuffer> gbuffer;
  Ref<TBuffer> postbuffer;
  Ref<TBuffer> lightbuffer;
  Ref<TBuffer> reflectionbuffer;
  Ref<TBuffer> reflectionlightbuffer;
  Ref<TBuffer> bloombuffer[kBloomLevels];
  Ref<TMesh> skybox;
  TVec4 fogcolor{1, 1, 1, 1};
  TVec2 fogrange{0, 1000};
  Ref<TWaterPlane> waterplane;
  // The post filter; the default one is loaded when none is set.
  Ref<TShader> postfilter;
  float waterheight = 0;
  int usesky = 0;
  Ref<TWorld> waterworld;
  Ref<TCamera> watercamera;
  Ref<TBuffer> waterbuffer;
  int usebloom = 1;
  int useMotionBlur = 1;

  // The sky of the main pass [0] and of the water reflection [1].
  Ref<TMaterial> SkyMaterials[2];

private:
  // The frame size the render targets were made for.
  int width_ = 0, height_ = 0;
  // Shaders and the noise texture, loaded on first use and kept; a load that
  // failed is not tried again every frame (the loader has said why).
  bool postfilterTried_ = false;
  Ref<TShader> bloomBlurShader_;
  bool bloomBlurTried_ = false;
  Ref<TShader> mblurShader_;
  bool mblurTried_ = false;
  Ref<TTexture> noiseTexture_;
  bool noiseTried_ = false;
  // Motion-blur state: the camera's rotation and position in the previous
  // blurred frame, and the smoothed turning and moving speeds.
  std::optional<TVec3> oldCameraRotation_, oldCameraPosition_;
  float mx_ = 0, my_ = 0, tx_ = 0, tz_ = 0;
  void MakeWaterPlane();
  // Gives the water camera the main camera's view of this frame, over the
  // current render target (the water target), its frustum included.
  void PlaceWaterCamera();
  void PrepMotionBlur();
};

// The first statistics line: "FPS: " and the updates per second with nine
// significant digits and the decimal point always shown.
std::string FpsText(float ups);

// Module start-up (once).
void InitRender();
