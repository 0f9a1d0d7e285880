#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "core/Map.h"

// Named options of a program, from its settings file and its command line.
// Both programs (demo and launcher) carry their own copy of this state. Keys
// are case-insensitive (stored lower case); an empty value counts as unset.

// The values read from the settings file plus every value set during the run;
// only this map is written back.
TMap<std::string>& AppSettings();
// The values given on the command line; never written anywhere.
TMap<std::string>& CommandLineSettings();

// Start-up of the settings for a program: clears both maps, arranges for
// SaveSettings to run at the program's normal end, reads the settings file and
// then the arguments. Runs once; later calls do nothing.
void InitAppSettings(int argc, const char* const* argv);
// Empties both maps and forgets a settings file refused for its size.
void ResetAppSettings();

// The largest settings file read: the programs write a few dozen short lines,
// so anything near this size is not theirs.
constexpr size_t kMaxSettingsFileBytes = size_t(1) << 20;

// The settings file of an executable: its path without the extension and
// without a trailing ".debug" (any case), plus ".cfg".
std::string SettingsFileFor(const std::string& exePath);
// The settings file of the running program, as its executable was named at
// the first call (the start-up's load), so that the save at the end goes
// there even once the executable has been replaced.
std::string SettingsFile();

// Fills AppSettings from the file; a missing or unreadable file, or one
// reached through a link that another user owns, gives nothing and no
// message. Lines that are not "key=value" are skipped. A file larger
// than kMaxSettingsFileBytes is not read, with a warning, and SaveSettings
// then leaves it as it is.
void LoadSettings(const std::string& path = SettingsFile());
// Writes AppSettings, and nothing else (sorted, CR LF lines), to the file
// through a temporary file renamed over it, so that an interrupted write never
// leaves a cut-off file; the file keeps its permissions and owner. Where the
// folder takes no new file, an existing file is written in place instead
// (its space reserved first; a write that fails all the same puts the old
// bytes back).
// A setting whose line would not read back as itself (a line end, NUL,
// quote or "=" in it, blanks at the ends of its key) is left out with a
// warning. Only the user's own regular file is written over, and links are
// followed only when the running user owns every one on the way
// (FileSystem.h): a device, FIFO, socket or folder at the path, or at the
// end of its link, another user's link, or another user's file in a shared
// sticky folder, is left as it is with a warning, and the save returns
// false; in place, a file with a second name is not written either. Returns
// false when the file was refused at load, and false with a warning when it
// cannot be written (an empty path fails silently).
bool SaveSettings(const std::string& path = SettingsFile());
// Fills CommandLineSettings from the arguments after the program path:
// "+key value" stores value, "-key" stores "1", anything else is skipped; a
// "+key" without a value after it ends the parsing.
void ParseAppArgs(const std::vector<std::string>& args);

// The value of a setting: the command line wins over the file, the file over
// defaultValue. An empty key gives the empty string.
std::string AppSetting(const std::string& key, const std::string& defaultValue = "");
// The same as AppSetting.
std::string GetApp(const std::string& key, const std::string& defaultValue = "");
// Stores value under the lower-cased key in AppSettings; saved at the end.
void SetApp(const std::string& key, const std::string& value);
// The same as SetApp.
void SetAppSetting(const std::string& key, const std::string& value);

// The lenient integer reading of a setting value: leading white space, an
// optional sign, then "%" and binary digits, "$" and hex digits, or decimal
// digits, up to the first character that does not fit; no digits give 0.
// Values beyond the int range stop at its ends.
int SettingInt(const std::string& value);
