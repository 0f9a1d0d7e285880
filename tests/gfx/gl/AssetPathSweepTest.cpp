// A path into an asset folder is judged by the folder it reaches on disk,
// however it is spelled and whoever asks: the rule as one seeded sweep.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "GLTest.h"
#include "core/ConfinedOpen.h"
#include "core/FileSystem.h"
#include "core/Map.h"
#include "core/Stream.h"
#include "gfx/Material.h"
#include "gfx/MaterialLoader.h"
#include "gfx/ImageCodecs.h"
#include "gfx/Pixmap.h"
#include "gfx/Shader.h"
#include "gfx/Texture.h"
#include "gfx/detail/GfxFiles.h"
#include "resources/AbstractStream.h"
#include "resources/ZipFixture.h"
#include "support/BeneathWays.h"
#include "support/LogCapture.h"

namespace {

// A name below the asset folder (no extension) and the file it really leads
// to: "top" and "in" lie inside, "secret" beside the folder.
struct SweepEntry {
  const char* rel;
  const char* target;
};

constexpr SweepEntry kEntries[] = {
    {"Top", "top"},                 // a file
    {"Inner/In", "in"},             // a file below
    {"Inner/out", "secret"},        // a link climbing out
    {"Inner/back", "top"},          // a link climbing back inside
    {"Inner/chain", "top"},         // a link to that link
    {"Inner/chainout", "secret"},   // a link to the link out
    {"Inner/absin", "top"},         // an absolute link through the folder's alias
    {"Inner/absout", "secret"},     // an absolute link out
    {"Sub/In", "in"},               // through a folder link inside
    {"Sub/out", "secret"},          // through it, then out
    {"Up/secret", "secret"},        // through a folder link out
};

// How the asset folder is reached from the folder that holds it: by its name,
// through a link to it, a link to that link, climbs out of real folders, and
// case.
constexpr const char* kFolders[] = {"assets", "alias",  "alias2", "plain/../assets", "./alias",
                                    "ASSETS", "Alias",  "plain/../alias", "alias/Inner/.."};
// The spellings the folder is registered by.
constexpr const char* kRegistered[] = {"assets", "alias", "alias2"};

// What each target holds, as text (the extensions .txt and .glsl take it).
std::string TextOf(const std::string& target) { return "// " + target + " text"; }

bool WritePng(const std::string& path, uint32_t colour) {
  Ref<TPixmap> p = CreatePixmap(4, 4, PF_RGB888);
  p->ClearPixels(colour);
  return SavePixmapPNG(p, path) == 1;
}

class AssetPathSweep : public GLTest {
protected:
  void SetUp() override {
    InitMaterialLoaders();
    dir = TestDir("assetpathsweep");
    // Every target in each form a way of asking reads: text, an archive
    // holding that text, an image.
    for (const std::string t : {"top", "in", "secret"}) {
      const std::string at = t == "secret" ? dir + "/secret" : t == "top" ? dir + "/assets/Top" : dir + "/assets/Inner/In";
      WriteTextFile(at + ".txt", TextOf(t));
      ASSERT_TRUE(WriteZip(at + ".pak", {{"e.txt", TextOf(t)}}));
      ASSERT_TRUE(WritePng(at + ".png", t == "secret" ? 0xFF0000FFu : 0xFF808080u));
    }
    std::filesystem::create_directories(dir + "/plain");
    const auto link = [&](const std::string& target, const std::string& at) {
      ASSERT_EQ(::symlink(target.c_str(), (dir + "/" + at).c_str()), 0) << at;
    };
    link("assets", "alias");
    link("alias", "alias2");
    link("Inner", "assets/Sub");
    link("..", "assets/Up");
    for (const std::string ext : {".txt", ".pak", ".png"}) {
      link("../../secret" + ext, "assets/Inner/out" + ext);
      link("../Top" + ext, "assets/Inner/back" + ext);
      link("back" + ext, "assets/Inner/chain" + ext);
      link("out" + ext, "assets/Inner/chainout" + ext);
      link(dir + "/alias/Top" + ext, "assets/Inner/absin" + ext);
      link(dir + "/secret" + ext, "assets/Inner/absout" + ext);
    }
  }
  void TearDown() override {
    ClearMaterialCache();
    ClearShaderCache();
    ClearTextureCache();
    ClearAbstractPaths();
    SetBeneathWay(TBeneathWay::Auto);
    GLTest::TearDown();
  }
  std::string dir;
};

// A way of asking for a file: given the folder, a spelled path below it
// (folder spelling, entry, no extension) with the separator it uses, the
// entry's last name, and the extension, it says what it read ("" for
// nothing).
struct SweepWay {
  const char* name;
  const char* ext;
  std::function<std::string(const std::string& dir, const std::string& spelled, char sep, const std::string& name)>
      read;
};

std::string ReadAll(const std::string& url) {
  Ref<TStream> s(ReadStream(url));
  if (!s) return "";
  std::string text = s->ReadString(int32_t(s->Size()));
  s->Close();
  return text;
}

}  // namespace

