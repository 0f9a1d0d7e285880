#include "loaders/ObjReader.h"

#include <map>

#include "core/AppLog.h"
#include "core/FileSystem.h"
#include "core/Stream.h"
#include "core/StreamError.h"
#include "core/Text.h"
#include "gfx/MaterialLoader.h"
#include "loaders/MeshLoader.h"
#include "loaders/detail/ObjParse.h"
#include "mesh/Mesh.h"
#include "mesh/MeshFunctions.h"
#include "resources/AbstractStream.h"

Ref<TMesh> TObjMeshLoader::Load(const std::string& path) { return LoadMeshObj(path); }

void AppendFloat(TBank* bank, float value) {
  const size_t at = bank->Size();
  bank->Resize(at + 4);
  bank->PokeFloat(at, value);
}

namespace {

// Reads a stream in blocks into a line consumer; false (with the reason) when
// the stream fails part way.
template <class Consumer>
bool ReadLines(TStream* stream, Consumer& consumer, std::string& reason) {
  try {
    std::vector<char> block(size_t(1) << 16);
    for (;;) {
      const int64_t n = stream->Read(block.data(), int64_t(block.size()));
      if (n <= 0) break;
      consumer.Feed(block.data(), size_t(n));
    }
  } catch (const TStreamException& e) {
    reason = e.what();
    return false;
  }
  consumer.Finish();
  return true;
}

// The MTL library's lines, each trimmed and lower-cased.
class MtlParser {
public:
  void Feed(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      const char c = data[i];
      if (c == '\n' || c == '\0') {
        Line();
      } else if (c != '\r') {
        line_ += c;
      }
    }
  }
  void Finish() { Line(); }
  std::vector<Ref<TObjMTL>> entries;

private:
  void Line() {
    const std::string line = LowerAscii(TrimBlank(line_));
    line_.clear();
    // The keyword goes with its blank, but the trim has already taken the
    // blank of a "newmtl " line that names nothing: that bare keyword is an
    // entry too, with an empty name.
    if (line == "newmtl" || line.rfind("newmtl ", 0) == 0) {
      Ref<TObjMTL> e(new TObjMTL());
      e->name = TrimBlank(line.substr(6));
      entries.push_back(e);
    } else if (line.rfind("map_kd ", 0) == 0 && !entries.empty()) {
      // A map_kd line before the first entry has no entry to go to.
      const std::string t = StripAll(TrimBlank(line.substr(7)));
      Ref<TMaterial> m;
      for (const char* ext : {".mat", ".dds", ".tga", ".png", ".bmp", ".jpg"})
        if ((m = LoadMaterial("abstract::" + t + ext, LOADMATERIAL_QUIET))) break;
      entries.back()->material = m;
    }
  }
  std::string line_;
};

// The library's entries; opened tells whether the file opened at all, which
// is not reported here (a library is looked for in several places).
std::vector<Ref<TObjMTL>> ReadMTLLib(const std::string& path, bool& opened) {
  Ref<TStream> stream(ReadStream(path));
  opened = bool(stream);
  if (!stream) return {};
  AppLog("Loading material file \"" + path + "\"...");
  MtlParser parser;
  std::string reason;
  if (!ReadLines(stream.Get(), parser, reason)) AppLog("Failed to load material file.", APPLOG_WARNING);
  stream->Close();
  return parser.entries;
}

}  // namespace

std::vector<Ref<TObjMTL>> ParseMTLLib(const std::string& Path) {
  bool opened = false;
  std::vector<Ref<TObjMTL>> entries = ReadMTLLib(Path, opened);
  if (!opened) {
    AppLog("Loading material file \"" + Path + "\"...");
    AppLog("Failed to load material file.", APPLOG_WARNING);
  }
  return entries;
}

Ref<TMesh> LoadMeshObj(const std::string& path) {
  Ref<TStream> stream(ReadStream(path));
  if (!stream) {
    AppLog("Failed to open stream.", APPLOG_WARNING);
    return nullptr;
  }
  obj_detail::ObjData data;
  // The library an "mtllib" line names: as written, beside the OBJ file,
  // then through the abstract lookup; a place where it does not open is
  // passed over quietly, and one warning follows only when no place gives
  // it. A library is read once per load, by its resolved location: a file
  // of many "mtllib" lines naming one library (in any spelling) would
  // otherwise read it, and keep its entries, once per line.
  std::map<std::string, std::vector<Ref<TObjMTL>>> read;
  auto libraries = [&path, &read](const std::string& name) {
    for (const std::string& candidate :
         {name, ExtractDir(path) + "/" + StripDir(name), std::string("abstract::") + name}) {
      const std::string location = AbstractPath(candidate);
      auto known = location.empty() ? read.end() : read.find(location);
      bool opened = true;  // a place where it does not open gives no entries
      std::vector<Ref<TObjMTL>> entries = known != read.end() ? known->second : ReadMTLLib(candidate, opened);
      if (!location.empty()) read[location] = entries;
      if (!entries.empty()) return entries;
    }
    AppLog("Failed to load material file \"" + name + "\".", APPLOG_WARNING);
    return std::vector<Ref<TObjMTL>>{};
  };
  obj_detail::Parser parser(data, libraries);
  std::string reason;
  const bool whole = ReadLines(stream.Get(), parser, reason);
  stream->Close();
  if (!whole) {
    AppLog("OBJ file \"" + path + "\" refused: " + reason + ".", APPLOG_WARNING);
    return nullptr;
  }
  std::vector<Ref<TSurface>> surfaces = obj_detail::BuildSurfaces(data);
  data.notices.Flush(path);
  Ref<TMesh> mesh = CreateMesh(nullptr);
  for (TSurface* s : surfaces) mesh->surfaces.AddLast(s);
  mesh->Update();
  return mesh;
}
