/*
 * Exercises LoadSound and the LoadedSounds map behind it, with files written to a temporary
 * folder. A name is resolved to a lower-case key; a hit returns the shared sound, while a miss
 * first frees the sounds that only the cache holds and then loads the new one. Captured log lines
 * show which of these happened and in what order, so the tests compare whole logs. How long a
 * returned Ref is kept matters throughout, since it decides what the next miss frees.
 */
#include <gtest/gtest.h>

#include "AudioTestSupport.h"
#include "resources/AbstractStream.h"
#include "resources/ZipFixture.h"

using namespace audiotest;

namespace {

// Adds a temporary folder to the loopback audio setup, which has to run first because loading a
// sound fills an OpenAL buffer.
class SoundCache : public LoopbackAudio {
protected:
  void SetUp() override {
    LoopbackAudio::SetUp();
    dir_ = TempDir("cache");
  }
  // Writes a mono file of 500 frames and returns its path. At the default 16 bits its buffer takes
  // 1000 bytes.
  std::string Wav(const std::string& name, int bits = 16) {
    return WriteFile(dir_ / name, MakeWav(bits, 1, 22050, 500));
  }
  std::filesystem::path dir_;
};

}  // namespace

TEST_F(SoundCache, NamesOfOneFileShareOneSoundAndLoadOnce) {
  // The capitals matter: the cache key is the lower-case form, so key and path differ.
  const std::string path = Wav("Boom.wav");
  const std::string key = LowerAscii(path);
  LogCapture log;
  Ref<TSound> a = LoadSound(path);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->name, key);
  // A name that differs in case resolves to the same file.
  std::string shouted = path.substr(0, path.size() - 8) + "BOOM.WAV";
  // The replaced tail is 8 characters long, the length of "Boom.wav". Comparing the handles shows
  // that it is the same object, not a second load.
  EXPECT_EQ(LoadSound(shouted), a);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Loading sound \"" + key + "\"..."}));
  // The temporary from the second load is already gone, so it does not add to the count.
  EXPECT_EQ(RefCount(a), 2);  // the cache and a
  EXPECT_EQ(MapKeyForValue(*LoadedSounds, a), key);
  // A value that is not in the map gives an empty key.
  EXPECT_EQ(MapKeyForValue(*LoadedSounds, nullptr), "");
}

TEST_F(SoundCache, AbstractNamesLooseFilesAndArchiveEntries) {
  InitAbstractStream();
  const std::string loose = WriteFile(dir_ / "Step.WAV", MakeWav(8, 1, 11025, 300));
  const auto ogg = MakeOgg(1, 22050, 3000);
  ASSERT_TRUE(WriteZip((dir_ / "data.pak").string(),
                       {{"sounds/Music.ogg", std::string(ogg.begin(), ogg.end())}}));
  RegisterAbstractPath(dir_.string());
  LogCapture log;
  Ref<TSound> step = LoadSound("abstract::step.wav");  // kept, so the next miss leaves it
  ASSERT_NE(step, nullptr);
  // The real path and the abstract name in either case must all lead to one cache entry.
  EXPECT_EQ(LoadSound(loose), step);
  EXPECT_EQ(LoadSound("Abstract::STEP.wav"), step);
  Ref<TSound> music = LoadSound("abstract::music.ogg");
  ASSERT_NE(music, nullptr);
  EXPECT_EQ(music->name, AbstractPath("abstract::music.ogg"));
  // rfind with position 0 tests for a prefix: the key shows that the sound came from inside the
  // archive.
  EXPECT_EQ(music->name.rfind("zip::", 0), 0u);
  ALint size = 0;
  openal::alGetBufferi(music->buffer, AL_SIZE, &size);
  // 3000 mono frames of 2 bytes each, as Ogg decodes to 16 bits.
  EXPECT_EQ(size, 3000 * 2);
  EXPECT_EQ(LoadSound("abstract::Missing.wav"), nullptr);
  // Three requests for the step sound leave one loading line. The warning quotes the name as asked
  // for, since no file was found to make a key from.
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "Loading sound \"" + LowerAscii(loose) + "\"...",
                           "Loading sound \"" + music->name + "\"...",
                           "Warning: Failed to load sound \"abstract::Missing.wav\": Path not found.",
                       }));
  // Registered paths are shared state, so they are cleared before other tests look up names.
  ClearAbstractPaths();
}