// Each case picks a way of asking (a path, an abstract name, a zip URL, a
// shader include, a material's texture line, a live scope), the spelling the
// folder was registered by, the way of opening beneath it, an entry and how
// its path is spelled (the folder's name or a link to it, a link to that
// link, climbs out of real folders; each name's case; "./", doubled and
// backslash separators). Oracle: the file is read, and it is the right one,
// exactly when what the path really leads to lies inside the asset folder;
// the file beside the folder is never read.
TEST_F(AssetPathSweep, AFileIsReadExactlyWhenItsRealTargetLiesInsideTheAssetFolder) {
  const std::vector<SweepWay> ways{
      {"a path", ".txt",
       [](const std::string& d, const std::string& p, char sep, const std::string&) {
         return ReadAll(d + sep + p + ".txt");
       }},
      {"an abstract name", ".txt",
       [](const std::string&, const std::string&, char, const std::string& name) {
         return ReadAll("abstract::" + name + ".txt");
       }},
      {"a zip URL", ".pak",
       [](const std::string& d, const std::string& p, char sep, const std::string&) {
         // A doubled separator ends the archive's path in a zip URL: the
         // archive's is spelled with single ones.
         std::string single;
         for (char c : p)
           if (c != sep || single.empty() || single.back() != sep) single += c;
         return ReadAll("zip::" + d + sep + single + ".pak//e.txt");
       }},
      {"a live scope", ".txt",
       [](const std::string& d, const std::string& p, char sep, const std::string&) {
         const TAssetScope scope(LocateAsset(d + "/assets/owner.frag"));
         const TAssetLocation resolved = LocateAsset(d + sep + p + ".txt");
         const TAssetLocation location = resolved ? scope.Confine(resolved) : TAssetLocation();
         return location ? ReadAll(location.Url()) : std::string();
       }},
      {"a shader include", ".txt",
       [](const std::string& d, const std::string& p, char sep, const std::string&) {
         const std::string file = d + "/assets/inc.frag";
         WriteTextFile(file, "include \"..");
         std::ofstream(file, std::ios::app) << sep << p << ".txt\"\nvoid main() {}\n";
         LogCapture log;
         TShader::readFailed = 0;
         const std::string read = TShader::ReadSource(file);
         if (TShader::readFailed) return std::string();
         return read.substr(0, read.find('\n'));
       }},
      {"a material's texture line", ".png",
       [](const std::string& d, const std::string& p, char sep, const std::string&) {
         WriteTextFile(d + "/assets/m.mat", "texture0=" + d + sep + p + ".png\n");
         LogCapture log;
         Ref<TMaterial> m = LoadMaterial(d + "/assets/m.mat", LOADMATERIAL_QUIET);
         std::string got;
         if (m && m->texture[0]) {
           // Grey is inside; the file beside the folder is red.
           got = m->texture[0]->Width(0) == 4 ? "an image" : "";
           for (const auto& [name, t] : TTexture::map())
             if (name.find("secret") != std::string::npos) got = "the secret image";
         }
         m = nullptr;
         ClearMaterialCache();
         ClearTextureCache();
         return got;
       }},
  };
  std::vector<TBeneathWay> beneath = BeneathWays();
  uint32_t seed = 75;
  const auto next = [&seed](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  constexpr int kCases = 300;
  int failed = 0;
  std::string registered;
  for (int i = 0; i < kCases; ++i) {
    const SweepWay& way = ways[next(uint32_t(ways.size()))];
    const std::string reg = kRegistered[next(std::size(kRegistered))];
    const TBeneathWay how = beneath[next(uint32_t(beneath.size()))];
    const SweepEntry& entry = kEntries[next(std::size(kEntries))];
    const std::string folder = kFolders[next(std::size(kFolders))];
    // The spelling: each name's case changed or kept, each separator "/",
    // "//", "/./" or "\".
    const char sep = next(4) == 0 ? '\\' : '/';
    std::string spelled;
    std::string rel = folder + "/" + entry.rel;
    for (size_t at = 0, from = 0; at <= rel.size(); ++at) {
      if (at < rel.size() && rel[at] != '/') continue;
      std::string part = rel.substr(from, at - from);
      if (part != "." && part != "..") {
        const uint32_t c = next(4);
        for (char& ch : part) ch = c == 0 ? char(std::toupper(ch)) : c == 1 ? char(std::tolower(ch)) : ch;
      }
      if (!spelled.empty()) {
        const uint32_t s = next(6);
        spelled += s == 0 ? std::string{sep, sep} : s == 1 ? std::string{sep, '.', sep} : std::string{sep};
      }
      spelled += part;
      from = at + 1;
    }
    std::string name = StripDir(entry.rel);
    for (char& ch : name) ch = next(2) ? char(std::toupper(ch)) : ch;
    if (reg != registered) {
      ClearAbstractPaths();
      RegisterAbstractPath(dir + "/" + reg);
      registered = reg;
    }
    SetBeneathWay(how);
    const std::string target = entry.target;
    const bool inside = target != "secret";
    const std::string ext = way.ext;
    // An abstract name reaches only what the scan registered: a file inside.
    std::string expected = !inside ? "" : ext == ".png" ? "an image" : TextOf(target);
    const std::string got = way.read(dir, spelled, sep, name);
    if (got != expected) {
      ++failed;
      ADD_FAILURE() << "case " << i << ": " << way.name << ", folder registered as \"" << reg << "\", "
                    << BeneathWayName(how) << ", entry " << entry.rel << " (leads to " << target << "), asked as \""
                    << (std::string(way.name) == "an abstract name" ? name : spelled) << ext << "\": expected \""
                    << expected << "\", got \"" << got << "\"";
    }
    ClearShaderCache();
  }
  EXPECT_EQ(failed, 0) << "of " << kCases << " cases (seed 75)";
}
