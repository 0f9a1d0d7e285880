#include "AppSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/AppLog.h"
#include "core/FileSystem.h"
#include "core/Text.h"

namespace {

// The settings file that LoadSettings refused for its size: it is not
// written over either, so the user's file survives as it is.
std::string& RefusedFile() {
  static std::string path;
  return path;
}

bool IsSpace(char c) { return static_cast<unsigned char>(c) <= 32; }

void SaveAtExit() { SaveSettings(); }

enum class FileRead { Missing, TooLarge, Read };

// The bytes of a regular file of at most kMaxSettingsFileBytes; Missing when
// it is missing, unreadable or not a plain file, or reached through a link
// that another user owns. What stands at the path is looked at before it is
// opened: a device can act on being opened, and the start would open it
// every time; what is opened is the very file looked at (without blocking,
// so nothing swapped in can stall the start).
FileRead ReadRegularFile(const std::string& path, std::string& data) {
  data.clear();
  const int fd = OpenOwnFile(path, O_RDONLY, false);
  if (fd < 0) return FileRead::Missing;
  FileRead result = FileRead::Missing;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    result = st.st_size > off_t(kMaxSettingsFileBytes) ? FileRead::TooLarge : FileRead::Read;
    char buf[4096];
    while (result == FileRead::Read) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      data.append(buf, size_t(n));
      // The file may grow while it is read.
      if (data.size() > kMaxSettingsFileBytes) result = FileRead::TooLarge;
    }
  }
  ::close(fd);
  if (result != FileRead::Read) data.clear();
  return result;
}

// Whether something other than a regular file stands at path, or at the end
// of its link: a device, FIFO, socket or folder, which a save leaves alone.
bool IsSpecialFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// Writes bytes at offset 0 of fd; false when a write fails.
bool WriteFromStart(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Writes text in place over the existing regular file at path (a link
// followed only when the running user owns it), so its owner and
// permissions stay, where its folder takes no new file (the replace needs
// one beside it); false when that is not so, it cannot be opened for reading
// and writing or a write fails. Nothing else is opened: a device can act on
// being opened. A write that fails half-way (a full disk) must not leave a
// cut-off file with every old setting gone: the space is reserved first, and
// the old bytes, kept aside, are written back when a step fails all the same.
bool WriteInPlace(const std::string& path, const std::string& text) {
  const TOwnPlace place = FindOwnPlace(path);
  if (place.what != TOwnPath::File || ::faccessat(place.dir, ".", W_OK | X_OK, AT_EACCESS) == 0) return false;
  const int fd = OpenOwnPlace(place, O_RDWR);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && st.st_size <= off_t(kMaxSettingsFileBytes);
  std::string old;
  if (ok) {
    old.resize(size_t(st.st_size));
    size_t got = 0;
    while (ok && got < old.size()) {
      const ssize_t n = ::pread(fd, old.data() + got, old.size() - got, off_t(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ok = false;
      else got += size_t(n);
    }
  }
  // Where the file system cannot reserve, the restore below still holds.
  if (ok && !text.empty() && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(text.size())) != 0)
    ok = errno == EOPNOTSUPP || errno == ENOSYS;
  if (ok) {
    ok = WriteFromStart(fd, text) && ::ftruncate(fd, off_t(text.size())) == 0 && ::fsync(fd) == 0;
    // The old bytes go back over blocks the file already had.
    if (!ok && WriteFromStart(fd, old) && ::ftruncate(fd, off_t(old.size())) == 0) ::fsync(fd);
  }
  ok = ::close(fd) == 0 && ok;
  return ok;
}

// Calls store(key, value) for every line of a settings file's bytes that is
// a setting: a line ends at LF, NUL or the end, CR bytes are dropped, and a
// line that does not split into exactly two parts at "=" is skipped.
template <class Store>
void ReadSettingLines(const std::string& data, Store store) {
  size_t start = 0;
  while (start < data.size()) {
    size_t end = start;
    while (end < data.size() && data[end] != '\n' && data[end] != '\0') ++end;
    std::string line;
    line.reserve(end - start);
    for (size_t i = start; i < end; ++i)
      if (data[i] != '\r') line += data[i];
    start = end + 1;

    const size_t eq = line.find('=');
    if (eq == std::string::npos || line.find('=', eq + 1) != std::string::npos) continue;
    std::string value;
    for (char c : TrimBlank(line.substr(eq + 1)))
      if (c != '"') value += c;
    store(LowerAscii(TrimBlank(line.substr(0, eq))), value);
  }
}

// The line a setting is saved as.
std::string SettingLine(const std::string& key, const std::string& value) {
  std::string line;
  line.reserve(key.size() + value.size() + 5);
  line.append(key).append("=\"").append(value).append("\"\r\n");
  return line;
}

// Whether the saved line of a setting reads back as that one setting and
// nothing else: a line end, NUL, quote or "=" in it, blanks at the ends of
// the key or upper case in it would make the next start read another key,
// another value or none.
bool ReadsBack(const std::string& key, const std::string& value) {
  int settings = 0;
  bool same = false;
  ReadSettingLines(SettingLine(key, value), [&](const std::string& k, const std::string& v) {
    ++settings;
    same = k == key && v == value;
  });
  return settings == 1 && same;
}

// A key as a log line may show it: control bytes as \xNN, so that a key
// cannot break the line or forge another.
std::string Shown(const std::string& key) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string shown;
  for (const char c : key) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) shown.append("\\x").append(1, kHex[b >> 4]).append(1, kHex[b & 15]);
    else shown += c;
  }
  return shown;
}

}  // namespace

