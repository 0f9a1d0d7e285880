#pragma once
// Programs started by tests: spawned with a chosen environment and output
// files, and waited for with a deadline that only stops a hung child.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

inline std::string ReadWholeFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The environment of this process with some variables replaced (or added).
inline std::vector<std::string> Environment(const std::vector<std::pair<std::string, std::string>>& set) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& [name, value] : set) replaced |= entry.rfind(name + "=", 0) == 0;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [name, value] : set) env.push_back(name + "=" + value);
  return env;
}

inline std::vector<char*> CStrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Where a child's standard output or error goes: a file by name (created or
// emptied), or a descriptor of ours that the child gets as its own.
struct ChildOutput {
  std::string path = "/dev/null";
  int fd = -1;
  ChildOutput(const char* p) : path(p) {}
  ChildOutput(std::string p) : path(std::move(p)) {}
  explicit ChildOutput(int descriptor) : fd(descriptor) {}
};

// Starts a program (searched on PATH) with its output going to files; other
// descriptors without close-on-exec are inherited. -1 on failure, with errno
// set to the reason.
inline pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const ChildOutput& out = "/dev/null", const ChildOutput& err = "/dev/null") {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  int target = 1;
  for (const ChildOutput* o : {&out, &err}) {
    if (o->fd >= 0) posix_spawn_file_actions_adddup2(&fa, o->fd, target);
    else posix_spawn_file_actions_addopen(&fa, target, o->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ++target;
  }
  auto argv = CStrings(args);
  auto envp = CStrings(env);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  return pid;
}

// Waits for a child to end; a child still running after timeoutMs is killed
// and the wait fails. status gets the exit code, or -1 when it did not exit.
inline bool WaitFor(pid_t pid, int timeoutMs, int* status = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int raw = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &raw, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &raw, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (status) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return true;
}
