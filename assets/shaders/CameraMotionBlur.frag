// Camera motion blur: the finished image (unit 0, linear filtering) averaged
// along the way the camera moved it in the last frame. motionblurvector is the
// shift of the whole image by turning, in texture coordinates; BlurWidth.x
// (and y) the shift by moving sideways, BlurWidth.z the spread from the
// centre by moving forward or back. The samples are spread evenly over the
// shift, centred on the pixel and jittered by the noise texture (unit 1), so
// a still camera gives the image back unchanged.

uniform sampler2D texture0;
uniform sampler2D texture1;
uniform vec2 motionblurvector;
uniform vec3 BlurWidth;

varying vec2 texcoord0;
varying vec2 noisecoord;

const int BLUR_SAMPLES = 8;

void main() {
  vec2 shift = motionblurvector + BlurWidth.xy + (texcoord0 - 0.5) * (BlurWidth.z * 0.25);
  float jitter = texture2D(texture1, noisecoord).r - 0.5;
  vec4 sum = vec4(0.0);
  for (int i = 0; i < BLUR_SAMPLES; ++i) {
    float t = (float(i) + 0.5 + jitter) / float(BLUR_SAMPLES) - 0.5;
    sum += texture2D(texture0, texcoord0 + shift * t);
  }
  gl_FragColor = sum / float(BLUR_SAMPLES);
}
