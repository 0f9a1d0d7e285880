#include <gtest/gtest.h>

#include <cstdlib>

#include "AudioTestSupport.h"
#include "core/Error.h"

using namespace audiotest;

namespace {

// Puts the binding back to its normal library and device after each test.
class OpenALBinding : public ::testing::Test {
protected:
  void SetUp() override { StopOpenAL(); }
  void TearDown() override {
    if (LiveSources) LiveSources->Clear();
    if (LoadedSounds) LoadedSounds->clear();
    StopOpenAL();
    audio_detail::SetLibraryName(openal::DefaultLibraryName);
    audio_detail::ResetDeviceOpener();
  }
};

}  // namespace

TEST_F(OpenALBinding, InitLoadsOnceAndBindsEveryEntryPoint) {
  const int attempts = audio_detail::LibraryLoadAttempts();
  TLibrary* lib = InitOpenAL();
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(InitOpenAL(), lib);
  EXPECT_EQ(InitOpenAL(), lib);
  EXPECT_EQ(audio_detail::LibraryLoadAttempts(), attempts + 1);
  // Every entry point of the API is bound to the library's own function.
#define CHECK_BOUND(name, type) \
  EXPECT_EQ(reinterpret_cast<void*>(openal::name), lib->Symbol(#name)) << #name;
  OPENAL_ALC_FUNCTIONS(CHECK_BOUND)
  OPENAL_AL_FUNCTIONS(CHECK_BOUND)
#undef CHECK_BOUND
}

TEST_F(OpenALBinding, FailedLoadIsFinalUntilEnd) {
  audio_detail::SetLibraryName("libopenal-not-installed.so.9");
  const int attempts = audio_detail::LibraryLoadAttempts();
  EXPECT_EQ(InitOpenAL(), nullptr);
  // Even with a loadable name, a failure is not tried again.
  audio_detail::SetLibraryName(openal::DefaultLibraryName);
  EXPECT_EQ(InitOpenAL(), nullptr);
  EXPECT_EQ(audio_detail::LibraryLoadAttempts(), attempts + 1);
  // Unbound entry points raise the runtime's error; starting audio is fatal.
  try {
    openal::alGetError();
    FAIL() << "an unbound entry point returned";
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "Attempt to call uninitialized function pointer");
  }
  try {
    StartOpenAL();
    FAIL() << "audio started without its library";
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "Failed to initialize OpenAL.");
  }
  EXPECT_FALSE(AudioStarted());
  // Only EndOpenAL forgets the failure.
  EndOpenAL();
  EXPECT_NE(InitOpenAL(), nullptr);
  EXPECT_EQ(audio_detail::LibraryLoadAttempts(), attempts + 2);
}

TEST_F(OpenALBinding, StopWithoutStartOnlyUnloads) {
  ASSERT_NE(InitOpenAL(), nullptr);
  StopOpenAL();
  EXPECT_EQ(ALDevice, nullptr);
  EXPECT_EQ(ALContext, nullptr);
  const int attempts = audio_detail::LibraryLoadAttempts();
  EXPECT_NE(InitOpenAL(), nullptr);
  EXPECT_EQ(audio_detail::LibraryLoadAttempts(), attempts + 1);
}

TEST_F(OpenALBinding, NoDeviceRunsSilentlyWithOneWarning) {
  // No output driver at all, as on a headless machine: OpenAL Soft reads its
  // driver list when it is loaded.
  ::setenv("ALSOFT_DRIVERS", "no-such-driver", 1);
  EndOpenAL();
  LogCapture log;
  InitAudio();
  StartOpenAL();
  ::unsetenv("ALSOFT_DRIVERS");
  EXPECT_FALSE(AudioStarted());
  EXPECT_TRUE(AudioDisabled());
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "Warning: No audio device could be opened. Sound is disabled.");

  // Every sound call is now a no-op that answers like a silent sound.
  auto dir = TempDir("nodevice");
  const std::string wav = WriteFile(dir / "blip.wav", MakeWav(16, 1, 22050, 2000));
  Ref<TSound> sound = LoadSound(wav);
  ASSERT_NE(sound, nullptr);
  EXPECT_EQ(sound->buffer, 0u);
  Ref<TSource> source = PlaySound(sound, SOURCE_LOOP);
  ASSERT_NE(source, nullptr);
  const float at[3] = {1, 2, 3};
  source->SetPosition(at);
  source->SetVolume(0.5f);
  source->SetRange(10);
  source->Pause();
  source->Resume();
  EXPECT_EQ(source->GetState(), SOURCE_STOPPED);
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  SetListenerMatrix(identity);
  StartOpenAL();
  // The warning came once; the start-up did not run again.
  EXPECT_EQ(log.Count("Warning: No audio device could be opened. Sound is disabled."), 1);
  EXPECT_EQ(log.Count("Loading sound \"" + LowerAscii(wav) + "\"..."), 1);
}

