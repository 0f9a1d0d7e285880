#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "AppSettings.h"
#include "core/TempDir.h"
#include "support/ChildProcess.h"
#include "support/FullDisk.h"
#include "support/LogCapture.h"
#include "support/OpenWatch.h"
#include "support/OwnWrites.h"
#include "support/SpecialFiles.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

using Map = std::map<std::string, std::string>;

Map AsMap(const TMap<std::string>& m) { return Map(m.begin(), m.end()); }

class Settings : public ::testing::Test {
protected:
  void SetUp() override {
    ResetAppSettings();
    ASSERT_FALSE(tmp.Path().empty());
    dir = tmp.Path();
    file = dir / "demo.cfg";
  }
  void TearDown() override { ResetAppSettings(); }
  TempDir tmp;
  fs::path dir, file;
};

}  // namespace

TEST(SettingsFile, IsTheExecutableWithoutExtensionAndDebugPlusCfg) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/opt/game/game.exe", "/opt/game/game.cfg"},
      {"/opt/game/game.debug.exe", "/opt/game/game.cfg"},
      {"/opt/game/game.DeBuG.exe", "/opt/game/game.cfg"},
      {"/opt/game/demo", "/opt/game/demo.cfg"},
      {"/opt/game/demo.debug", "/opt/game/demo.cfg"},
      {"/opt/my.game/demo", "/opt/my.game/demo.cfg"},  // a dot in a folder is no extension
      {"/opt/game/x.tar.gz", "/opt/game/x.tar.cfg"},   // only the last extension goes
      {"/opt/game/debug", "/opt/game/debug.cfg"},      // "/debug" is not ".debug"
      {"/opt/game/a.debug.debug", "/opt/game/a.cfg"},  // extension first, then one ".debug"
      {"/opt/game/ddebug", "/opt/game/ddebug.cfg"},
  };
  for (const auto& [exe, cfg] : cases) EXPECT_EQ(SettingsFileFor(exe), cfg) << exe;
}

TEST(SettingsFile, OfTheRunningProgramSitsBesideIt) {
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(SettingsFile(), (exe.parent_path() / exe.stem()).string() + ".cfg");
}

TEST_F(Settings, CommandLineFormsAreParsed) {
  struct Case {
    std::vector<std::string> args;
    Map expected;
  };
  const std::vector<Case> cases = {
      {{"+ScreenRes", "800x600", "-godrays", "+shadowquality", "3"},
       {{"screenres", "800x600"}, {"godrays", "1"}, {"shadowquality", "3"}}},
      {{"+a", "1", "+fullscreen"}, {{"a", "1"}}},       // a trailing "+key" stores nothing
      {{"+fullscreen", "+a", "1"}, {{"fullscreen", "+a"}}},  // a value may begin with "+"
      {{"+x", "-1", "-Y"}, {{"x", "-1"}, {"y", "1"}}},  // "-1" is consumed as a value
      {{"level.qmp", "+k", "Mixed Case"}, {{"k", "Mixed Case"}}},  // bare words skipped, value kept
      {{"+k", "v", "+K", "w"}, {{"k", "w"}}},           // a later key replaces
      {{"", "-", "+", "v"}, {{"", "v"}}},               // "-" and "+" alone name the empty key
      {{}, {}},
  };
  for (const auto& c : cases) {
    CommandLineSettings().clear();
    ParseAppArgs(c.args);
    EXPECT_EQ(AsMap(CommandLineSettings()), c.expected) << ::testing::PrintToString(c.args);
  }
  EXPECT_TRUE(AppSettings().empty()) << "arguments never go to the saved map";
}

