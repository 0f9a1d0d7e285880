#pragma once
#include <AL/al.h>
#include <AL/alc.h>

#include "core/Library.h"

// The run-time binding of OpenAL. Nothing links against the OpenAL library:
// it is loaded by name the first time a world is made, and every entry point
// is fetched by name. The system headers give the types and enumerants; the
// callable entry points are the pointers of namespace `openal`, named like the
// API functions (call `openal::alGenSources(...)`). Until the library is bound,
// and for any name it does not export, a pointer holds a stub that raises
// FatalError("Attempt to call uninitialized function pointer").

// The 20 context entry points of OpenAL 1.1: X(name, pointer type).
#define OPENAL_ALC_FUNCTIONS(X) \
  X(alcCreateContext, LPALCCREATECONTEXT) \
  X(alcMakeContextCurrent, LPALCMAKECONTEXTCURRENT) \
  X(alcProcessContext, LPALCPROCESSCONTEXT) \
  X(alcSuspendContext, LPALCSUSPENDCONTEXT) \
  X(alcDestroyContext, LPALCDESTROYCONTEXT) \
  X(alcGetCurrentContext, LPALCGETCURRENTCONTEXT) \
  X(alcGetContextsDevice, LPALCGETCONTEXTSDEVICE) \
  X(alcOpenDevice, LPALCOPENDEVICE) \
  X(alcCloseDevice, LPALCCLOSEDEVICE) \
  X(alcGetError, LPALCGETERROR) \
  X(alcIsExtensionPresent, LPALCISEXTENSIONPRESENT) \
  X(alcGetProcAddress, LPALCGETPROCADDRESS) \
  X(alcGetEnumValue, LPALCGETENUMVALUE) \
  X(alcGetString, LPALCGETSTRING) \
  X(alcGetIntegerv, LPALCGETINTEGERV) \
  X(alcCaptureOpenDevice, LPALCCAPTUREOPENDEVICE) \
  X(alcCaptureCloseDevice, LPALCCAPTURECLOSEDEVICE) \
  X(alcCaptureStart, LPALCCAPTURESTART) \
  X(alcCaptureStop, LPALCCAPTURESTOP) \
  X(alcCaptureSamples, LPALCCAPTURESAMPLES)

