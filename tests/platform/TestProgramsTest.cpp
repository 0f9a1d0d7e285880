// Test programs leave no file behind in the temporary folder, whether their
// tests pass or fail and however they end (support/ScratchFolder.h).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

// Started again as a child with ENGINE_TEST_END set, this program writes a
// file into its temporary folder, prints that folder, and ends the asked way
// before any test runs.
bool EndAsAskedWhenAChild() {
  const char* how = std::getenv("ENGINE_TEST_END");
  if (!how) return false;
  const fs::path dir = fs::temp_directory_path() / "written";
  fs::create_directories(dir);
  std::ofstream(dir / "file.txt") << "left?";
  std::printf("%s\n", fs::temp_directory_path().c_str());
  std::fflush(stdout);
  const std::string way = how;
  // An abort must not leave a core file either.
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  if (way == "exits") std::exit(0);
  if (way == "fails") std::exit(1);
  if (way == "aborts") std::abort();     // a failed assertion
  if (way == "exits at once") _exit(1);  // how a sanitizer ends a program
  if (way == "is killed") raise(SIGKILL);
  std::exit(2);
}
[[maybe_unused]] const bool kEndedAsAsked = EndAsAskedWhenAChild();

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    found.push_back(it->path().string());
  return found;
}

}  // namespace

TEST(TestPrograms, LeaveNoTemporaryFileHoweverTheyEnd) {
  ASSERT_FALSE(ScratchFolder().empty());
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  for (const char* how : {"exits", "fails", "aborts", "exits at once", "is killed"}) {
    SCOPED_TRACE(how);
    // The child's system temporary folder: the test's own.
    const fs::path base = fs::path(ScratchFolder()) / "ended" / how;
    fs::create_directories(base);
    const std::string out = (fs::path(ScratchFolder()) / "said.txt").string();
    const pid_t pid = Spawn({self}, Environment({{"TMPDIR", base.string()}, {"ENGINE_TEST_END", how}}), out);
    ASSERT_GT(pid, 0);
    // Deadlines only stop a hung child: a sanitized program on a loaded
    // machine takes its time.
    ASSERT_TRUE(WaitFor(pid, 300000));
    std::string said = ReadWholeFile(out);
    while (!said.empty() && said.back() == '\n') said.pop_back();
    EXPECT_EQ(said.rfind((base / "engine-tests.").string(), 0), 0u) << "its temporary folder: " << said;
    // Once the program has ended a watcher removes what it left; wait for
    // that event, not for a time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!Entries(base).empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Entries(base), std::vector<std::string>{});
  }
}
