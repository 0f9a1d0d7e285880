#pragma once
#include <AL/alc.h>

#include <functional>
#include <string>
#include <vector>

// Seams of the audio start-up for tests: which library is loaded and how the
// output device is opened. The engine itself never changes them.
namespace audio_detail {

// How StartOpenAL gets its device: `open` returns the device (Null when none
// can be opened) and `contextAttributes` is the zero-terminated attribute list
// for the context (empty: none). The default opens the system's default output
// device without attributes; tests open OpenAL Soft's loopback device so that
// they can render and measure the mix.
struct DeviceOpener {
  std::function<ALCdevice*()> open;
  std::vector<ALCint> contextAttributes;
};
void SetDeviceOpener(DeviceOpener opener);
// Restores the default opener.
void ResetDeviceOpener();

// The library name InitOpenAL loads; takes effect at the next load attempt.
void SetLibraryName(const std::string& name);

// How many times a load of the library was attempted in this process.
int LibraryLoadAttempts();

}  // namespace audio_detail
