// The demo on the generated scene, end to end: what its window shows, how it
// answers the keyboard and the mouse, its options, and how it ends.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <sstream>
#include <thread>

#include "DemoSession.h"
#include "core/TempDir.h"

namespace {

constexpr int kW = 640, kH = 480;
const std::vector<std::string> kSize{"+screenres", "640x480"};

// The lower part of the picture, below the horizon of the start view.
constexpr Area kGround{0, kH / 2, kW, kH};

void ExpectCleanEnd(DemoSession& demo, int status) {
  EXPECT_EQ(status, 0) << demo.Err();
  EXPECT_EQ(Complaints(demo.Log()), std::vector<std::string>{}) << demo.Log();
  EXPECT_EQ(demo.Err().find("AL lib"), std::string::npos) << "the audio device is closed before the end\n"
                                                          << demo.Err();
  EXPECT_TRUE(std::filesystem::exists(demo.Dir() / "demo.cfg")) << "the settings are written at the end";
}

TEST(DemoAcceptance, ShowsSkyLitTerrainWaterAndStatsThenEndsOnEscape) {
  DemoSession demo;
  // Settings from the file come back at the end (sorted, normalised); those
  // of the command line never reach it.
  std::ofstream(demo.Dir() / "demo.cfg", std::ios::binary) << "  Motionblur = \"0\"  \r\n";
  ASSERT_TRUE(demo.Start(kSize));
  const Picture pic = demo.Frames(2);
  ASSERT_FALSE(pic.Empty());
  ASSERT_EQ(pic.width, kW);
  ASSERT_EQ(pic.height, kH);

  const AreaColour whole = Measure(pic, {0, 0, kW, kH});
  EXPECT_GT(whole.spread, 10) << "not one flat colour";
  EXPECT_GT(StatsTextPixels(pic), 100) << "the statistics in green at the top left";
  EXPECT_EQ(CountPixels(pic, {kW / 2, 0, kW, 40}, [](int r, int g, int b) { return g >= 180 && r <= 100 && b <= 100; }),
            0)
      << "and nowhere else along the top";

  // The sky above the horizon: bright, with at least as much blue as red.
  const AreaColour sky = Measure(pic, {0, 50, kW, kH / 4});
  EXPECT_GT(sky.luma, 120);
  EXPECT_GE(sky.b, sky.r);
  // It is the sky that shows, not the fog over it: the top rows (beside the
  // statistics) are far bluer than the scene's fog colour (196, 206, 216),
  // and the sky pales towards the horizon.
  const AreaColour zenith = Measure(pic, {200, 0, kW, 40});
  const AreaColour horizon = Measure(pic, {200, 160, kW, 200});
  EXPECT_GT(zenith.b - zenith.r, 45) << zenith.r << " " << zenith.g << " " << zenith.b;
  EXPECT_GT(horizon.luma, zenith.luma + 4) << zenith.luma << " " << horizon.luma;
  EXPECT_GT(horizon.b, zenith.b + 4) << zenith.b << " " << horizon.b;
  // Lit terrain below it: darker than the sky, not black, green or brown
  // rather than blue, and textured.
  const AreaColour ground = Measure(pic, {0, kH * 3 / 4, kW, kH});
  EXPECT_GT(ground.luma, 25);
  EXPECT_LT(ground.luma, sky.luma);
  EXPECT_GE(ground.g, ground.b);
  EXPECT_GT(ground.spread, 3);
  // The river to the right of the path: dark blue-grey pixels, which neither
  // the grass, the path nor the fogged hills have.
  EXPECT_GT(CountPixels(pic, {0, kH / 3, kW, kH},
                        [](int r, int g, int b) { return b > r + 20 && b >= g && r + g + b < 450; }),
            500);

  demo.Key("Escape");
  ExpectCleanEnd(demo, demo.End());
  EXPECT_EQ(ReadWholeFile(demo.Dir() / "demo.cfg"), "motionblur=\"0\"\r\n");
}

TEST(DemoAcceptance, ClosingTheWindowEndsLikeEscape) {
  DemoSession demo;
  ASSERT_TRUE(demo.Start(kSize));
  demo.CloseWindow();
  const int status = demo.End();
  ExpectCleanEnd(demo, status);
  EXPECT_EQ(ReadWholeFile(demo.Dir() / "demo.cfg"), "") << "no settings file before: an empty one after";
}

// Ctrl-C in the terminal that started the demo ends it like Escape: the
// settings are written, the audio device is closed, nothing is said on
// standard error.
TEST(DemoAcceptance, AnInterruptEndsLikeEscape) {
  DemoSession demo;
  ASSERT_TRUE(demo.Start(kSize));
  ASSERT_EQ(kill(demo.Pid(), SIGINT), 0);
  ExpectCleanEnd(demo, demo.End());
  EXPECT_EQ(demo.Err(), "");
}

namespace {
// A process as /proc shows it: its parent, and its start time (which tells
// it from a later process given the same number).
struct ProcEntry {
  pid_t pid = 0, parent = 0;
  unsigned long long start = 0;
  char state = 0;
  std::string name;
};

std::optional<ProcEntry> ReadProc(pid_t pid) {
  const std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  ProcEntry e;
  e.pid = pid;
  e.name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  rest >> e.state >> e.parent;
  for (int i = 5; i < 22 && rest >> field; ++i) {
  }
  rest >> e.start;
  return e;
}

// Every process below root now (its children, theirs, and so on).
std::vector<ProcEntry> Descendants(pid_t root) {
  std::vector<ProcEntry> all;
  for (const auto& d : std::filesystem::directory_iterator("/proc")) {
    const std::string n = d.path().filename().string();
    if (n.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto e = ReadProc(pid_t(std::stol(n)))) all.push_back(*e);
  }
  std::vector<ProcEntry> below;
  std::vector<pid_t> parents{root};
  while (!parents.empty()) {
    const pid_t p = parents.back();
    parents.pop_back();
    for (const ProcEntry& e : all)
      if (e.parent == p) {
        below.push_back(e);
        parents.push_back(e.pid);
      }
  }
  return below;
}

// Whether a process seen before still runs (a zombie has ended).
bool StillRuns(const ProcEntry& seen) {
  const auto now = ReadProc(seen.pid);
  return now && now->start == seen.start && now->state != 'Z';
}
}  // namespace

// The headless run of scripts/demo, ended the ways a user or a tool ends it:
// Ctrl-C in its terminal reaches the whole process group (the script, the
// demo and whatever else runs in the group), `timeout` sends SIGTERM to the
// script and then to its group, a closed terminal sends SIGHUP, and `kill`
// reaches the script alone. Each time the demo ends as on Escape, on an X
// server that outlives its window, and the script ends after it. SIGKILL,
// which the script cannot hear (`kill -9`, the OOM killer, `timeout -s KILL`
// or a CI runner, which send it to the whole group), ends the run all the
// same: sent to the script alone, the demo still ends as on Escape. Either
// way nothing of the run is left: no demo, no X server, no temporary folder.
struct HeadlessEnd {
  const char* name;
  int signal;
  bool wholeGroup;
  friend void PrintTo(const HeadlessEnd& how, std::ostream* os) { *os << how.name; }
};

class DemoHeadlessEnd : public testing::TestWithParam<HeadlessEnd> {};

TEST_P(DemoHeadlessEnd, EndsTheDemoCleanlyBeforeItsServer) {
  const HeadlessEnd how = GetParam();
  TempDir temp;
  const std::filesystem::path dir = temp.Path(), tmp = dir / "tmp";
  std::filesystem::create_directory(tmp);
  CopyDemoInto(dir, {"libnewton.so", "libJointLibrary.so"});
  CopyDemoContentInto(dir, {"assets", "data", "scenes"});
  const std::string script = std::string(DEMO_SCRIPTS_DIR) + "/headless";
  const std::vector<std::string> command{"bash", script, (dir / "demo").string(), "+screenres", "320x240"};
  std::vector<std::string> env = Environment({{"ALSOFT_DRIVERS", "null"}, {"TMPDIR", tmp.string()}});
  // What the script leaves behind when it dies comes to this process, as to
  // a session manager, so that what has ended is reaped and what has not
  // shows.
  struct Subreaper {
    Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
  } subreaper;
  // Its own process group, as a terminal's foreground job has, with the
  // signals' default actions whatever this process does with them.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  const std::string out = (dir / "stdout.txt").string(), err = (dir / "stderr.txt").string();
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  auto argv = CStrings(command);
  auto envp = CStrings(env);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ASSERT_EQ(rc, 0);

  // The window is open (and the renderer starting) once the log says so.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDemoStartTimeoutMs);
  bool up = false;
  while (!up && std::chrono::steady_clock::now() < deadline && waitpid(pid, nullptr, WNOHANG) == 0) {
    up = ReadWholeFile(dir / "demo.log").find("Initializing Renderer") != std::string::npos;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(up) << ReadWholeFile(err);
  // What runs for the run: the demo and its X server, wherever they hang.
  const std::vector<ProcEntry> run = Descendants(pid);
  auto named = [&](const std::string& name) {
    return std::count_if(run.begin(), run.end(), [&](const ProcEntry& e) { return e.name == name; });
  };
  EXPECT_EQ(named("demo"), 1);
  EXPECT_EQ(named("Xvfb"), 1);
  ASSERT_EQ(kill(how.wholeGroup ? -pid : pid, how.signal), 0);
  int status = -1;
  EXPECT_TRUE(WaitFor(pid, kDemoEndTimeoutMs, &status));
  const bool killed = how.signal == SIGKILL;
  EXPECT_EQ(status, killed ? -1 : 0) << ReadWholeFile(err);
  const auto gone = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDemoEndTimeoutMs);
  auto left = [&] {
    std::vector<std::string> names;
    for (const ProcEntry& e : run)
      if (StillRuns(e)) names.push_back(e.name);
    for (const auto& e : std::filesystem::directory_iterator(tmp)) names.push_back(e.path().string());
    return names;
  };
  while (!left().empty() && std::chrono::steady_clock::now() < gone)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(left(), std::vector<std::string>{}) << "left of the run";
  if (!(killed && how.wholeGroup)) {
    EXPECT_EQ(ReadWholeFile(err), "");
    EXPECT_TRUE(std::filesystem::exists(dir / "demo.cfg")) << "the settings are written at the end";
    EXPECT_EQ(Complaints(ReadWholeFile(dir / "demo.log")), std::vector<std::string>{});
  }
  for (const ProcEntry& e : run)
    if (!StillRuns(e)) waitpid(e.pid, nullptr, WNOHANG);
  // The script waited for the demo: nothing of the run is left in the group.
  EXPECT_NE(kill(-pid, 0), 0) << "the demo outlived the script";
  kill(-pid, SIGKILL);
  // Reaped after the kill (a child of ours, as a subreaper, that was just
  // killed may not have ended yet), not left as a zombie to the end.
  for (const ProcEntry& e : run)
    if (StillRuns(e) && kill(e.pid, SIGKILL) == 0) waitpid(e.pid, nullptr, 0);
  for (const ProcEntry& e : run) waitpid(e.pid, nullptr, WNOHANG);
}

INSTANTIATE_TEST_SUITE_P(Headless, DemoHeadlessEnd,
                         testing::Values(HeadlessEnd{"CtrlC", SIGINT, true}, HeadlessEnd{"Timeout", SIGTERM, true},
                                         HeadlessEnd{"HangUp", SIGHUP, true},
                                         HeadlessEnd{"KillScript", SIGTERM, false},
                                         HeadlessEnd{"KillScriptHard", SIGKILL, false},
                                         HeadlessEnd{"KillGroupHard", SIGKILL, true}),
                         [](const testing::TestParamInfo<HeadlessEnd>& info) { return info.param.name; });

// A full screen asked for on a display without a window manager, where
// nothing makes the window cover the screen: the frame has the window's
// size, so all of it shows (the sky at the top, the statistics in the top
// left corner).
TEST(DemoAcceptance, FullScreenWithoutAWindowManagerShowsTheWholeFrame) {
  DemoSession demo("1280x1024x24");
  ASSERT_TRUE(demo.Start({"+fullscreen", "1", "+screenres", "800x600"}));
  const Picture pic = demo.Frames(2);
  ASSERT_FALSE(pic.Empty());
  EXPECT_GT(StatsTextPixels(pic), 100) << "the statistics in green at the top left";
  const AreaColour sky = Measure(pic, {0, 50, pic.width, pic.height / 4});
  EXPECT_GT(sky.luma, 120);
  EXPECT_GE(sky.b, sky.r);
  const AreaColour ground = Measure(pic, {0, pic.height * 3 / 4, pic.width, pic.height});
  EXPECT_LT(ground.luma, sky.luma);
  demo.Key("Escape");
  ExpectCleanEnd(demo, demo.End());
}

TEST(DemoAcceptance, WalkingAndTurningMoveTheView) {
  DemoSession demo;
  ASSERT_TRUE(demo.Start(kSize));
  // The player settles on the ground in the first frames.
  demo.Frames(3);
  const Picture still1 = demo.NextFrame();
  const Picture still2 = demo.Frames(2);
  // Water, grass and dust move a little by themselves.
  const double idle = MeanDifference(still1, still2, kGround);

  // Hold W for two seconds (and at least two frames, so that a frame sees it
  // held however slow the frames are).
  demo.KeyDown("w");
  const auto held = std::chrono::steady_clock::now();
  demo.Frames(2);
  std::this_thread::sleep_until(held + std::chrono::seconds(2));
  demo.KeyUp("w");
  const auto released = std::chrono::steady_clock::now();
  const Picture walked = demo.Frames(3);
  const double walking = MeanDifference(still2, walked, kGround);
  EXPECT_GT(walking, std::max(6.0, 3 * idle)) << "idle " << idle;

  // The pointer turns the view: the hills along the horizon move. The
  // player slows down smoothly after W is let go; what moves by itself is
  // measured once it has come to rest.
  const Area horizon{0, kH / 4, kW, kH * 3 / 4};
  demo.Frames(2);
  std::this_thread::sleep_until(released + std::chrono::seconds(2));
  const Picture settled = demo.Frames(2);
  const Picture before = demo.Frames(2);
  const double idleHorizon = MeanDifference(settled, before, horizon);
  for (int i = 0; i < 3; ++i) {
    demo.MovePointer(60, 0);
    demo.NextFrame();
  }
  const Picture turned = demo.Frames(2);
  EXPECT_GT(MeanDifference(before, turned, horizon), std::max(6.0, 3 * idleHorizon)) << "idle " << idleHorizon;

  demo.Key("Escape");
  ExpectCleanEnd(demo, demo.End());
}

// The samples of a 16-bit PCM wave file from byte offset `from` of the file
// on, as the OpenAL wave writer leaves it (its sizes may not be final).
std::vector<int16_t> WaveSamples(const std::string& wave, size_t from) {
  std::vector<int16_t> samples;
  const size_t data = wave.find("data");
  if (data == std::string::npos) return samples;
  size_t start = std::max(data + 8, from);
  start += (start - (data + 8)) % 2;
  for (size_t i = start; i + 1 < wave.size(); i += 2)
    samples.push_back(int16_t(uint16_t(uint8_t(wave[i])) | uint16_t(uint8_t(wave[i + 1])) << 8));
  return samples;
}

int Peak(const std::vector<int16_t>& s, size_t from, size_t to) {
  int peak = 0;
  for (size_t i = from; i < std::min(to, s.size()); ++i) peak = std::max(peak, std::abs(int(s[i])));
  return peak;
}

TEST(DemoAcceptance, FlashlightLightsTheGroundAheadWithAClickAndPShowsPhysics) {
  DemoSession demo;
  // Without the scene's ambient sounds the click stands out in the mix.
  demo.SetScene(WithoutClass(BuiltScene(), "env_sound"));
  const std::string wave = (demo.Dir() / "mix.wav").string();
  std::ofstream(demo.Dir() / "alsoft.conf") << "[general]\nchannels = mono\nsample-type = int16\n"
                                               "frequency = 22050\n[wave]\nfile = "
                                            << wave << "\n";
  ASSERT_TRUE(demo.Start(kSize, {{"ALSOFT_DRIVERS", "wave"}, {"ALSOFT_CONF", (demo.Dir() / "alsoft.conf").string()}}));
  // Look down at the ground a few metres ahead.
  for (int i = 0; i < 4; ++i) {
    demo.MovePointer(0, 80);
    demo.NextFrame();
  }
  // Where the cone meets the path, below the middle of the view (the light
  // sits below the eye).
  const Area cone{kW / 4, kH * 5 / 8, kW * 3 / 4, kH};
  const Picture dark = demo.Frames(3);
  const double before = Measure(dark, cone).luma;
  const Picture dark2 = demo.Frames(1);
  const double idle = MeanDifference(dark, dark2, cone);

  struct stat st {};
  ASSERT_EQ(stat(wave.c_str(), &st), 0) << "the mix goes to the wave file";
  const size_t pressedAt = size_t(st.st_size);
  demo.Key("f");
  // In daylight the flashlight adds about a fifth to the path's brightness,
  // from the first frame that sees the key.
  const double brighter = before + std::max(5.0, 20 * idle);
  double brightest = 0;
  const Picture lit = demo.WaitForPicture([&](const Picture& p) {
    const double luma = Measure(p, cone).luma;
    brightest = std::max(brightest, luma);
    return luma > brighter;
  });
  EXPECT_FALSE(lit.Empty()) << "no brighter cone: " << brightest << " at most, " << brighter << " wanted; "
                            << before << " before the key, idle difference " << idle;

  // P held: the physics bodies are outlined over the scene, in green or
  // red lines (the frame-to-frame movement of grass and water is as large
  // as their share of the picture, so the colours are what tells).
  const Area below{0, 40, kW, kH};
  const Picture plain = demo.Frames(1);
  const int unmarked = GuidePixels(plain, below);
  demo.KeyDown("p");
  // The outlines come with the first frame that finds the key held, however
  // many frames the demo draws before it sees the key on a busy machine.
  const Picture physics =
      demo.WaitForPicture([&](const Picture& p) { return GuidePixels(p, below) > unmarked + 200; });
  demo.KeyUp("p");
  EXPECT_FALSE(physics.Empty()) << "no frame with the bodies outlined; outlined pixels without P: " << unmarked;

  demo.Key("Escape");
  ExpectCleanEnd(demo, demo.End());

  // The click: samples well above the quiet second before the key.
  const std::vector<int16_t> all = WaveSamples(ReadWholeFile(wave), 0);
  const std::vector<int16_t> after = WaveSamples(ReadWholeFile(wave), pressedAt);
  ASSERT_FALSE(after.empty());
  const size_t keyIndex = all.size() - after.size();
  const int quiet = Peak(all, keyIndex > 22050 ? keyIndex - 22050 : 0, keyIndex);
  const int click = Peak(after, 0, after.size());
  EXPECT_GT(click, 1000) << "quiet before: " << quiet;
  EXPECT_GT(click, 4 * quiet);
}

// Each option set runs some frames and ends on Escape without an error.
struct Variant {
  const char* name;
  std::vector<std::string> args;
};
// Names the case in test listings (instead of its bytes).
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

class DemoVariant : public ::testing::TestWithParam<Variant> {};

TEST_P(DemoVariant, RunsFramesAndEndsCleanly) {
  DemoSession demo;
  std::vector<std::string> args = kSize;
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  ASSERT_TRUE(demo.Start(args));
  // The first frame and one more (high-quality shadows take a minute a
  // frame on a loaded machine); the Escape is read by a third.
  EXPECT_FALSE(demo.NextFrame().Empty());
  demo.Key("Escape");
  ExpectCleanEnd(demo, demo.End());
}

INSTANTIATE_TEST_SUITE_P(
    Options, DemoVariant,
    ::testing::Values(Variant{"GodRays", {"+godrays", "1"}}, Variant{"AmbientOcclusion", {"+ambient_occlusion", "1"}},
                      Variant{"GodRaysAndAmbientOcclusion", {"+godrays", "1", "+ambient_occlusion", "1"}},
                      Variant{"MotionBlur", {"+motionblur", "1"}}, Variant{"ShadowsOff", {"+shadowquality", "0"}},
                      Variant{"ShadowsLow", {"+shadowquality", "1"}}, Variant{"ShadowsHigh", {"+shadowquality", "3"}},
                      Variant{"GrassShadows", {"+grassshadows", "1"}}),
    [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

// The scene's player start in the river, whose bed lies 5 metres below the
// water: the view is under water from the first frame.
TEST(DemoAcceptance, StartBelowTheWaterShowsTheUnderWaterLook) {
  DemoSession demo;
  std::string scene = BuiltScene();
  const std::string from = "position=-130,28.64,-150\n\trotation=0,-28.3,0\n\t\"classname\"=\"info_playerstart\"";
  const size_t at = scene.find(from);
  ASSERT_NE(at, std::string::npos) << "the generated scene's player start moved";
  scene.replace(at, from.size(), "position=32,10,158\n\trotation=0,0,0\n\t\"classname\"=\"info_playerstart\"");
  demo.SetScene(scene);
  ASSERT_TRUE(demo.Start(kSize));
  const Picture pic = demo.Frames(3);
  ASSERT_FALSE(pic.Empty());
  // No bright sky: the darkened water colour fogs everything from 0 to 40
  // metres: the water colour (46, 78, 84) times 0.45.
  const AreaColour top = Measure(pic, {0, 50, kW, kH / 4});
  EXPECT_NEAR(top.r, 46 * 0.45, 12);
  EXPECT_NEAR(top.g, 78 * 0.45, 12);
  EXPECT_NEAR(top.b, 84 * 0.45, 12);
  demo.Key("Escape");
  ExpectCleanEnd(demo, demo.End());
}

}  // namespace