TEST_F(Settings, FileLinesAreReadLikeThis) {
  struct Case {
    std::string text;
    Map expected;
  };
  const std::vector<Case> cases = {
      {"  Fullscreen = \"1\"   \r\n", {{"fullscreen", "1"}}},
      {"v=\"a\" \"b\" c\r\n", {{"v", "a b c"}}},          // every quote goes
      {"v=\" spaced \"\r\n", {{"v", " spaced "}}},        // trimmed before the quotes go
      {"eq=\"a=b\"\r\nok=1\r\n", {{"ok", "1"}}},          // three parts: skipped
      {"noequals\r\n\r\nok=1", {{"ok", "1"}}},            // no "=", empty line, no final line end
      {"=x\r\n", {{"", "x"}}},                            // the empty key is a key
      {"a=1\nb=2\n", {{"a", "1"}, {"b", "2"}}},           // LF alone ends a line
      {std::string("a=1\0b=2", 7), {{"a", "1"}, {"b", "2"}}},  // so does NUL
      {"a=1\r\r\nb=\"x\ry\"\r\n", {{"a", "1"}, {"b", "xy"}}},   // CR bytes are dropped anywhere
      {"A=1\r\na=2\r\n", {{"a", "2"}}},                   // a later key replaces
      {"\xC9K=\xE9\r\n", {{"\xC9k", "\xE9"}}},            // only A to Z change case
      {"\tTab\t=\t\"x\"\t", {{"tab", "x"}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    ResetAppSettings();
    WriteFile(file, c.text);
    LoadSettings(file.string());
    EXPECT_EQ(AsMap(AppSettings()), c.expected) << ::testing::PrintToString(c.text);
  }
  // What is not a readable plain file gives no settings, and never blocks.
  ResetAppSettings();
  ASSERT_EQ(mkfifo((dir / "fifo.cfg").c_str(), 0600), 0);
  fs::create_directory(dir / "dir.cfg");
  for (const char* name : {"missing.cfg", "fifo.cfg", "dir.cfg"}) {
    LoadSettings((dir / name).string());
    EXPECT_TRUE(AppSettings().empty()) << name;
  }
}

// A load reads only a regular file (a link to one is followed): what stands
// at the settings path is looked at before anything is opened, so a FIFO,
// folder or device node there (a device can act on being opened) is left
// unopened, at every start.
TEST_F(Settings, ALoadOpensNothingButARegularFile) {
  ASSERT_EQ(mkfifo((dir / "fifo.cfg").c_str(), 0600), 0);
  fs::create_symlink("fifo.cfg", dir / "to-fifo.cfg");
  fs::create_directory(dir / "folder.cfg");
  const bool device = MakeNullDevice((dir / "null").string());
  if (device) fs::create_symlink("null", dir / "to-null.cfg");
  WriteFile(file, "a=\"1\"\r\n");
  fs::create_symlink(file.filename(), dir / "to-file.cfg");
  std::vector<std::string> refused = {"fifo.cfg", "to-fifo.cfg", "folder.cfg"};
  if (device) refused.insert(refused.end(), {"null", "to-null.cfg"});
  OpenWatch watch(dir.string());
  ASSERT_TRUE(watch.Valid());
  for (const std::string& name : refused) {
    ResetAppSettings();
    LoadSettings((dir / name).string());
    EXPECT_TRUE(AppSettings().empty()) << name;
    EXPECT_EQ(watch.Opened(), std::vector<std::string>{}) << name << " was opened";
  }
  LoadSettings((dir / "to-file.cfg").string());
  EXPECT_EQ(AsMap(AppSettings()), (Map{{"a", "1"}}));
  EXPECT_EQ(watch.Opened(), std::vector<std::string>{"demo.cfg"});
  if (!device) GTEST_SKIP() << "this process may not make a device node: a device at the path was not tried";
}

TEST_F(Settings, CommandLineWinsOverFileOverDefault) {
  WriteFile(file, "godrays=\"1\"\r\nfog=\"2\"\r\nempty=\"\"\r\nboth=\"file\"\r\n");
  LoadSettings(file.string());
  ParseAppArgs({"+godrays", "0", "+Both", "cmd", "+blank", ""});
  struct Case {
    std::string key, def, expected;
  };
  const std::vector<Case> cases = {
      {"godrays", "5", "0"},   // command line over file
      {"GODRAYS", "5", "0"},   // keys are case-insensitive on lookup
      {"fog", "5", "2"},       // file over default
      {"empty", "0", "0"},     // an empty value is unset
      {"blank", "d", "d"},     // also on the command line
      {"both", "", "cmd"},
      {"none", "dflt", "dflt"},
      {"", "dflt", ""},        // the empty key never takes the default
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetApp(c.key, c.def), c.expected) << c.key;
    EXPECT_EQ(AppSetting(c.key, c.def), c.expected) << c.key;
  }
  SetApp("Gadget1", "3");
  EXPECT_EQ(GetApp("gadget1", "1"), "3");
  SetAppSetting("FOG", "9");
  EXPECT_EQ(GetApp("fog"), "9");
  SetApp("both", "set");
  EXPECT_EQ(GetApp("both"), "cmd") << "the command line still wins over a value set in the run";
}

TEST_F(Settings, SaveWritesSortedCrLfLinesOfTheFileMapOnly) {
  WriteFile(file, "  Zeta = \"z\" \r\nalpha=1\r\nbroken line\r\nx=a=b\r\n\r\n  \r\n");
  LoadSettings(file.string());
  ParseAppArgs({"+cmdonly", "1", "+alpha", "9"});
  SetApp("Gadget1", "3");
  SetApp("a", "");
  SetApp("alphabet", "q");
  SetApp("\xC9t\xE9", "\xE9");  // bytes above 127 sort after every ASCII key
  ASSERT_TRUE(SaveSettings(file.string()));
  // Ascending byte order (a prefix first), normalised lines, and nothing
  // else: lines the reader could not understand are gone, and arguments are
  // not written.
  EXPECT_EQ(ReadFile(file),
            "a=\"\"\r\nalpha=\"1\"\r\nalphabet=\"q\"\r\ngadget1=\"3\"\r\nzeta=\"z\"\r\n"
            "\xC9t\xE9=\"\xE9\"\r\n");

  // Reading the saved file back gives the same map.
  const Map before = AsMap(AppSettings());
  ResetAppSettings();
  LoadSettings(file.string());
  EXPECT_EQ(AsMap(AppSettings()), before);
  const std::string first = ReadFile(file);
  ASSERT_TRUE(SaveSettings(file.string()));
  EXPECT_EQ(ReadFile(file), first);
}

TEST_F(Settings, EmptySettingsSaveAnEmptyFile) {
  ASSERT_TRUE(SaveSettings(file.string()));
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(ReadFile(file), "");
}

TEST_F(Settings, SaveReplacesTheFileWholeInsteadOfRewritingIt) {
  WriteFile(file, "old=\"1\"\r\n");
  ::chmod(file.c_str(), 0640);
  // A second name of the old file shows whether it was rewritten in place.
  fs::create_hard_link(file, dir / "old-copy");
  fs::create_symlink(file.filename(), dir / "link.cfg");
  SetApp("new", "2");
  ASSERT_TRUE(SaveSettings((dir / "link.cfg").string()));
  EXPECT_EQ(ReadFile(dir / "old-copy"), "old=\"1\"\r\n");
  EXPECT_EQ(ReadFile(file), "new=\"2\"\r\n");
  EXPECT_TRUE(fs::is_symlink(dir / "link.cfg")) << "the link stays a link to the new file";
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  size_t entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 3u) << "no temporary file is left behind";

  EXPECT_FALSE(SaveSettings((dir / "no-such-folder" / "x.cfg").string()));
  EXPECT_FALSE(SaveSettings(""));
}

