// The engine's particle program: emitter particles as squares facing the
// camera. An emitter's four corner vertices of a particle all carry the
// particle's world position; w is -1 for a particle not shown, else 4 n + k
// (n the particle, k the corner 0 to 3), or only k in a burst. The corner
// takes its offset from ParticleOffset; the particle's age in its life (0 to
// 1) follows from ParticleCycle and its number among ParticleCount; its
// radius grows from ParticleRadius.x to ParticleRadius.y over that life while
// it turns RotationSpeed times round; it fades in over the first tenth of its
// life and out over the second half. All of these are the engine's own
// particle uniforms. The corners run clockwise on screen, the engine's front
// faces. eyedepth (the distance in front of the camera) is for fragment
// programs that fade particles against the scene.

uniform vec2 ParticleOffset[4];
uniform vec2 ParticleRadius;
uniform float ParticleCycle;
uniform float ParticleCount;
uniform float RotationSpeed;

varying vec2 texcoord0;
varying float eyedepth;

void main() {
  float code = gl_Vertex.w;
  texcoord0 = vec2(0.0);
  eyedepth = 0.0;
  if (code < 0.0) {
    // Not shown: the corner lies outside the clip volume.
    gl_Position = vec4(0.0, 0.0, 2.0, 1.0);
    gl_ClipVertex = vec4(0.0, 0.0, 0.0, 1.0);
    gl_FrontColor = vec4(0.0);
    return;
  }
  float corner = mod(code, 4.0);
  float particle = floor(code / 4.0);
  vec2 offset = ParticleOffset[int(corner)];
  float age = fract(ParticleCycle + particle / max(ParticleCount, 1.0));
  float radius = mix(ParticleRadius.x, ParticleRadius.y, age);
  float angle = (age * RotationSpeed + particle * 0.618034) * 6.2831853;
  float c = cos(angle);
  float s = sin(angle);
  vec4 eye = gl_ModelViewMatrix * vec4(gl_Vertex.xyz, 1.0);
  eye.xy += vec2(c * offset.x - s * offset.y, s * offset.x + c * offset.y) * radius;
  gl_Position = gl_ProjectionMatrix * eye;
  gl_ClipVertex = eye;
  texcoord0 = offset * 0.5 + 0.5;
  eyedepth = -eye.z;
  float alpha = clamp(age * 10.0, 0.0, 1.0) * clamp((1.0 - age) * 2.0, 0.0, 1.0);
  gl_FrontColor = vec4(gl_Color.rgb, gl_Color.a * alpha);
}
