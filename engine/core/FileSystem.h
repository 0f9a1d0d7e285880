#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The engine's file layer. "\" and "/" are both separators. Stored asset paths
// are lower-cased while Linux file systems are case-sensitive, so every open
// and query that does not find the exact path falls back to a component by
// component match that ignores ASCII case.

// What a path names.
enum : int { FILETYPE_NONE = 0, FILETYPE_FILE = 1, FILETYPE_DIR = 2 };

// The path as it exists on disk (exact first, then ignoring ASCII case per
// component); nullopt when no such file or folder exists.
std::optional<std::string> ResolvePath(const std::string& path);
// The path to create or overwrite: its folder resolved like ResolvePath, its
// last component matched case-insensitively to an existing file or kept as
// given. nullopt when the folder does not exist.
std::optional<std::string> ResolvePathForWrite(const std::string& path);

// 1 for a file, 2 for a folder, 0 when missing or neither (dangling link,
// FIFO, device).
int FileType(const std::string& path);
// The size of a file in bytes, 0 for a folder, -1 when missing.
int64_t FileSize(const std::string& path);
// The modification time in seconds since 1970, 0 when missing.
int64_t FileTime(const std::string& path);

// The names in a folder in the file system's order, "." and ".." left out;
// nullopt when the folder cannot be listed.
std::optional<std::vector<std::string>> LoadDir(const std::string& path);
// Creates a folder (and its parents with recurse); true when it exists after.
bool CreateDir(const std::string& path, bool recurse = false);
// Deletes a file; true on success.
bool DeleteFile(const std::string& path);

// The current working folder with "/" separators.
std::string CurrentDir();
// The absolute form of a path, computed from the text alone: "\" read as "/",
// empty and "." segments dropped, ".." removing the segment before it. Links
// are not followed.
std::string RealPath(const std::string& path);

// The path with every "\" turned into "/".
std::string ForwardSlashes(std::string path);
// The folder part of a path ("" when it has none); "/" stays "/".
std::string ExtractDir(const std::string& path);
// The last component of a path.
std::string StripDir(const std::string& path);
// The extension of the last component without its ".", "" when none.
std::string ExtractExt(const std::string& path);
// The path without the extension of its last component.
std::string StripExt(const std::string& path);
// The last component without its extension.
std::string StripAll(const std::string& path);

// The running executable's full path (from /proc/self/exe).
std::string AppFile();
// The folder that holds the running executable.
std::string AppDir();