// A save writes back exactly what the next load reads. A key or value the
// file cannot hold (a line end, NUL, quote or "=" in it, blanks at the ends
// of a key) is left out with one warning naming its key, so that a value
// can never turn into other keys at the next start.
TEST_F(Settings, ASaveWritesOnlyWhatTheNextLoadReadsBack) {
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"inject", "v\r\nevil=1"},
      {"lf", "x\ny=3"},
      {"cr", "a\rb"},
      {"nul", std::string("a\0b=2", 5)},
      {"quote", "say \"hi\""},
      {"eq", "a=b"},
      {"a=b", "1"},
      {" padded", "1"},
      {"tail\t", "1"},
      {std::string("k\0z", 3), "1"},
      {"k\nz", "1"},
  };
  for (const auto& [key, value] : refused) SetApp(key, value);
  SetApp("kept", " spaced\tvalue ");
  SetApp("inner key", "\xE9");
  LogCapture log;
  ASSERT_TRUE(SaveSettings(file.string()));
  EXPECT_EQ(ReadFile(file), "inner key=\"\xE9\"\r\nkept=\" spaced\tvalue \"\r\n");
  const auto shown = [](const std::string& key) {
    std::string text;
    for (unsigned char c : key) {
      static const char hex[] = "0123456789ABCDEF";
      if (c < 32 || c == 127) text += std::string("\\x") + hex[c >> 4] + hex[c & 15];
      else text += char(c);
    }
    return text;
  };
  EXPECT_EQ(log.lines.size(), refused.size()) << log.Text();
  for (const auto& [key, value] : refused)
    EXPECT_EQ(log.Count("Warning: Setting \"" + shown(key) + "\" is not saved: the settings file cannot hold its key or value."), 1)
        << shown(key) << "\n" << log.Text();
  ResetAppSettings();
  LoadSettings(file.string());
  EXPECT_EQ(AsMap(AppSettings()), (Map{{"inner key", "\xE9"}, {"kept", " spaced\tvalue "}}));
}

