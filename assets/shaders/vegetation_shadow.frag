// Vegetation in the shadow-map pass: only depth is written; texels of the
// diffuse texture (unit 0, bound for alpha-tested materials) whose alpha is
// below one half cast no shadow.

uniform sampler2D texture0;

varying vec2 texcoord0;

void main() {
  if (texture2D(texture0, texcoord0).a < 0.5) discard;
  gl_FragColor = vec4(0.0);
}
