#pragma once
#include <functional>
#include <string>

// The engine log. Each message goes to the log file beside the executable,
// to an optional callback and to standard output.

// Flag bit: an error; the first error of a run raises FatalError.
constexpr int APPLOG_ERROR = 1;
// Flag bit: a warning.
constexpr int APPLOG_WARNING = 8;

// Receives every logged line (with its prefixes); its result is ignored.
using AppLogCallback = std::function<int(const std::string&)>;

// Logs one message: bit 8 prefixes "Warning: ", bit 1 "Error: " (in that
// order when both are set); other bits change nothing. The log file is
// created or emptied at the first message of a run, by its exact name (a
// case twin beside it is not the log); a file that cannot be created is
// tried again at the next message. Only the user's own regular file with
// one name is written, and links are followed only when the running user
// or root owns every one on the way (FileSystem.h): with a FIFO, device or folder at
// its path (or at the end of a link there), a link to nothing, another
// user's link, another user's file in a shared sticky folder or a file with
// a second name (a hard link), one warning goes to standard output and the
// run goes on without a log file. The first error raises FatalError
// with the prefixed text after the line has been written everywhere; later
// errors are only written. Returns 0.
int AppLog(const std::string& text, int flags = 0);

// Switches the log on (1) or off (0: nothing is written and errors do not
// end the program) and sets the callback (none drops a previous one).
void AppLogMode(int mode, AppLogCallback callback = nullptr);

// Whether the log is switched on.
bool AppLogEnabled();
// Whether the first error has been raised in this run.
bool AppLogErrorGiven();

// The log file: the executable's path without its extension, plus ".log".
std::string DefaultAppLogPath();
// The file that the next opening of the log uses. Setting it closes an open
// log file, so that the next message creates the new one.
void SetAppLogPath(const std::string& path);
std::string AppLogPath();
// Back to the state of a fresh run: file closed (the next message empties
// it), no error given, log on, no callback. For tests and restarts.
void ResetAppLog();

// Writes a line to the log file only (opening it like AppLog; nothing while
// the log is off); notices use it so that they also reach the log.
void AppLogFileLine(const std::string& text);

// Unit start-up (run once): the log keeps its initial values.
void InitAppLog();
