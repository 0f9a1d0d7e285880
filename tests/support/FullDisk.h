#pragma once
// Writers run on a file system with no room for what they write: a child
// process, in a mount namespace of its own, mounts a 4 KB tmpfs and runs them
// there, and tells the test what each did and what stayed under the name.
// Only root may do so (and a container may refuse it): the test skips then.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/TempDir.h"

// A writer asked to write a file (larger than the disk holds) at a path; true
// when it says it wrote it. It may say otherwise by raising.
struct TFullDiskWay {
  std::string name;
  std::function<bool(const std::string& path)> write;
  // Opens the name as a stream for writing, which empties an old file as it
  // opens (as any file opened for writing is): a failure may leave nothing
  // there. Every other writer must leave the old file as it was.
  bool emptiesOldFile = false;
};

namespace fulldisk {
// The names in a folder but "." and "..", sorted.
inline std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What stands at path: "nothing", "the old file" (the bytes old) or how many
// bytes of something else.
inline std::string AtName(const std::string& path, const std::string& old) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "nothing";
  const std::string bytes = TempDir::Read(path);
  return !old.empty() && bytes == old ? "the old file" : "a file of " + std::to_string(bytes.size()) + " bytes";
}

// In the child: runs every way at a new name and over an old file, each on
// an empty disk, one report line each ("reported|what is at the name|other
// names left").
inline std::string RunWays(const std::string& disk, const std::vector<TFullDiskWay>& ways) {
  std::ostringstream report;
  const std::string old = "old bytes";
  for (const TFullDiskWay& way : ways) {
    for (const bool over : {false, true}) {
      const std::string path = disk + "/" + "out.file";
      if (over) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        const bool made = fd >= 0 && ::write(fd, old.data(), old.size()) == ssize_t(old.size());
        if (fd >= 0) ::close(fd);
        if (!made) return "skip: the old file could not be made on the small disk";
      }
      bool said = true;
      try {
        said = way.write(path);
      } catch (const std::exception&) {
        said = false;
      }
      std::string others;
      for (const std::string& n : Names(disk))
        if (n != "out.file") others += (others.empty() ? "" : " ") + n;
      report << way.name << (over ? ", over an old file" : ", a new file") << "|" << (said ? "success" : "failure")
             << "|" << AtName(path, over ? old : "") << "|" << others << "\n";
      for (const std::string& n : Names(disk)) ::unlink((disk + "/" + n).c_str());
    }
  }
  return report.str();
}

// Whether the way a report row names (its name, then ", a new file" or ",
// over an old file") may empty an old file.
inline bool EmptiesOldFile(const std::vector<TFullDiskWay>& ways, const std::string& row) {
  for (const TFullDiskWay& way : ways)
    if (row.rfind(way.name + ", ", 0) == 0) return way.emptiesOldFile;
  return false;
}
}  // namespace fulldisk

// Runs every way on a full disk: each says it failed, leaves no cut file
// under the name (nothing, or the old file as it was) and nothing beside it.
inline void ExpectWritesOnAFullDiskFailWhole(const std::vector<TFullDiskWay>& ways) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may mount a small file system";
  TempDir dir;
  const std::string disk = dir / "disk";
  ASSERT_EQ(::mkdir(disk.c_str(), 0755), 0);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(out[0]);
    std::string report;
    if (::unshare(CLONE_NEWNS) != 0) report = std::string("skip: unshare refused: ") + std::strerror(errno);
    else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=4k,mode=0755") != 0)
      report = std::string("skip: mount refused: ") + std::strerror(errno);
    else report = fulldisk::RunWays(disk, ways);
    for (size_t done = 0; done < report.size();) {
      const ssize_t n = ::write(out[1], report.data() + done, report.size() - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    std::_Exit(0);
  }
  ::close(out[1]);
  std::string report;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    report.append(buf, size_t(n));
  }
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with status " << status;
  if (report.rfind("skip: ", 0) == 0) GTEST_SKIP() << report.substr(6);
  std::istringstream lines(report);
  size_t rows = 0;
  for (std::string line; std::getline(lines, line); ++rows) {
    std::vector<std::string> parts;
    std::istringstream fields(line);
    for (std::string f; std::getline(fields, f, '|');) parts.push_back(f);
    parts.resize(4);
    SCOPED_TRACE(parts[0]);
    EXPECT_EQ(parts[1], "failure");
    EXPECT_TRUE(parts[2] == "nothing" || parts[2] == "the old file") << "left under the name: " << parts[2];
    if (parts[0].find(", over an old file") != std::string::npos && !fulldisk::EmptiesOldFile(ways, parts[0])) {
      EXPECT_EQ(parts[2], "the old file") << "a failed write lost the file that stood there";
    }
    EXPECT_EQ(parts[3], "") << "left beside it";
  }
  EXPECT_EQ(rows, ways.size() * 2);
}