TEST_F(SoundCache, MissFreesSoundsOnlyTheCacheHolds) {
  const std::string a = Wav("a.wav"), b = Wav("b.wav"), c = Wav("c.wav");
  const std::string ka = LowerAscii(a), kb = LowerAscii(b), kc = LowerAscii(c);
  // Declared outside the block so that keepB still holds its sound when c is loaded later.
  Ref<TSound> keepA, keepB;
  {
    LogCapture log;
    keepA = LoadSound(a);
    keepB = LoadSound(b);  // b keeps another holder
    // Released only after b is loaded, or the miss on b would already have freed a.
    keepA = nullptr;
    // A hit frees nothing, although a is now held only by the cache.
    EXPECT_NE(LoadSound(a), nullptr);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Loading sound \"" + ka + "\"...",
                                                    "Loading sound \"" + kb + "\"..."}));
  }
  LogCapture log;
  // The returned handle is dropped at once, leaving c to the cache alone. That is why the next
  // miss can free it.
  LoadSound(c);
  // The order counts: freeing comes before loading. Sound b is not listed, because keepB holds it.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Freeing sound \"" + ka + "\".",
                                                  "Loading sound \"" + kc + "\"..."}));
  EXPECT_EQ(LoadedSounds->count(ka), 0u);
  EXPECT_EQ(LoadedSounds->count(kb), 1u);
  // a loads anew; c is freed by that miss.
  log.lines.clear();
  Ref<TSound> again = LoadSound(a);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Freeing sound \"" + kc + "\".",
                                                  "Loading sound \"" + ka + "\"..."}));
}

// What a load hands out is the caller's to keep: the sweep of the next miss
// leaves it (and its OpenAL buffer) alone, and it goes with its last holder.
TEST_F(SoundCache, AHeldSoundOutlivesTheSweepOfTheNextLoad) {
  const std::string a = Wav("held.wav"), b = Wav("next.wav"), c = Wav("last.wav");
  auto held = LoadSound(a);  // the handle the caller keeps, whatever its spelling
  ASSERT_TRUE(held);
  // The temporary handle dies with the statement, so b is held only by the cache when c is loaded.
  ASSERT_TRUE(LoadSound(b));
  ASSERT_TRUE(LoadSound(c));  // sweeps b, never the held sound
  EXPECT_EQ(LoadedSounds->count(LowerAscii(a)), 1u);
  EXPECT_EQ(LoadedSounds->count(LowerAscii(b)), 0u);
  ALint size = 0;
  openal::alGetBufferi(held->buffer, AL_SIZE, &size);
  // 500 frames of 2 bytes. A deleted buffer could not report its size, and size would stay 0.
  EXPECT_EQ(size, 500 * 2);
  EXPECT_EQ(held->name, LowerAscii(a));
  const int64_t live = Object::LiveObjects();
  held = nullptr;
  // Dropping the handle destroys nothing at that moment; the cached sound goes with the next miss.
  EXPECT_EQ(Object::LiveObjects(), live) << "the cache still holds it";
  // b was swept earlier, so this is a miss again, and it now frees the released sound.
  ASSERT_TRUE(LoadSound(b));
  EXPECT_EQ(LoadedSounds->count(LowerAscii(a)), 0u);
}

