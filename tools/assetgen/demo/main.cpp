/*
 * Runs the demo generator on the folder given as the single argument, then prints the file count
 * and elapsed seconds. It exits with 0 on success, 1 after a caught std::exception and 2 on a
 * wrong argument count.
 */
#include <chrono>
#include <cstdio>
#include <exception>

#include "Generator.h"

// assetgen_demo ROOT: writes the demo's generated content below ROOT.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  try {
    const auto files = demoassets::GenerateDemoAssets(argv[1]);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("assetgen_demo: %zu files in %s (%.1f s)\n", files.size(), argv[1], seconds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "assetgen_demo: %s\n", e.what());
    return 1;
  }
  return 0;
}
