#include "loaders/detail/QmpParse.h"

#include "core/FileSystem.h"
#include "core/Stream.h"
#include "core/Text.h"

namespace qmp_detail {
namespace {

// The lines of a text as the stream line reader gives them: up to each LF,
// a CR before it dropped; a text ending in LF has no empty last line.
class Lines {
public:
  Lines(const char* text, size_t size) : text_(text), size_(size) {}
  bool Next(std::string& line) {
    if (at_ >= size_) return false;
    size_t end = at_;
    while (end < size_ && text_[end] != '\n') ++end;
    line.assign(text_ + at_, end - at_);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    at_ = end < size_ ? end + 1 : end;
    return true;
  }

private:
  const char* text_;
  size_t size_, at_ = 0;
};

std::string WithoutQuotes(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '"') out.push_back(c);
  return out;
}

// The name of a nested object's first line: one "="-part holding "{" and
// at least two words; "" for any other line.
std::string NestedName(const std::string& trimmed) {
  if (trimmed.find('{') == std::string::npos) return "";
  const std::vector<std::string> words = SplitWords(trimmed);
  return words.size() >= 2 ? LowerAscii(words[0]) : "";
}

}  // namespace

bool IsSceneHeader(const std::string& line) {
  const std::vector<std::string> parts = SplitText(line, '_');
  return parts.size() == 3 && parts[0] == "QMP";
}

bool Parse(const char* text, size_t size, Scene& scene) {
  Lines lines(text, size);
  std::string line;
  if (!lines.Next(line) || !IsSceneHeader(line)) return false;
  // The open objects, outermost first. An object on the stack is the last
  // child of the one below it, and a vector only grows at its end while its
  // own object is the innermost open one, so these pointers stay valid.
  std::vector<Object*> open;
  int skipping = 0;  // levels of left-out objects still open
  while (lines.Next(line)) {
    const std::string t = TrimBlank(line);
    if (open.empty()) {
      if (t.empty()) continue;
      const size_t comment = t.find("//");
      const std::vector<std::string> words = SplitWords(comment == std::string::npos ? t : t.substr(0, comment));
      if (words.empty()) continue;
      scene.objects.emplace_back();
      scene.objects.back().name = LowerAscii(words[0]);
      open.push_back(&scene.objects.back());
      continue;
    }
    const size_t eq = t.find('=');
    if (eq != std::string::npos) {
      if (skipping) continue;
      const size_t next = t.find('=', eq + 1);
      const std::string value = t.substr(eq + 1, next == std::string::npos ? std::string::npos : next - eq - 1);
      open.back()->keys[LowerAscii(t.substr(0, eq))] = WithoutQuotes(value);
    } else if (t == "}") {
      if (skipping) --skipping;
      else open.pop_back();
    } else if (const std::string name = NestedName(t); !name.empty()) {
      if (skipping) {
        ++skipping;
      } else if (open.size() >= size_t(kMaxNesting)) {
        skipping = 1;
        ++scene.skipped;
      } else {
        open.back()->children.emplace_back();
        open.back()->children.back().name = name;
        open.push_back(&open.back()->children.back());
      }
    }
  }
  return true;
}

bool ReadablePath(const std::string& path) {
  if (path.empty()) return false;
  if (ExtractProtocol(path) == "abstract") return true;
  if (path.find("::") != std::string::npos) return false;
  if (path[0] == '/' || path[0] == '\\') return false;
  // A drive letter ("c:") names a root too.
  if (path.size() >= 2 && path[1] == ':') return false;
  std::string part;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (part == "..") return false;
      part.clear();
    } else {
      part.push_back(path[i]);
    }
  }
  return true;
}

std::string FileNamePart(const std::string& value) { return StripDir(StripProtocol(value)); }

std::string InSceneFolder(const std::string& scenePath, const std::string& value) {
  const std::string folder = ExtractDir(scenePath), name = FileNamePart(value);
  if (folder.empty() || name.empty() || name == "." || name == "..") return "";
  return folder + "/" + name;
}

}  // namespace qmp_detail