// A save writes only over a regular file, or makes one where nothing is: a
// FIFO, device or folder at the settings path, or at the end of a link
// there, stays as it is, with one warning, and the save fails.
TEST_F(Settings, ASaveLeavesWhatIsNoRegularFileAsItIs) {
  ASSERT_EQ(mkfifo((dir / "fifo.cfg").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.cfg");
  fs::create_symlink("fifo.cfg", dir / "to-fifo.cfg");
  // A device of its own, so that a save that goes wrong harms only this folder.
  const bool device = MakeNullDevice((dir / "null").string());
  if (device) fs::create_symlink("null", dir / "to-null.cfg");
  struct Case {
    std::string name, target;
  };
  std::vector<Case> cases = {{"fifo.cfg", "fifo.cfg"}, {"to-fifo.cfg", "fifo.cfg"}, {"folder.cfg", "folder.cfg"}};
  if (device) cases.push_back({"to-null.cfg", "null"});
  SetApp("new", "2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / c.name).string();
    const TEntryStamp before = EntryStamp((dir / c.target).string());
    LogCapture log;
    EXPECT_FALSE(SaveSettings(path));
    EXPECT_EQ(log.lines, std::vector<std::string>{"Warning: Settings file \"" + path +
                                                  "\" is not a regular file; the settings are not saved to it."});
    EXPECT_EQ(EntryStamp((dir / c.target).string()), before);
  }
  size_t entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, device ? 5u : 3u) << "no temporary file is left behind";
  if (!device) GTEST_SKIP() << "this process may not make a device node: the link to one was not tried";
}

// A file of nothing but lines that are no settings (however many) gives an
// empty map, and the save leaves none of them behind.
TEST_F(Settings, LinesThatAreNoSettingsAreNotWrittenBack) {
  std::string junk;
  for (int i = 0; i < 20000; ++i) junk += "junk line " + std::to_string(i) + " a=b=c\r\n";
  WriteFile(file, junk + "kept=\"1\"\r\n");
  LoadSettings(file.string());
  EXPECT_EQ(AsMap(AppSettings()), (Map{{"kept", "1"}}));
  ASSERT_TRUE(SaveSettings(file.string()));
  const std::string saved = ReadFile(file);
  EXPECT_TRUE(saved == "kept=\"1\"\r\n") << saved.size() << " bytes saved, beginning " << saved.substr(0, 80);
}

// A settings file larger than any the programs write is neither read nor
// written: one warning, no settings, and the file stays as it is.
TEST_F(Settings, AFileOverTheCapIsLeftAlone) {
  struct Case {
    size_t size;
    bool read;
  };
  const std::string head = "a=\"1\"\r\nb=\"";
  for (const Case c : {Case{kMaxSettingsFileBytes, true}, Case{kMaxSettingsFileBytes + 1, false},
                       Case{size_t(8) << 20, false}}) {
    SCOPED_TRACE(c.size);
    ResetAppSettings();
    const std::string text = head + std::string(c.size - head.size() - 3, 'v') + "\"\r\n";
    ASSERT_EQ(text.size(), c.size);
    WriteFile(file, text);
    LogCapture log;
    LoadSettings(file.string());
    SetApp("c", "2");
    if (c.read) {
      EXPECT_EQ(AppSettings().size(), 3u);
      EXPECT_TRUE(log.lines.empty()) << log.Text();
      EXPECT_TRUE(SaveSettings(file.string()));
      continue;
    }
    EXPECT_EQ(AppSettings().size(), 1u) << "only the setting made in the run";
    EXPECT_EQ(log.lines, std::vector<std::string>{"Warning: Settings file \"" + file.string() +
                                                  "\" is larger than 1 MB; it is neither read nor written."});
    EXPECT_FALSE(SaveSettings(file.string()));
    EXPECT_TRUE(ReadFile(file) == text) << "the file stays untouched";
    // Another path is saved as usual.
    EXPECT_TRUE(SaveSettings((dir / "other.cfg").string()));
  }
}

namespace {
// Drops root's privileges (whom folder permissions do not stop) to an
// unprivileged user; only for a child process. False when it cannot.
bool DropRoot() {
  return ::geteuid() != 0 || (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0);
}

// Runs body in a child process, unprivileged when the tests run as root;
// exits with body's result.
[[noreturn]] void AsUnprivileged(const std::function<bool()>& body) {
  if (!DropRoot()) std::_Exit(4);
  std::_Exit(body() ? 0 : 3);
}

// Whether a child process that runs unprivileged is refused a new file in
// folder (false where root's privileges cannot be dropped).
bool FolderRefusesNewFiles(const fs::path& folder) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!DropRoot()) std::_Exit(2);
    const int fd = ::open((folder / "probe").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    std::_Exit(fd < 0 ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
}  // namespace

// A save writes a temporary file beside the settings file and renames it
// over it; where the folder takes no new file, an existing writable settings
// file is written in place instead; where neither works, a warning says so
// and nothing changes.
TEST_F(Settings, AFileInAFolderThatTakesNoNewFilesIsWrittenInPlace) {
  const fs::path locked = dir / "locked";
  fs::create_directory(locked);
  ::chmod(dir.c_str(), 0755);
  ::chmod(locked.c_str(), 0555);
  if (!FolderRefusesNewFiles(locked)) GTEST_SKIP() << "cannot make a folder that refuses new files to this process";
  struct Case {
    std::string name;
    int mode;  // of the settings file there before the save; -1: none
    bool saved;
  };
  const std::vector<Case> cases = {
      {"writable.cfg", 0666, true},   // written in place
      {"readonly.cfg", 0444, false},  // cannot be written either
      {"missing.cfg", -1, false},     // cannot be made
      {"../no-such-folder/x.cfg", -1, false},
  };
  ::chmod(locked.c_str(), 0755);
  for (const Case& c : cases)
    if (c.mode >= 0) {
      WriteFile(locked / c.name, "old=\"1\"\r\n");
      ::chmod((locked / c.name).c_str(), mode_t(c.mode));
    }
  ::chmod(locked.c_str(), 0555);
  SetApp("new", "2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (locked / c.name).string();
    EXPECT_EXIT(AsUnprivileged([&] {
                  LogCapture log;
                  const bool saved = SaveSettings(path);
                  const std::vector<std::string> warning = {"Warning: Failed to save settings file \"" + path + "\"."};
                  return saved == c.saved && log.lines == (c.saved ? std::vector<std::string>{} : warning);
                }),
                ::testing::ExitedWithCode(0), "");
    if (c.mode >= 0) EXPECT_EQ(ReadFile(path), c.saved ? "new=\"2\"\r\n" : "old=\"1\"\r\n");
    else EXPECT_FALSE(fs::exists(path));
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(locked)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"readonly.cfg", "writable.cfg"})) << "nothing else was made there";
  ::chmod(locked.c_str(), 0755);
}

