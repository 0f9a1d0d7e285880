#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

// A chain of 24 nested folders of 200 characters each below a folder: its
// full path is longer than PATH_MAX, so it is made and removed one folder at
// a time, through descriptors. Links in it can resolve past PATH_MAX while
// their own path stays short enough to open.
class LongFolderChain {
public:
  static constexpr int kDepth = 24;
  static constexpr int kLinkLevel = kDepth / 2;

  explicit LongFolderChain(std::string folder) : folder_(std::move(folder)) {
    int dir = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int i = 1; i <= kDepth && dir >= 0; ++i) {
      const std::string name = Level(i);
      ::mkdirat(dir, name.c_str(), 0777);
      const int next = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      ::close(dir);
      dir = next;
    }
    made_ = dir >= 0;
    if (dir >= 0) ::close(dir);
  }
  ~LongFolderChain() {
    const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    RemoveTree(dir, Level(1));
    ::close(dir);
  }
  LongFolderChain(const LongFolderChain&) = delete;
  LongFolderChain& operator=(const LongFolderChain&) = delete;

  bool Made() const { return made_; }

  // The name of level i (from 1).
  static std::string Level(int i) { return "level" + std::to_string(100 + i) + std::string(192, 'x'); }
  // Levels from to to, "/" separated.
  static std::string Down(int from, int to) {
    std::string out;
    for (int i = from; i <= to; ++i) {
      if (!out.empty()) out += '/';
      out += Level(i);
    }
    return out;
  }
  // Writes a file named name at the bottom of the chain; its path relative to
  // the folder ("" when it could not be written).
  std::string WriteAtBottom(const std::string& name, const std::string& bytes) const {
    int dir = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int i = 1; i <= kDepth && dir >= 0; ++i) {
      const int next = ::openat(dir, Level(i).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      ::close(dir);
      dir = next;
    }
    if (dir < 0) return "";
    const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::close(dir);
    const bool ok = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    if (fd >= 0) ::close(fd);
    return ok ? Down(1, kDepth) + "/" + name : std::string();
  }
  // Makes a link named name half way down whose target walks to the bottom
  // of the chain, back up to the folder, levelsOut levels further up, then
  // down rest. Returns the link's path relative to the folder ("" when it
  // could not be made).
  std::string Link(const std::string& name, int levelsOut, const std::string& rest) const {
    std::string target = Down(kLinkLevel + 1, kDepth) + "/";
    for (int i = 0; i < kDepth + levelsOut; ++i) target += "../";
    target += rest;
    const std::string at = Down(1, kLinkLevel);
    const int dir = ::open((folder_ + "/" + at).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const bool ok = dir >= 0 && ::symlinkat(target.c_str(), dir, name.c_str()) == 0;
    if (dir >= 0) ::close(dir);
    return ok ? at + "/" + name : std::string();
  }

private:
  static void RemoveTree(int parent, const std::string& name) {
    struct stat st;
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
      ::unlinkat(parent, name.c_str(), 0);
      return;
    }
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    const int listing = ::dup(fd);
    if (DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr) {
      std::vector<std::string> names;
      while (dirent* e = ::readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
      ::closedir(d);
      for (const std::string& n : names) RemoveTree(fd, n);
    }
    ::close(fd);
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
  }

  std::string folder_;
  bool made_ = false;
};