TEST_F(OpenALBinding, DeviceWithoutContextDisablesAudio) {
  ASSERT_NE(InitOpenAL(), nullptr);
  // A loopback device refuses a context without its render format.
  auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
      openal::alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
  audio_detail::SetDeviceOpener({[open] { return open(nullptr); }, {}});
  LogCapture log;
  StartOpenAL();
  EXPECT_TRUE(AudioDisabled());
  EXPECT_EQ(ALDevice, nullptr);
  EXPECT_EQ(log.Count("Warning: No audio context could be created. Sound is disabled."), 1);
}

namespace {
class OpenALDevice : public LoopbackAudio {};
}  // namespace

TEST_F(OpenALDevice, StartResetsListenerAndDistanceModelOnce) {
  float pos[3] = {9, 9, 9}, ori[6] = {};
  openal::alGetListener3f(AL_POSITION, &pos[0], &pos[1], &pos[2]);
  openal::alGetListenerfv(AL_ORIENTATION, ori);
  EXPECT_EQ(std::vector<float>(pos, pos + 3), (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(std::vector<float>(ori, ori + 6), (std::vector<float>{0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(openal::alGetInteger(AL_DISTANCE_MODEL), AL_LINEAR_DISTANCE);

  // A second start keeps the device, the context and the listener.
  ALCdevice* device = ALDevice;
  ALCcontext* context = ALContext;
  openal::alListener3f(AL_POSITION, 4, 5, 6);
  StartOpenAL();
  EXPECT_EQ(ALDevice, device);
  EXPECT_EQ(ALContext, context);
  openal::alGetListener3f(AL_POSITION, &pos[0], &pos[1], &pos[2]);
  EXPECT_EQ(std::vector<float>(pos, pos + 3), (std::vector<float>{4, 5, 6}));
}

TEST_F(OpenALDevice, ListenerMatrixGivesPositionAtAndUp) {
  // i = (0, 0, -1), j = (0, 1, 0), k = (1, 0, 0), t = (7, 8, 9).
  const float mat[16] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 7, 8, 9, 1};
  SetListenerMatrix(mat);
  float pos[3], ori[6];
  openal::alGetListener3f(AL_POSITION, &pos[0], &pos[1], &pos[2]);
  openal::alGetListenerfv(AL_ORIENTATION, ori);
  EXPECT_EQ(std::vector<float>(pos, pos + 3), (std::vector<float>{7, 8, 9}));
  EXPECT_EQ(std::vector<float>(ori, ori + 6), (std::vector<float>{0, 1, 0, 1, 0, 0}));
}

// Unloading the library while audio runs closes the device first: the
// device is run by the library's code, and a start afterwards must open a
// device of the library loaded then.
TEST_F(OpenALDevice, EndWhileRunningClosesTheDeviceFirst) {
  const int generation = AudioGeneration();
  EndOpenAL();
  EXPECT_FALSE(AudioStarted());
  EXPECT_EQ(ALContext, nullptr);
  EXPECT_EQ(ALDevice, nullptr);
  StartLoopback();
  EXPECT_TRUE(AudioStarted());
  EXPECT_EQ(AudioGeneration(), generation + 1);
  EXPECT_EQ(openal::alGetInteger(AL_DISTANCE_MODEL), AL_LINEAR_DISTANCE);
}