// A save in place that cannot be finished (a full disk; here a file-size
// limit that stops the write half-way) leaves the old file as it was, with
// a warning, instead of a cut-off file with every old setting gone.
TEST_F(Settings, AFailedSaveInPlaceLeavesTheOldFile) {
  const fs::path locked = dir / "locked";
  fs::create_directory(locked);
  ::chmod(dir.c_str(), 0755);
  std::string old;
  for (int i = 0; i < 40; ++i) old += "old" + std::to_string(i) + "=\"" + std::string(20, 'o') + "\"\r\n";
  WriteFile(locked / "demo.cfg", old);
  ::chmod((locked / "demo.cfg").c_str(), 0666);
  ::chmod(locked.c_str(), 0555);
  if (!FolderRefusesNewFiles(locked)) GTEST_SKIP() << "cannot make a folder that refuses new files to this process";
  for (int i = 0; i < 200; ++i) SetApp("new" + std::to_string(i), std::string(30, 'n'));
  const std::string path = (locked / "demo.cfg").string();
  EXPECT_EXIT(AsUnprivileged([&] {
                // Writes past this size fail (EFBIG) instead of ending the process.
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{rlim_t(old.size() + 100), rlim_t(old.size() + 100)};
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
                LogCapture log;
                return !SaveSettings(path) &&
                       log.lines == std::vector<std::string>{"Warning: Failed to save settings file \"" + path + "\"."};
              }),
              ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(ReadFile(path) == old) << "the old file was cut to " << ReadFile(path).size() << " bytes";
  // Without the limit the same save goes through in place.
  EXPECT_EXIT(AsUnprivileged([&] { return SaveSettings(path); }), ::testing::ExitedWithCode(0), "");
  ResetAppSettings();
  LoadSettings(path);
  EXPECT_EQ(AppSettings().size(), 200u);
  EXPECT_EQ(GetApp("new199"), std::string(30, 'n'));
  ::chmod(locked.c_str(), 0755);
}

// A link at the settings path is followed, by the load and by the save, only
// when the running user owns it (what the kernel's protected-symlinks
// setting asks in shared folders): another user's link is neither read nor
// written through, the save says so once, and the file it names and the
// link stay as they are. A user's own link keeps working.
TEST_F(Settings, ALinkAtTheSettingsPathIsFollowedOnlyWhenTheUserOwnsIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a link that another user owns";
  WriteFile(dir / "mine.cfg", "a=\"1\"\r\n");
  WriteFile(dir / "victim.cfg", "v=\"1\"\r\n");
  const std::string own = (dir / "own.cfg").string(), foreign = (dir / "foreign.cfg").string();
  ASSERT_TRUE(MakeLinkOwnedBy("mine.cfg", own, ::geteuid()));
  ASSERT_TRUE(MakeLinkOwnedBy("victim.cfg", foreign, 65534));
  LoadSettings(own);
  EXPECT_EQ(AsMap(AppSettings()), (Map{{"a", "1"}}));
  SetApp("new", "2");
  EXPECT_TRUE(SaveSettings(own));
  EXPECT_EQ(ReadFile(dir / "mine.cfg"), "a=\"1\"\r\nnew=\"2\"\r\n");
  ResetAppSettings();
  LoadSettings(foreign);
  EXPECT_TRUE(AppSettings().empty());
  SetApp("new", "2");
  LogCapture log;
  EXPECT_FALSE(SaveSettings(foreign));
  EXPECT_EQ(log.lines, std::vector<std::string>{"Warning: Settings file \"" + foreign +
                                                "\" is a link that another user owns; the settings are not saved "
                                                "through it."});
  EXPECT_EQ(ReadFile(dir / "victim.cfg"), "v=\"1\"\r\n");
  for (const std::string& link : {own, foreign}) EXPECT_TRUE(fs::is_symlink(link)) << link;
}

// Where the folder takes no new file and the save writes in place, the same
// rule holds: a link that is neither the saving user's own nor root's is not
// written through, while the user's own link still is, and so is root's (as
// a home reached through root's link is).
TEST_F(Settings, ASaveInPlaceFollowsOnlyTheUsersOwnLink) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a link that another user owns";
  const fs::path locked = dir / "locked";
  fs::create_directory(locked);
  ::chmod(dir.c_str(), 0755);
  WriteFile(locked / "target.cfg", "old=\"1\"\r\n");
  ::chmod((locked / "target.cfg").c_str(), 0666);
  const std::string own = (locked / "own.cfg").string(), foreign = (locked / "foreign.cfg").string();
  const std::string root = (locked / "root.cfg").string();
  // The save runs as 65534: 12345's link is somebody else's.
  ASSERT_TRUE(MakeLinkOwnedBy("target.cfg", foreign, 12345));
  ASSERT_TRUE(MakeLinkOwnedBy("target.cfg", own, 65534));
  ASSERT_TRUE(MakeLinkOwnedBy("target.cfg", root, 0));
  ::chmod(locked.c_str(), 0555);
  if (!FolderRefusesNewFiles(locked)) GTEST_SKIP() << "cannot make a folder that refuses new files to this process";
  SetApp("new", "2");
  EXPECT_EXIT(AsUnprivileged([&] {
                LogCapture log;
                return !SaveSettings(foreign) &&
                       log.lines == std::vector<std::string>{"Warning: Settings file \"" + foreign +
                                                             "\" is a link that another user owns; the settings are "
                                                             "not saved through it."};
              }),
              ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadFile(locked / "target.cfg"), "old=\"1\"\r\n");
  EXPECT_EXIT(AsUnprivileged([&] { return SaveSettings(own); }), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadFile(locked / "target.cfg"), "new=\"2\"\r\n");
  SetApp("new", "3");
  EXPECT_EXIT(AsUnprivileged([&] { return SaveSettings(root); }), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadFile(locked / "target.cfg"), "new=\"3\"\r\n");
  ::chmod(locked.c_str(), 0755);
}

