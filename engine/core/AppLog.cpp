#include "core/AppLog.h"

#include <cstdio>

#include "core/Error.h"
#include "core/FileStream.h"
#include "core/FileSystem.h"
#include "core/Startup.h"

namespace {
struct LogState {
  bool enabled = true;
  bool errorGiven = false;
  Ref<TStream> stream;
  AppLogCallback callback;
  std::string path;
  bool pathSet = false;
  // Something other than a regular file stands at the log's path: the run
  // goes on without a log file.
  bool refused = false;
};

LogState& State() {
  static LogState state;
  return state;
}

void OpenIfNeeded(LogState& st) {
  if (st.stream || st.refused) return;
  const std::string path = AppLogPath();
  // The log's own file, by its exact name: never a case twin beside it.
  TOwnPath why = TOwnPath::Failed;
  st.stream = WriteOwnFile(path, &why);
  if (st.stream) return;
  // A file that cannot be made yet is tried again at the next message; a
  // FIFO, device or folder there (or at the end of a link there), a link to
  // nothing, another user's link (at the path or on the way) or a file that
  // is not the user's own alone is not written through at all, and said
  // once, on standard output only, since the log itself cannot carry it.
  const char* refusal = why == TOwnPath::NotRegular     ? "is not a regular file"
                        : why == TOwnPath::DanglingLink ? "is a link to nothing"
                        : why == TOwnPath::ForeignLink  ? "is a link that another user owns"
                        : why == TOwnPath::ForeignFile  ? "is a file that another user owns"
                        : why == TOwnPath::LinkedFile   ? "is a file with another name (a hard link)"
                                                        : nullptr;
  if (!refusal) return;
  st.refused = true;
  const std::string warning = "Warning: Log file \"" + path + "\" " + refusal + "; the log is not written to it.\n";
  std::fwrite(warning.data(), 1, warning.size(), stdout);
  std::fflush(stdout);
}

void WriteToFile(LogState& st, const std::string& text) {
  OpenIfNeeded(st);
  if (!st.stream) return;
  try {
    st.stream->WriteLine(text);
    st.stream->Flush();
  } catch (const FatalError&) {
    // A full disk must not turn a log line into an error of its own.
  }
}
}  // namespace

int AppLog(const std::string& message, int flags) {
  LogState& st = State();
  if (!st.enabled) return 0;
  std::string text = message;
  if (flags & APPLOG_ERROR) text = "Error: " + text;
  if (flags & APPLOG_WARNING) text = "Warning: " + text;
  WriteToFile(st, text);
  if (st.callback) st.callback(text);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  if ((flags & APPLOG_ERROR) && !st.errorGiven) {
    st.errorGiven = true;
    throw FatalError(text);
  }
  return 0;
}

void AppLogMode(int mode, AppLogCallback callback) {
  State().enabled = mode != 0;
  State().callback = std::move(callback);
}

bool AppLogEnabled() { return State().enabled; }
bool AppLogErrorGiven() { return State().errorGiven; }

std::string DefaultAppLogPath() { return StripExt(AppFile()) + ".log"; }

void SetAppLogPath(const std::string& path) {
  LogState& st = State();
  st.stream = nullptr;
  st.refused = false;
  st.path = path;
  st.pathSet = true;
}

std::string AppLogPath() {
  const LogState& st = State();
  return st.pathSet ? st.path : DefaultAppLogPath();
}

void ResetAppLog() {
  LogState& st = State();
  st.stream = nullptr;
  st.refused = false;
  st.errorGiven = false;
  st.enabled = true;
  st.callback = nullptr;
}

void AppLogFileLine(const std::string& text) {
  if (State().enabled) WriteToFile(State(), text);
}

void InitAppLog() {
  static bool done = false;
  if (!RunOnce(done)) return;
}
