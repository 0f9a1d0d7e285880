// Stands in for the demo in the launcher's tests: writes its argument vector
// (each argument followed by a NUL byte) and its working directory to files
// beside itself, then ends with status 0.
#include <unistd.h>

#include <fstream>
#include <string>

int main(int argc, char** argv) {
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return 2;
  std::string dir(exe, size_t(n));
  dir.erase(dir.find_last_of('/'));
  std::ofstream args(dir + "/demo-args", std::ios::binary);
  for (int i = 0; i < argc; ++i) args << argv[i] << '\0';
  char cwd[4096];
  std::ofstream(dir + "/demo-cwd", std::ios::binary) << (::getcwd(cwd, sizeof cwd) ? cwd : "");
  return args ? 0 : 2;
}