TMap<std::string>& AppSettings() {
  static TMap<std::string> map;
  return map;
}

TMap<std::string>& CommandLineSettings() {
  static TMap<std::string> map;
  return map;
}

void ResetAppSettings() {
  AppSettings().clear();
  CommandLineSettings().clear();
  RefusedFile().clear();
}

void InitAppSettings(int argc, const char* const* argv) {
  static bool done = false;
  if (done) return;
  done = true;
  ResetAppSettings();
  std::atexit(SaveAtExit);
  LoadSettings();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  ParseAppArgs(args);
}

std::string SettingsFileFor(const std::string& exePath) {
  std::string path = StripExt(exePath);
  if (path.size() >= 6 && LowerAscii(path.substr(path.size() - 6)) == ".debug")
    path.erase(path.size() - 6);
  return path + ".cfg";
}

std::string SettingsFile() {
  // Fixed at the first call, the start-up's load: once the running
  // executable has been replaced or deleted (an update), its path reads
  // "demo (deleted)", and the save at the end would go to another file.
  // Never destroyed: the save at exit runs after the destructors of what
  // was made after it was registered.
  static const std::string& path = *new std::string([] {
    const std::string exe = AppFile();
    return exe.empty() ? std::string() : SettingsFileFor(exe);
  }());
  return path;
}

void LoadSettings(const std::string& path) {
  RefusedFile().clear();
  if (path.empty()) return;
  std::string data;
  if (ReadRegularFile(path, data) == FileRead::TooLarge) {
    RefusedFile() = path;
    AppLog("Settings file \"" + path + "\" is larger than " + std::to_string(kMaxSettingsFileBytes >> 20) +
               " MB; it is neither read nor written.",
           APPLOG_WARNING);
    return;
  }

  ReadSettingLines(data, [](const std::string& key, const std::string& value) { AppSettings()[key] = value; });
}

bool SaveSettings(const std::string& path) {
  if (path.empty() || path == RefusedFile()) return false;
  std::string text;
  for (const auto& [key, value] : AppSettings()) {
    if (ReadsBack(key, value)) {
      text += SettingLine(key, value);
      continue;
    }
    AppLog("Setting \"" + Shown(key) + "\" is not saved: the settings file cannot hold its key or value.",
           APPLOG_WARNING);
  }
  TOwnPath why = TOwnPath::Failed;
  if (ReplaceFile(path, text.data(), text.size(), &why)) return true;
  if (why == TOwnPath::ForeignLink) {
    AppLog("Settings file \"" + path + "\" is a link that another user owns; the settings are not saved through it.",
           APPLOG_WARNING);
    return false;
  }
  if (why == TOwnPath::ForeignFile) {
    AppLog("Settings file \"" + path + "\" is a file that another user owns; the settings are not saved to it.",
           APPLOG_WARNING);
    return false;
  }
  if (why == TOwnPath::NotRegular || IsSpecialFile(path)) {
    AppLog("Settings file \"" + path + "\" is not a regular file; the settings are not saved to it.", APPLOG_WARNING);
    return false;
  }
  // A writable file in a folder that takes no new file (no temporary file
  // can be made beside it) is still the user's to keep up to date.
  if (WriteInPlace(path, text)) return true;
  AppLog("Failed to save settings file \"" + path + "\".", APPLOG_WARNING);
  return false;
}

void ParseAppArgs(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.empty()) continue;
    const char indicator = arg[0];
    const std::string key = LowerAscii(arg.substr(1));
    std::string value;
    if (indicator == '+') {
      if (++i >= args.size()) return;
      value = args[i];
    } else if (indicator == '-') {
      value = "1";
    } else {
      continue;
    }
    CommandLineSettings()[key] = value;
  }
}

std::string AppSetting(const std::string& key, const std::string& defaultValue) {
  if (key.empty()) return {};
  const std::string k = LowerAscii(key);
  std::string value;
  if (auto it = CommandLineSettings().find(k); it != CommandLineSettings().end()) value = it->second;
  if (value.empty())
    if (auto it = AppSettings().find(k); it != AppSettings().end()) value = it->second;
  return value.empty() ? defaultValue : value;
}

std::string GetApp(const std::string& key, const std::string& defaultValue) {
  return AppSetting(key, defaultValue);
}

void SetApp(const std::string& key, const std::string& value) {
  AppSettings()[LowerAscii(key)] = value;
}

void SetAppSetting(const std::string& key, const std::string& value) { SetApp(key, value); }

int SettingInt(const std::string& value) {
  size_t i = 0;
  while (i < value.size() && IsSpace(value[i])) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  int base = 10;
  if (i < value.size() && value[i] == '%') {
    base = 2;
    ++i;
  } else if (i < value.size() && value[i] == '$') {
    base = 16;
    ++i;
  }
  // Magnitudes are capped just past the int range, so they cannot overflow.
  const int64_t cap = int64_t(INT_MAX) + 1;
  int64_t magnitude = 0;
  for (; i < value.size(); ++i) {
    const char c = value[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else break;
    if (digit >= base) break;
    magnitude = std::min(cap, magnitude * base + digit);
  }
  if (negative) return int(-magnitude);
  return int(std::min<int64_t>(magnitude, INT_MAX));
}
