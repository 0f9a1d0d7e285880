/*
 * Turns a scenes folder and a set of saved indices into a command line, then runs it as a child
 * process. The level list comes first, because its size bounds the saved level index and its order
 * gives that index its meaning. The same list must then go to DemoArguments, which turns the
 * indices back into names. RunProgram takes the finished vector and blocks its caller until the
 * child ends.
 */
#include "LauncherCore.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "AppSettings.h"

extern char** environ;

const std::vector<std::string> kLauncherResolutions = {"640x480",   "800x600",   "1024x768",
                                                       "1152x864",  "1280x1024", "1600x1200"};
const std::vector<std::string> kLauncherShadowNames = {"Wylaczone", "Niska", "Srednia", "Wysoka"};

std::vector<std::string> ListLevels(const std::string& scenesDir) {
  namespace fs = std::filesystem;
  std::vector<std::string> levels;
  std::error_code ec;
  fs::directory_iterator it(scenesDir, ec), end;
  // An error opening the folder or stepping through it ends the loop without throwing, and the
  // names found so far are still returned.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (it->is_directory(fec)) continue;
    const std::string name = it->path().filename().string();
    const size_t dot = name.find_last_of('.');
    // A name with no dot, or with its only dot in front such as ".qmp", has no stem to list.
    if (dot == std::string::npos || dot == 0) continue;
    if (LowerAscii(name.substr(dot + 1)) != "qmp" || LowerAscii(name) == "default.qmp") continue;
    // Only the last extension goes: "a.b.QMP" is listed as "a.b".
    levels.push_back(name.substr(0, dot));
  }
  std::sort(levels.begin(), levels.end());
  return levels;
}

int ClampIndex(int index, int count) {
  // This must come before the clamp, since std::clamp is undefined when its upper bound, here
  // count - 1, is below its lower one.
  if (count <= 0) return -1;
  return std::clamp(index, 0, count - 1);
}

TLauncherChoices LoadChoices(int levelCount) {
  TLauncherChoices c;
  c.level = ClampIndex(SettingInt(GetApp("gadget0", "0")), levelCount);
  c.resolution = ClampIndex(SettingInt(GetApp("gadget1", "1")), int(kLauncherResolutions.size()));
  c.shadow = ClampIndex(SettingInt(GetApp("gadget2", "1")), int(kLauncherShadowNames.size()));
  c.fullscreen = SettingInt(GetApp("gadget3", "0")) != 0;
  c.godrays = SettingInt(GetApp("gadget4", "0")) != 0;
  c.motionblur = SettingInt(GetApp("gadget5", "0")) != 0;
  c.ambientOcclusion = SettingInt(GetApp("gadget6", "0")) != 0;
  return c;
}

void StoreChoices(const TLauncherChoices& c) {
  // With no level selected this stores -1, which LoadChoices turns into 0 once there are levels to
  // pick from.
  SetApp("gadget0", std::to_string(c.level));
  SetApp("gadget1", std::to_string(c.resolution));
  SetApp("gadget2", std::to_string(c.shadow));
  SetApp("gadget3", c.fullscreen ? "1" : "0");
  SetApp("gadget4", c.godrays ? "1" : "0");
  SetApp("gadget5", c.motionblur ? "1" : "0");
  SetApp("gadget6", c.ambientOcclusion ? "1" : "0");
}

std::vector<std::string> DemoArguments(const std::string& demoPath,
                                       const std::vector<std::string>& levels,
                                       const TLauncherChoices& c) {
  // An index outside the list gives an empty string, so "+screenres" still has a value after it
  // and the later pairs stay aligned.
  auto pick = [](const std::vector<std::string>& items, int index) {
    return index >= 0 && size_t(index) < items.size() ? items[size_t(index)] : std::string();
  };
  std::vector<std::string> argv{demoPath};
  if (const std::string level = pick(levels, c.level); !level.empty()) {
    argv.push_back("+map");
    // The level in the demo's own path form; the engine's file layer reads
    // either separator, and the demo does not act on this key anyway.
    argv.push_back("scenes\\" + level + ".qmp");
  }
  const auto flag = [](bool on) { return std::string(on ? "1" : "0"); };
  const std::vector<std::string> rest = {
      "+screenres",     pick(kLauncherResolutions, c.resolution),
      "+shadowquality", std::to_string(ClampIndex(c.shadow, int(kLauncherShadowNames.size()))),
      "+fullscreen",    flag(c.fullscreen),
      "+godrays",       flag(c.godrays),
      "+motionblur",    flag(c.motionblur),
      "+ambient_occlusion", flag(c.ambientOcclusion)};
  argv.insert(argv.end(), rest.begin(), rest.end());
  return argv;
}

TRunResult RunProgram(const std::vector<std::string>& args) {
  TRunResult result;
  if (args.empty() || args[0].empty()) {
    result.error = "no program to start";
    return result;
  }
  std::vector<char*> argv;
  // The pointers borrow the strings in args, which must stay unchanged until the spawn returns.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The child starts with default signal handling and no blocked signals,
  // whatever the toolkit set up in this process.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  // The two signal sets take effect only with these flags.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  // posix_spawn returns its error number directly, so err is read here and not errno.
  const int err = posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (err != 0) {
    result.error = "Could not start " + args[0] + ": " + std::strerror(err);
    return result;
  }
  result.started = true;

  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  // A child that exits with 3 gives 3; one killed by a signal leaves -1, with started still true.
  if (r == pid && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}
