#pragma once
#include <string>

// The test program's own temporary folder (also TMPDIR and what
// std::filesystem::temp_directory_path gives while it runs), removed with
// everything in it when the program ends, however it ends. Empty when it
// could not be made; the system's temporary folder is used then.
const std::string& ScratchFolder();
