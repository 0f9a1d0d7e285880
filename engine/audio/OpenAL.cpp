#include "audio/OpenAL.h"

#include <memory>

#include "audio/detail/AudioBackend.h"
#include "core/AppLog.h"
#include "core/Error.h"
#include "core/Library.h"

namespace openal {
#define OPENAL_DEFINE_POINTER(name, type) type name = &UnboundEntry<type>::Call;
OPENAL_ALC_FUNCTIONS(OPENAL_DEFINE_POINTER)
OPENAL_AL_FUNCTIONS(OPENAL_DEFINE_POINTER)
#undef OPENAL_DEFINE_POINTER

const char* const DefaultLibraryName = "libopenal.so.1";
}  // namespace openal

ALCdevice* ALDevice = nullptr;
ALCcontext* ALContext = nullptr;

namespace {

// The library is either not tried yet, loaded, or failed; a failure stands
// until EndOpenAL.
enum class LibraryState { NotTried, Loaded, Failed };
// Audio is either not started, started (a context is current), or disabled
// because the start found no device or context.
enum class AudioState { NotStarted, Started, Disabled };

LibraryState libraryState = LibraryState::NotTried;
AudioState audioState = AudioState::NotStarted;
// Held by pointer and never destroyed at exit: unloading OpenAL from a static
// destructor would run while its device may still be open.
TLibrary* library = nullptr;
std::string* libraryName = nullptr;
int loadAttempts = 0;
int generation = 0;
audio_detail::DeviceOpener* opener = nullptr;

const std::string& LibraryName() {
  if (!libraryName) libraryName = new std::string(openal::DefaultLibraryName);
  return *libraryName;
}

void ResetEntryPoints() {
#define OPENAL_RESET_POINTER(name, type) openal::name = &UnboundEntry<type>::Call;
  OPENAL_ALC_FUNCTIONS(OPENAL_RESET_POINTER)
  OPENAL_AL_FUNCTIONS(OPENAL_RESET_POINTER)
#undef OPENAL_RESET_POINTER
}

void BindEntryPoints(const TLibrary& lib) {
#define OPENAL_BIND_POINTER(name, type)                       \
  if (void* p = lib.Symbol(#name)) openal::name = reinterpret_cast<type>(p); \
  else openal::name = &UnboundEntry<type>::Call;
  OPENAL_ALC_FUNCTIONS(OPENAL_BIND_POINTER)
  OPENAL_AL_FUNCTIONS(OPENAL_BIND_POINTER)
#undef OPENAL_BIND_POINTER
}

ALCdevice* OpenDevice() {
  if (opener && opener->open) return opener->open();
  return openal::alcOpenDevice(nullptr);
}

const ALCint* ContextAttributes() {
  if (opener && !opener->contextAttributes.empty()) return opener->contextAttributes.data();
  return nullptr;
}

void DisableAudio(const std::string& why) {
  AppLog(why + " Sound is disabled.", APPLOG_WARNING);
}

// Destroys the context and closes the device, if open; audio is then not
// started (a disabled start may be tried again).
void CloseAudio() {
  if (ALContext) {
    openal::alcMakeContextCurrent(nullptr);
    openal::alcDestroyContext(ALContext);
    openal::alcCloseDevice(ALDevice);
  }
  ALContext = nullptr;
  ALDevice = nullptr;
  audioState = AudioState::NotStarted;
}

}  // namespace

namespace audio_detail {
void SetDeviceOpener(DeviceOpener o) {
  if (!opener) opener = new DeviceOpener;
  *opener = std::move(o);
}
void ResetDeviceOpener() {
  if (opener) *opener = DeviceOpener{};
}
void SetLibraryName(const std::string& name) {
  LibraryName();
  *libraryName = name;
}
int LibraryLoadAttempts() { return loadAttempts; }
}  // namespace audio_detail

TLibrary* InitOpenAL() {
  if (libraryState == LibraryState::Failed) return nullptr;
  if (libraryState == LibraryState::Loaded) return library;
  ++loadAttempts;
  auto lib = std::make_unique<TLibrary>();
  if (!lib->Load(LibraryName())) {
    libraryState = LibraryState::Failed;
    return nullptr;
  }
  BindEntryPoints(*lib);
  library = lib.release();
  libraryState = LibraryState::Loaded;
  return library;
}

void EndOpenAL() {
  // The library's code runs the open device (its mixer thread among it):
  // close them before unloading it, so that nothing runs unmapped code and a
  // later start opens a device of the newly loaded library.
  CloseAudio();
  if (library) {
    ResetEntryPoints();
    delete library;
    library = nullptr;
  }
  libraryState = LibraryState::NotTried;
}

void StartOpenAL() {
  if (audioState != AudioState::NotStarted) return;
  if (!InitOpenAL()) throw FatalError("Failed to initialize OpenAL.");
  // Marked before anything else, so that nothing below (the listener reset
  // calls back into here) can start the device a second time, and so that a
  // machine without a device is told once and then runs silently.
  audioState = AudioState::Disabled;

  ALCdevice* device = OpenDevice();
  if (!device) {
    DisableAudio("No audio device could be opened.");
    return;
  }
  ALCcontext* context = openal::alcCreateContext(device, ContextAttributes());
  if (!context) {
    openal::alcCloseDevice(device);
    DisableAudio("No audio context could be created.");
    return;
  }
  if (!openal::alcMakeContextCurrent(context)) {
    openal::alcDestroyContext(context);
    openal::alcCloseDevice(device);
    DisableAudio("The audio context could not be made current.");
    return;
  }
  ALDevice = device;
  ALContext = context;
  audioState = AudioState::Started;
  ++generation;

  static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  SetListenerMatrix(identity);
  // The plain linear model: a source fades to silence at its range.
  openal::alDistanceModel(AL_LINEAR_DISTANCE);
}

void StopOpenAL() { EndOpenAL(); }

bool AudioStarted() { return audioState == AudioState::Started; }
bool AudioDisabled() { return audioState == AudioState::Disabled; }
int AudioGeneration() { return generation; }

void SetListenerMatrix(const float* mat) {
  StartOpenAL();
  if (!AudioStarted() || !mat) return;
  float m[16];
  for (int i = 0; i < 16; ++i) m[i] = mat[i];
  openal::alListener3f(AL_POSITION, m[12], m[13], m[14]);
  const float orientation[6] = {m[4], m[5], m[6], m[8], m[9], m[10]};
  openal::alListenerfv(AL_ORIENTATION, orientation);
}