// The 73 core entry points of OpenAL 1.1: X(name, pointer type).
#define OPENAL_AL_FUNCTIONS(X) \
  X(alDopplerFactor, LPALDOPPLERFACTOR) \
  X(alDopplerVelocity, LPALDOPPLERVELOCITY) \
  X(alSpeedOfSound, LPALSPEEDOFSOUND) \
  X(alDistanceModel, LPALDISTANCEMODEL) \
  X(alEnable, LPALENABLE) \
  X(alDisable, LPALDISABLE) \
  X(alIsEnabled, LPALISENABLED) \
  X(alGetString, LPALGETSTRING) \
  X(alGetBooleanv, LPALGETBOOLEANV) \
  X(alGetIntegerv, LPALGETINTEGERV) \
  X(alGetFloatv, LPALGETFLOATV) \
  X(alGetDoublev, LPALGETDOUBLEV) \
  X(alGetBoolean, LPALGETBOOLEAN) \
  X(alGetInteger, LPALGETINTEGER) \
  X(alGetFloat, LPALGETFLOAT) \
  X(alGetDouble, LPALGETDOUBLE) \
  X(alGetError, LPALGETERROR) \
  X(alIsExtensionPresent, LPALISEXTENSIONPRESENT) \
  X(alGetProcAddress, LPALGETPROCADDRESS) \
  X(alGetEnumValue, LPALGETENUMVALUE) \
  X(alListenerf, LPALLISTENERF) \
  X(alListener3f, LPALLISTENER3F) \
  X(alListenerfv, LPALLISTENERFV) \
  X(alListeneri, LPALLISTENERI) \
  X(alListener3i, LPALLISTENER3I) \
  X(alListeneriv, LPALLISTENERIV) \
  X(alGetListenerf, LPALGETLISTENERF) \
  X(alGetListener3f, LPALGETLISTENER3F) \
  X(alGetListenerfv, LPALGETLISTENERFV) \
  X(alGetListeneri, LPALGETLISTENERI) \
  X(alGetListener3i, LPALGETLISTENER3I) \
  X(alGetListeneriv, LPALGETLISTENERIV) \
  X(alGenSources, LPALGENSOURCES) \
  X(alDeleteSources, LPALDELETESOURCES) \
  X(alIsSource, LPALISSOURCE) \
  X(alSourcef, LPALSOURCEF) \
  X(alSource3f, LPALSOURCE3F) \
  X(alSourcefv, LPALSOURCEFV) \
  X(alSourcei, LPALSOURCEI) \
  X(alSource3i, LPALSOURCE3I) \
  X(alSourceiv, LPALSOURCEIV) \
  X(alGetSourcef, LPALGETSOURCEF) \
  X(alGetSource3f, LPALGETSOURCE3F) \
  X(alGetSourcefv, LPALGETSOURCEFV) \
  X(alGetSourcei, LPALGETSOURCEI) \
  X(alGetSource3i, LPALGETSOURCE3I) \
  X(alGetSourceiv, LPALGETSOURCEIV) \
  X(alSourcePlayv, LPALSOURCEPLAYV) \
  X(alSourceStopv, LPALSOURCESTOPV) \
  X(alSourceRewindv, LPALSOURCEREWINDV) \
  X(alSourcePausev, LPALSOURCEPAUSEV) \
  X(alSourcePlay, LPALSOURCEPLAY) \
  X(alSourceStop, LPALSOURCESTOP) \
  X(alSourceRewind, LPALSOURCEREWIND) \
  X(alSourcePause, LPALSOURCEPAUSE) \
  X(alSourceQueueBuffers, LPALSOURCEQUEUEBUFFERS) \
  X(alSourceUnqueueBuffers, LPALSOURCEUNQUEUEBUFFERS) \
  X(alGenBuffers, LPALGENBUFFERS) \
  X(alDeleteBuffers, LPALDELETEBUFFERS) \
  X(alIsBuffer, LPALISBUFFER) \
  X(alBufferData, LPALBUFFERDATA) \
  X(alBufferf, LPALBUFFERF) \
  X(alBuffer3f, LPALBUFFER3F) \
  X(alBufferfv, LPALBUFFERFV) \
  X(alBufferi, LPALBUFFERI) \
  X(alBuffer3i, LPALBUFFER3I) \
  X(alBufferiv, LPALBUFFERIV) \
  X(alGetBufferf, LPALGETBUFFERF) \
  X(alGetBuffer3f, LPALGETBUFFER3F) \
  X(alGetBufferfv, LPALGETBUFFERFV) \
  X(alGetBufferi, LPALGETBUFFERI) \
  X(alGetBuffer3i, LPALGETBUFFER3I) \
  X(alGetBufferiv, LPALGETBUFFERIV)

namespace openal {
#define OPENAL_DECLARE_POINTER(name, type) extern type name;
OPENAL_ALC_FUNCTIONS(OPENAL_DECLARE_POINTER)
OPENAL_AL_FUNCTIONS(OPENAL_DECLARE_POINTER)
#undef OPENAL_DECLARE_POINTER

// The file name the library is loaded by ("libopenal.so.1").
extern const char* const DefaultLibraryName;
}  // namespace openal

// The open device and the current context; both Null while audio is not
// started (never started, stopped, or disabled because no device opened).
extern ALCdevice* ALDevice;
extern ALCcontext* ALContext;

// Loads the OpenAL library by name and binds every entry point, once. Returns
// the loaded library, or Null when it cannot be loaded; a failed load is not
// tried again until EndOpenAL.
TLibrary* InitOpenAL();
// Unloads the library and forgets the load (the next InitOpenAL loads again).
// Every entry point goes back to the stub. Audio that is running is stopped
// first, as StopOpenAL does: the device cannot outlive the library's code.
void EndOpenAL();
// Opens the default output device and makes a context current, unless that
// was already attempted. When no device or context can be had, it warns once
// and audio stays disabled: every sound call is then a no-op. Raises
// FatalError("Failed to initialize OpenAL.") when the library cannot be loaded.
void StartOpenAL();
// Destroys the context, closes the device and unloads the library; the next
// StartOpenAL loads it and opens a device again.
void StopOpenAL();
// True while a context is current (started and not disabled).
bool AudioStarted();
// True once a start was attempted and no device or context could be opened.
bool AudioDisabled();
// Counts the starts that opened a context. OpenAL names (buffers, sources,
// effects, slots) made under one start mean nothing under a later one, where
// the same numbers may name other objects.
int AudioGeneration();
// Places the OpenAL listener from an engine matrix (16 floats: the basis
// vectors i, j, k and the translation t, four floats each). Position is t,
// OpenAL's "at" vector is j and its "up" vector is k. Starts audio first;
// does nothing while audio is disabled.
void SetListenerMatrix(const float* mat);