// A save by root (an installer, a system service) leaves the file with the
// owner and group it had, whichever way it is written.
TEST_F(Settings, ASaveByRootKeepsTheFilesOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to someone else";
  WriteFile(file, "old=\"1\"\r\n");
  ASSERT_EQ(::chown(file.c_str(), 12345, 23456), 0);
  SetApp("new", "2");
  ASSERT_TRUE(SaveSettings(file.string()));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 12345u);
  EXPECT_EQ(st.st_gid, 23456u);
  EXPECT_EQ(ReadFile(file), "new=\"2\"\r\n");
}

// A save follows only the running user's own links, all the way, and never
// replaces another user's file in a shared sticky folder
// (FileSystem.WritesReachOnlyOwnFilesThroughOwnLinks); it says so.
namespace {
// The settings save, saying whether it saved; one warning when it did not.
bool SaveAndTell(const std::string& path) {
  LogCapture log;
  const bool saved = SaveSettings(path);
  EXPECT_EQ(log.lines.size(), saved ? 0u : 1u) << log.Text();
  return saved;
}
}  // namespace

TEST_F(Settings, ASaveReachesOnlyOwnFilesThroughOwnLinks) {
  SetApp("new", "2");
  ExpectWritesOnlyOwnFilesThroughOwnLinks({{"the settings save", false, SaveAndTell}});
}

