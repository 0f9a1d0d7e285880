// Geometry pass of surfaces whose material names no shader: the surface
// colour (vertex colours times the material colour) and its normal.
//
// Render-target layout and encoding read by the deferred light pass:
//   gl_FragData[0] colour buffer 0: rgb = surface colour (vertex colour x
//                  material colour), a = its alpha (the alpha test reads it)
//   gl_FragData[1] normal buffer:   rgb = eye-space normal * 0.5 + 0.5 (the
//                  space of gl_NormalMatrix; z points towards the viewer),
//                  a = specular intensity 0..1
//   gl_FragData[2] colour buffer 1: rgb = bloom source (glow), a = 0
//   gl_FragData[3] colour buffer 2: unused, written as 0

varying vec3 eyenormal;

void main() {
  vec3 n = normalize(eyenormal);
  // Materials drawn without culling show their back faces lit from behind.
  if (!gl_FrontFacing) n = -n;
  gl_FragData[0] = gl_Color;
  gl_FragData[1] = vec4(n * 0.5 + 0.5, 0.0);
  gl_FragData[2] = vec4(0.0);
  gl_FragData[3] = vec4(0.0);
}
