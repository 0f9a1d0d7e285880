// Every test program writes its files (test folders, copies of the demo, what
// the programs it starts write to their temporary folder) into one folder
// of its own under the system's temporary folder, and nothing stays behind
// once it has ended, whether its tests passed or failed, it exited, aborted
// on a failed assertion, was stopped by a sanitizer or killed outright.
//
// TMPDIR points at that folder from before the first test on, so
// std::filesystem::temp_directory_path, mkdtemp patterns made from it and
// the programs a test starts all land in it. The program removes it at its
// exit; a small watcher process removes it when the program ends in a way
// that runs no exit handler (abort, _exit, SIGKILL).
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "support/ScratchFolder.h"

namespace {

std::string& ScratchPath() {
  static std::string* path = new std::string;  // never destroyed: read by the exit handler
  return *path;
}
pid_t scratchOwner = -1;

void RemoveScratchAtExit() {
  // A forked child (a death test) ends through its own exit path: the
  // folder is its parent's.
  if (getpid() != scratchOwner || ScratchPath().empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(ScratchPath(), ec);
}

// Starts a process that outlives this one only to remove the folder: a
// shell that reads a pipe whose writing end only this program holds
// (close-on-exec, so the programs it starts do not keep it) until its end,
// which comes however the program ends, then removes the folder.
// - Spawned, not forked, so that it shares no memory with the program (a
//   fork would make each page the program writes afterwards a copy).
// - Started in the background by a shell that ends at once, so that it is
//   nobody's child: ctest, at a test's timeout, kills the test program's
//   descendants too.
// - In a session of its own, so that Ctrl-C to the test's process group
//   does not stop it before it has swept.
// - Its output goes nowhere: whoever reads the test program's output
//   (ctest) would wait for it.
void StartWatcher(const std::string& dir) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[0], 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  const char* argv[] = {"sh", "-c", "(cat >/dev/null; rm -rf -- \"$1\") <&3 3<&- &", "sh", dir.c_str(), nullptr};
  const char* envp[] = {"PATH=/usr/bin:/bin", nullptr};
  pid_t shell = -1;
  if (posix_spawn(&shell, "/bin/sh", &fa, &attr, const_cast<char* const*>(argv), const_cast<char* const*>(envp)) ==
      0) {
    while (waitpid(shell, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(fds[0]);
  // fds[1] stays open for the program's whole life.
}

// Before every other initialisation of the program, so that nothing reads
// the temporary folder's name before it is set.
__attribute__((constructor(200))) void MakeScratchFolder() {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return;
  // Its name in lower case: the engine stores asset paths lower-cased, and
  // tests compare them with the paths they gave.
  std::string folder;
  std::random_device random;
  for (int tries = 0; tries < 100 && folder.empty(); ++tries) {
    std::string name = "engine-tests.";
    for (int i = 0; i < 8; ++i) name += "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36];
    const std::string path = (base / name).string();
    if (mkdir(path.c_str(), 0700) == 0) folder = path;
    else if (errno != EEXIST) break;
  }
  if (folder.empty()) {
    std::perror(("engine tests: no folder in " + base.string() + "; temporary files go there").c_str());
    return;
  }
  // Others may pass through it, as through the system's temporary folder
  // (tests that drop root's privileges reach their files), but not list it.
  chmod(folder.c_str(), 0711);
  ScratchPath() = folder;
  scratchOwner = getpid();
  StartWatcher(folder);
  std::atexit(RemoveScratchAtExit);
  setenv("TMPDIR", folder.c_str(), 1);
}

}  // namespace

const std::string& ScratchFolder() { return ScratchPath(); }