TEST_F(SoundCache, FailuresWarnAndCacheNothing) {
  LogCapture log;
  const std::string missing = (dir_ / "Nope.WAV").string();
  EXPECT_EQ(LoadSound(missing), nullptr);
  // A file that does not decode: a 24-bit WAV and a truncated one.
  const std::string deep = WriteFile(dir_ / "deep.wav", MakeWav(24, 1, 8000, 10));
  auto cut = MakeWav(16, 1, 8000, 100);
  // Half of 244 bytes is 122, which keeps the 44-byte header whole and cuts into the samples.
  cut.resize(cut.size() / 2);
  const std::string half = WriteFile(dir_ / "half.wav", cut);
  auto ogg = MakeOgg(1, 22050, 5000);
  ogg.resize(ogg.size() - 10);
  const std::string cutOgg = WriteFile(dir_ / "cut.ogg", ogg);
  EXPECT_EQ(LoadSound(deep), nullptr);
  EXPECT_EQ(LoadSound(half), nullptr);
  EXPECT_EQ(LoadSound(cutOgg), nullptr);
  // A missing file is reported under the name given, with no loading line. A file that exists but
  // fails to decode gets a loading line first, and both lines use the lower-case key.
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "Warning: Failed to load sound \"" + missing + "\": Path not found.",
                           "Loading sound \"" + LowerAscii(deep) + "\"...",
                           "Warning: Failed to load sound \"" + LowerAscii(deep) + "\".",
                           "Loading sound \"" + LowerAscii(half) + "\"...",
                           "Warning: Failed to load sound \"" + LowerAscii(half) + "\".",
                           "Loading sound \"" + LowerAscii(cutOgg) + "\"...",
                           "Warning: Failed to load sound \"" + LowerAscii(cutOgg) + "\".",
                       }));
  EXPECT_TRUE(LoadedSounds->empty());
  // The next call for the same file tries again.
  EXPECT_EQ(LoadSound(deep), nullptr);
  // Two loading lines for one file show that a failure is not remembered.
  EXPECT_EQ(log.Count("Loading sound \"" + LowerAscii(deep) + "\"..."), 2);
}

TEST_F(SoundCache, OggSoundFillsItsBuffer) {
  Ref<TSound> s = LoadSound(WriteFile(dir_ / "tone.ogg", MakeOgg(2, 22050, 4410)));
  ASSERT_NE(s, nullptr);
  ALint size = 0;
  openal::alGetBufferi(s->buffer, AL_SIZE, &size);
  // 4410 stereo frames of 4 bytes make 17640.
  EXPECT_EQ(size, 4410 * 4);
  EXPECT_EQ(openal::alGetError(), AL_NO_ERROR);
}

TEST_F(SoundCache, LoadedSoundPlaysItsSamples) {
  // A big-endian file fills the buffer like its little-endian twin.
  for (bool rifx : {false, true}) {
    for (int channels : {1, 2}) {
      // Gives each combination its own file name (s1, s2, sx1, sx2), so no pass gets a sound
      // cached by an earlier one.
      auto file = WriteFile(dir_ / std::string(rifx ? "sx" : "s").append(std::to_string(channels)).append(".wav"),
                            MakeWav(16, channels, 22050, 700, rifx));
      Ref<TSound> s = LoadSound(file);
      ASSERT_NE(s, nullptr);
      ALint size = 0, freq = 0, chans = 0, bits = 0;
      openal::alGetBufferi(s->buffer, AL_SIZE, &size);
      openal::alGetBufferi(s->buffer, AL_FREQUENCY, &freq);
      openal::alGetBufferi(s->buffer, AL_CHANNELS, &chans);
      openal::alGetBufferi(s->buffer, AL_BITS, &bits);
      // 700 frames of 2 bytes per channel: 1400 for mono, 2800 for stereo, whichever byte order
      // the file had.
      EXPECT_EQ(size, 700 * 2 * channels);
      EXPECT_EQ(freq, 22050);
      EXPECT_EQ(chans, channels);
      EXPECT_EQ(bits, 16);
    }
  }
  // OpenAL keeps the first error until it is read, so one check here covers the calls of all four
  // passes.
  EXPECT_EQ(openal::alGetError(), AL_NO_ERROR);
}
