#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/FileSystem.h"

extern char** environ;

// Runs a copy of the built demo in a folder of its own, so that its log and
// settings file land there and not beside the test programs.
struct DemoRun {
  int status = -1;  // exit status; -1 when it did not end with one
  std::string out, err, log;
};

// The folder of the built programs (where the test programs run from).
inline std::filesystem::path BuiltProgramDir() { return std::filesystem::path(AppDir()); }

// Copies the demo (and the named files beside it, such as the physics
// library) into dir.
inline void CopyDemoInto(const std::filesystem::path& dir, const std::vector<std::string>& besides = {}) {
  namespace fs = std::filesystem;
  fs::copy_file(BuiltProgramDir() / "demo", dir / "demo", fs::copy_options::overwrite_existing);
  for (const std::string& name : besides)
    fs::copy_file(BuiltProgramDir() / name, dir / name, fs::copy_options::overwrite_existing);
}

// Copies the built program's content folders (such as assets, data, scenes)
// into dir whole. Copies, not links: the demo's asset scan does not follow a
// link out of its own folder.
inline void CopyDemoContentInto(const std::filesystem::path& dir, const std::vector<std::string>& folders) {
  namespace fs = std::filesystem;
  for (const std::string& name : folders)
    fs::copy(BuiltProgramDir() / name, dir / name, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// Runs dir/demo with args; env maps a variable to its value, or to nothing
// to remove it. Waits for its end however long it takes.
inline DemoRun RunDemoIn(const std::filesystem::path& dir, const std::vector<std::string>& args,
                         const std::map<std::string, std::optional<std::string>>& env) {
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string var = *e;
    if (!env.count(var.substr(0, var.find('=')))) vars.push_back(var);
  }
  for (const auto& [name, value] : env)
    if (value) vars.push_back(name + "=" + *value);
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  const std::string exe = (dir / "demo").string();
  std::vector<std::string> argvs{exe};
  argvs.insert(argvs.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvs) argv.push_back(a.data());
  argv.push_back(nullptr);

  const std::string out = (dir / "stdout.txt").string(), err = (dir / "stderr.txt").string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  DemoRun run;
  const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return run;
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  run.out = read(out);
  run.err = read(err);
  run.log = read(dir / "demo.log");
  return run;
}