// However the path is spelled, a save is led through a link only when the
// link is the running user's own, wherever it stands on the way.
TEST_F(Settings, ASaveFollowsOnlyOwnLinksHoweverThePathIsSpelled) {
  SetApp("new", "2");
  ExpectWritesFollowOnlyOwnLinksHoweverSpelled({{"the settings save", false, SaveAndTell}}, 120);
}

// A save that does not fit on the disk says so and leaves the old file (or
// nothing) under the name.
TEST_F(Settings, ASaveOnAFullDiskFailsWhole) {
  for (int i = 0; i < 200; ++i) SetApp("key" + std::to_string(i), std::string(30, 'v'));
  ExpectWritesOnAFullDiskFailWhole({{"the settings save", [](const std::string& path) {
                                       LogCapture log;
                                       return SaveSettings(path) || log.lines.size() != 1;
                                     }}});
}

TEST(SettingInt, ReadsLeniently) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"2x", 2},        {"yes", 0},      {"", 0},           {"  -3", -3},     {"$1F", 31},
      {"$1f", 31},      {"-$10", -16},   {"%101", 5},       {"%102", 2},      {"%", 0},
      {"$", 0},         {"+7", 7},       {"- 7", 0},        {"\t\r\n 12", 12}, {"0800", 800},
      {"1 2", 1},       {"--1", 0},      {"$G", 0},         {"1.9", 1},       {"2147483647", 2147483647},
      {"99999999999", 2147483647},       {"-2147483648", -2147483647 - 1},
      {"-99999999999", -2147483647 - 1}, {"$FFFFFFFFFF", 2147483647},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(SettingInt(text), value) << text;
}

