#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Where the generated content goes: loose files below one root folder, and
// the entries of the one archive, data.pak, which the engine's asset lookup
// reads like a folder. Every name is registered once: assets are found by
// their bare file name, so two files of one name would hide each other.
namespace demoassets {

class AssetOutput {
public:
  explicit AssetOutput(std::string root) : root_(std::move(root)) {}

  // Writes bytes to root/relpath (folders are made); throws
  // std::runtime_error when the file cannot be written or the bare name is
  // taken.
  void Write(const std::string& relpath, const std::vector<uint8_t>& bytes);
  // Keeps bytes as an entry of the archive under their bare name.
  void Pack(const std::string& name, std::vector<uint8_t> bytes);
  // Writes the archive of every packed entry to root/relpath, in name order,
  // each entry deflated and dated 2010-01-01 00:00 so that the archive's
  // bytes depend on its content only.
  void WritePak(const std::string& relpath);
  // The full path of root/relpath, for writers that open files themselves;
  // claims the bare name as Write does.
  std::string Claim(const std::string& relpath);

  const std::string& Root() const { return root_; }
  // Every relative path written and every archive entry, in order.
  const std::vector<std::string>& Files() const { return files_; }

private:
  void Reserve(const std::string& bareName);

  std::string root_;
  std::vector<std::string> files_;
  std::map<std::string, bool> names_;  // lower-case bare names taken
  std::map<std::string, std::vector<uint8_t>> pak_;
};

}  // namespace demoassets
