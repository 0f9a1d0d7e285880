#pragma once
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>

// Files that are not plain files, made where a test wants them.

// A character device node with the numbers of /dev/null (so that a test
// that goes wrong harms nothing but its own folder); false where this
// process may not make one.
inline bool MakeNullDevice(const std::string& path) {
  struct stat null {};
  return ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
         ::mknod(path.c_str(), S_IFCHR | 0666, null.st_rdev) == 0;
}

// A link at path to target owned by uid; false where this process may not
// give a link to another user (only root may).
inline bool MakeLinkOwnedBy(const std::string& target, const std::string& path, uid_t uid) {
  return ::symlink(target.c_str(), path.c_str()) == 0 && ::lchown(path.c_str(), uid, gid_t(-1)) == 0;
}

// A Unix socket bound at path, closed again: its entry stays.
inline bool MakeSocketFile(const std::string& path) {
  sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return bound;
}

// What stands at a path, not following a last link: its type, identity and
// device numbers; equal before and after shows that nothing replaced it.
struct TEntryStamp {
  mode_t mode = 0;
  ino_t inode = 0;
  dev_t rdev = 0;
  bool operator==(const TEntryStamp&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const TEntryStamp& s) {
    return out << "mode " << std::oct << s.mode << std::dec << ", inode " << s.inode << ", device " << s.rdev;
  }
};
inline TEntryStamp EntryStamp(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {st.st_mode, st.st_ino, st.st_rdev};
}