// A program body: starts the settings as a program does, checks what it
// sees, and ends normally (exit status 3 when a value is wrong).
[[noreturn]] void RunProgramWithSettings() {
  const char* argv[] = {"demo_tests", "+godrays", "0", "-fullscreen"};
  InitAppSettings(4, argv);
  InitAppSettings(1, argv);  // a second start-up changes nothing
  SetApp("Gadget1", "3");
  const bool ok = GetApp("godrays") == "0" && GetApp("fullscreen") == "1" &&
                  GetApp("gadget1", "1") == "3";
  std::exit(ok ? 0 : 3);
}

// The start-up reads the file beside the program, then its arguments, and the
// program's normal end writes the file back. Runs in a child process so that
// the end hook runs.
TEST(SettingsLifecycle, StartReadsFileAndArgumentsAndNormalEndSaves) {
  const fs::path cfg = SettingsFile();
  ASSERT_FALSE(cfg.empty());
  WriteFile(cfg, "GodRays=\"1\"\r\nnot a setting\r\n");
  EXPECT_EXIT(RunProgramWithSettings(), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadFile(cfg), "gadget1=\"3\"\r\ngodrays=\"1\"\r\n");
  fs::remove(cfg);
}

namespace {
// The body of a copy of this test program that the test below runs (told so
// by its environment, before the tests start): it starts the settings as a
// program does, tells the test so with a byte on one descriptor, waits for a
// byte on another while the test replaces its executable, sets a value and
// ends normally.
int RunAsReplacedProgram() {
  const char* pipes = std::getenv("SETTINGS_TEST_REPLACED_PROGRAM");
  int in = -1, out = -1;
  if (!pipes || std::sscanf(pipes, "%d,%d", &in, &out) != 2) return 0;
  const char* argv[] = {"demo"};
  InitAppSettings(1, argv);
  char byte = 's';
  if (::write(out, &byte, 1) != 1 || ::read(in, &byte, 1) != 1) std::_Exit(5);
  SetApp("saved", "1");
  std::exit(0);
}
[[maybe_unused]] const int kReplacedProgram = RunAsReplacedProgram();
}  // namespace

// The settings file is the one beside the executable as it was at the
// start: once the running executable has been replaced (an update), its
// path reads "demo (deleted)", and the save at the end went to
// "demo (deleted).cfg".
TEST(SettingsLifecycle, TheEndSavesWhereTheStartReadEvenOnceTheProgramIsReplaced) {
  TempDir tmp;
  const fs::path folder = tmp.Path();
  const fs::path exe = folder / "demo";
  std::error_code ec;
  fs::create_hard_link(fs::read_symlink("/proc/self/exe"), exe, ec);
  if (ec) {
    ASSERT_TRUE(fs::copy_file(fs::read_symlink("/proc/self/exe"), exe));
  }
  WriteFile(folder / "demo.cfg", "old=\"1\"\r\n");
  int toChild[2], fromChild[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(fromChild), 0);
  // Only the child's ends go to the child.
  ::fcntl(toChild[1], F_SETFD, FD_CLOEXEC);
  ::fcntl(fromChild[0], F_SETFD, FD_CLOEXEC);
  const pid_t pid = Spawn({exe.string()},
                          Environment({{"SETTINGS_TEST_REPLACED_PROGRAM",
                                        std::to_string(toChild[0]) + "," + std::to_string(fromChild[1])}}),
                          (folder / "out.txt").string(), (folder / "err.txt").string());
  ::close(toChild[0]);
  ::close(fromChild[1]);
  ASSERT_GT(pid, 0);
  char byte = 0;
  const bool started = ::read(fromChild[0], &byte, 1) == 1;
  // The update: a new executable renamed over the running one.
  WriteFile(folder / "demo.new", "new program");
  ASSERT_EQ(std::rename((folder / "demo.new").c_str(), exe.c_str()), 0);
  if (started) {
    EXPECT_EQ(::write(toChild[1], &byte, 1), 1);
  }
  ::close(toChild[1]);
  ::close(fromChild[0]);
  int status = -1;
  ASSERT_TRUE(WaitFor(pid, 120000, &status));
  ASSERT_TRUE(started) << ReadFile(folder / "err.txt");
  EXPECT_EQ(status, 0) << ReadFile(folder / "err.txt");
  EXPECT_EQ(ReadFile(folder / "demo.cfg"), "old=\"1\"\r\nsaved=\"1\"\r\n");
  EXPECT_FALSE(fs::exists(folder / "demo (deleted).cfg"));
}
