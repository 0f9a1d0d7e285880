// Emitter particles of the demo's soft and scene-lit particle materials: the
// engine's own particle placement (squares facing the camera, sized, turned
// and faded over their life by the engine's particle uniforms), whose eye
// depth softparticle.frag fades against the scene.

include "abstract::particles.vert"
