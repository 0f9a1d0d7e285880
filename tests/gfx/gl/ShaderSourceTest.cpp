// Shader sources and material files are outside data: what they name may not
// reach beyond the asset folders, grow without bound, or end the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

#include "GLTest.h"
#include "core/AppLog.h"
#include "core/ConfinedOpen.h"
#include "core/FileSystem.h"
#include "core/Map.h"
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
#include "support/LongFolderChain.h"

namespace {

const char* kFrag = "void main() { gl_FragColor = vec4(1.0); }\n";
// Text that must never reach a shader source from outside the asset folders.
const char* kSecret = "// SECRET outside the assets\n";

class ShaderSourceTest : public GLTest {
protected:
  void SetUp() override {
    ResetAppLog();
    InitMaterialLoaders();
    // Resolved paths come back lower-cased: keep the folder lower-case.
    dir = TestDir(LowerAscii(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    assets = dir + "/assets";
    WriteTextFile(dir + "/secret.glsl", kSecret);
    WriteTextFile(dir + "/secret.vert", std::string(kSecret) + kVert);
    WriteTextFile(dir + "/secret.frag", std::string(kSecret) + kFrag);
    WriteTextFile(assets + "/shaders/plain.vert", kVert);
    WriteTextFile(assets + "/shaders/common.glsl", "// common\n");
    WriteTextFile(assets + "/shaders/lib/deep.glsl", "// deep\n");
    WriteTextFile(assets + "/other/other.glsl", "// other\n");
  }
  void TearDown() override {
    ClearMaterialCache();
    ClearShaderCache();
    ClearTextureCache();
    ClearAbstractPaths();
    ResetAppLog();
    GLTest::TearDown();
  }
  std::string dir, assets;
};

// Writes a small grey PNG at path (making its folder); false when it fails.
bool WriteGreyPng(const std::string& path) {
  Ref<TPixmap> p = CreatePixmap(4, 4, PF_RGB888);
  p->ClearPixels(0xFF808080u);
  std::filesystem::create_directories(ExtractDir(path));
  return SavePixmapPNG(p, path) == 1;
}

// Reads file, whose first line includes include and whose second is
// "void main() {}": text (nullptr when the read must fail), an empty line,
// then that second line; or a failed read whose warning names the include,
// the file and, after them, why.
void ExpectIncludeRead(const std::string& file, const std::string& include, const char* text,
                       const std::string& why = "") {
  LogCapture log;
  TShader::readFailed = 0;
  const std::string read = TShader::ReadSource(file);
  EXPECT_EQ(read.find("SECRET"), std::string::npos);
  if (text) {
    EXPECT_EQ(TShader::readFailed, 0) << log.Text();
    EXPECT_EQ(read, std::string(text) + "\n\nvoid main() {}\n");
  } else {
    EXPECT_EQ(TShader::readFailed, 1);
    EXPECT_EQ(read, "");
    EXPECT_TRUE(log.HasPrefix("Warning: Shader include \"" + include + "\" in \"" + file + "\"" + why)) << log.Text();
  }
}

}  // namespace

TEST_F(ShaderSourceTest, IncludesStayInsideTheShadersFolderItsArchiveAndTheAssetFolders) {
  // A pak holding shaders of its own, one level down.
  ASSERT_TRUE(WriteZip(assets + "/shaders.pak", {{"glsl/inpak.glsl", "// in pak\n"},
                                                 {"top.glsl", "// pak top\n"},
                                                 {"glsl/case.frag", "include \"inpak.glsl\"\n"}}));
  // An unpacked download can carry links: only where a link really leads
  // counts. dir (above the assets) holds the secrets, outside.pak one more.
  ASSERT_TRUE(WriteZip(dir + "/outside.pak", {{"secret.glsl", kSecret}}));
  for (const auto& [link, target] : std::vector<std::pair<std::string, std::string>>{
           {"shaders/dlink", "../.."},                       // a folder link out
           {"shaders/flink.glsl", dir + "/secret.glsl"},     // a file link out
           {"shaders/rootlink", "/"},                        // the whole file system
           {"linked.pak", dir + "/outside.pak"},             // an archive out
           {"shaders/inlink", "../other"},                   // inside: a folder
           {"shaders/commonlink.glsl", "common.glsl"},       // inside: a file
       })
    ASSERT_EQ(symlink(target.c_str(), (assets + "/" + link).c_str()), 0) << link;
  RegisterAbstractPath(assets);
  const std::string pak = "zip::" + assets + "/shaders.pak//glsl/";
  struct Case {
    std::string file;     // where the including file lies
    std::string include;  // the name on its include line
    const char* text;     // the included text, or nullptr when refused
  };
  const Case cases[] = {
      {assets + "/shaders/", "common.glsl", "// common"},
      {assets + "/shaders/", "lib/deep.glsl", "// deep"},
      {assets + "/shaders/lib/", "../common.glsl", "// common"},
      {assets + "/shaders/", "../other/other.glsl", "// other"},  // up, but inside the asset folder
      {assets + "/shaders/", "abstract::other.glsl", "// other"},
      {assets + "/shaders/", "abstract::inpak.glsl", "// in pak"},
      {pak, "inpak.glsl", "// in pak"},
      {pak, "../top.glsl", "// pak top"},
      {pak, "sub/../inpak.glsl", "// in pak"},
      {assets + "/shaders/", "inlink/other.glsl", "// other"},
      {assets + "/shaders/", "commonlink.glsl", "// common"},
      // Out of bounds: absolute names, ".." leaving the folders, other protocols.
      {assets + "/shaders/", dir + "/secret.glsl", nullptr},
      {assets + "/shaders/", assets + "/shaders/common.glsl", nullptr},
      {assets + "/shaders/", "/proc/self/environ", nullptr},
      {assets + "/shaders/", "../../secret.glsl", nullptr},
      {assets + "/shaders/", "../../../../../../../../../etc/hostname", nullptr},
      {assets + "/shaders/", "buf::" + dir + "/secret.glsl", nullptr},
      {assets + "/shaders/", "zip::" + dir + "/secret.glsl//x", nullptr},
      {pak, "/etc/hostname", nullptr},
      {pak, "../../secret.glsl", nullptr},
      {dir + "/loose/", "../secret.glsl", nullptr},  // a file outside the asset folders keeps to its own
      // Inside by their text, outside by where their links lead.
      {assets + "/shaders/", "dlink/secret.glsl", nullptr},
      {assets + "/shaders/", "flink.glsl", nullptr},
      {assets + "/shaders/", "rootlink" + dir + "/secret.glsl", nullptr},
      {assets + "/shaders/", "zip::" + assets + "/linked.pak//secret.glsl", nullptr},
      {pak, "zip::" + assets + "/linked.pak//secret.glsl", nullptr},
      // Not found: warned like a refusal.
      {assets + "/shaders/", "missing.glsl", nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " includes " + c.include);
    std::string file = c.file + "case" + std::to_string(n++) + ".frag";
    const std::string line = "include \"" + c.include + "\"\nvoid main() {}\n";
    if (file.rfind("zip::", 0) == 0) {
      // Each pak case gets an archive of its own, registered as an asset.
      const std::string name = "case" + std::to_string(n) + ".pak";
      ASSERT_TRUE(WriteZip(assets + "/" + name, {{"glsl/inpak.glsl", "// in pak\n"},
                                                 {"top.glsl", "// pak top\n"},
                                                 {"glsl/case.frag", line}}));
      file = "zip::" + assets + "/" + name + "//glsl/case.frag";
    } else {
      WriteTextFile(file, line);
    }
    ExpectIncludeRead(file, c.include, c.text);
  }

  // An include that is not found deep in the tree names the file that holds
  // it, not only the top file.
  WriteTextFile(assets + "/shaders/lib/broken.glsl", "include \"nothere.glsl\"\n");
  WriteTextFile(assets + "/shaders/top.frag", "include \"lib/broken.glsl\"\n");
  {
    LogCapture log;
    TShader::readFailed = 0;
    EXPECT_EQ(TShader::ReadSource(assets + "/shaders/top.frag"), "");
    EXPECT_EQ(TShader::readFailed, 1);
    EXPECT_EQ(log.Count("Warning: Shader include \"nothere.glsl\" in \"" + assets + "/shaders/lib/broken.glsl\" was not found."), 1)
        << log.Text();
  }

  // Through LoadShader the refusal is the missing-file warning of the stage.
  WriteTextFile(assets + "/shaders/evil.frag", "include \"../../secret.glsl\"\n" + std::string(kFrag));
  LogCapture log;
  EXPECT_EQ(LoadShader(assets + "/shaders/plain.vert", assets + "/shaders/evil.frag"), nullptr);
  EXPECT_EQ(log.Count("Warning: Failed to load fragment shader file \"" + assets + "/shaders/evil.frag\"."), 1);
  EXPECT_EQ(log.Count("Warning: Failed to load shader."), 1);
}

TEST_F(ShaderSourceTest, AMaterialNamesShadersOnlyInsideItsFolderItsArchiveAndTheAssetFolders) {
  WriteTextFile(assets + "/shaders/ok.frag", kFrag);
  WriteTextFile(assets + "/materials/outside.mat", "shader=" + dir + "/secret.vert," + dir + "/secret.frag\n");
  WriteTextFile(assets + "/materials/shadow.mat", "shadowshader=\"" + dir + "/secret.vert\"\n");
  WriteTextFile(assets + "/materials/inside.mat", "shader=abstract::plain.vert,abstract::ok.frag\n");
  WriteTextFile(dir + "/loose/beside.mat", "shader=" + dir + "/loose/own.vert\n");
  WriteTextFile(dir + "/loose/own.vert", kVert);
  ASSERT_TRUE(WriteZip(assets + "/mats.pak", {{"packed.mat", "shader=" + dir + "/secret.vert\n"}}));
  // Links: one out of the assets (to dir, above them), one to their shaders
  // (named to sort after them, so that the scan maps the shaders by their
  // own folder).
  ASSERT_EQ(symlink("../..", (assets + "/materials/mlink").c_str()), 0);
  ASSERT_EQ(symlink("shaders", (assets + "/zshaders").c_str()), 0);
  const std::string linked = assets + "/materials/mlink/secret.vert";
  WriteTextFile(assets + "/materials/linked.mat", "shader=" + linked + "," + assets + "/materials/mlink/secret.frag\n");
  WriteTextFile(assets + "/materials/inlink.mat", "shader=" + assets + "/zshaders/plain.vert\n");
  RegisterAbstractPath(assets);

  LogCapture log;
  for (const char* name : {"abstract::outside.mat", "abstract::shadow.mat", "abstract::packed.mat", "abstract::linked.mat"}) {
    SCOPED_TRACE(name);
    Ref<TMaterial> m = LoadMaterial(name);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->shader, nullptr);
    EXPECT_EQ(m->shadowshader, nullptr);
  }
  EXPECT_EQ(log.Count("Warning: Failed to load vertex shader file \"" + dir + "/secret.vert\"."), 3);
  EXPECT_EQ(log.Count("Warning: Failed to load vertex shader file \"" + linked + "\"."), 1);
  EXPECT_EQ(log.Count("Warning: Failed to load shader."), 4);
  EXPECT_TRUE(TShader::map().empty());
  Ref<TMaterial> throughLink = LoadMaterial("abstract::inlink.mat");
  ASSERT_TRUE(throughLink && throughLink->shader);
  EXPECT_EQ(throughLink->shader->vertpath, assets + "/zshaders/plain.vert");

  Ref<TMaterial> inside = LoadMaterial("abstract::inside.mat");
  ASSERT_TRUE(inside && inside->shader);
  EXPECT_EQ(inside->shader->fragpath, assets + "/shaders/ok.frag");
  Ref<TMaterial> beside = LoadMaterial(dir + "/loose/beside.mat");
  ASSERT_TRUE(beside && beside->shader);
  EXPECT_EQ(beside->shader->vertpath, dir + "/loose/own.vert");
}

// Texture lines follow the rule of shader lines: an image outside the
// material's folder and the asset folders, by its text or by where its links
// lead, is refused, also when it is tried beside the material.
TEST_F(ShaderSourceTest, AMaterialTakesTexturesOnlyFromInsideItsFolderAndTheAssetFolders) {
  Ref<TPixmap> p = CreatePixmap(4, 4, PF_RGB888);
  p->ClearPixels(0xFF808080u);
  for (const std::string& png : {dir + "/secret.png", assets + "/textures/inside.png", assets + "/materials/beside.png"}) {
    std::filesystem::create_directories(ExtractDir(png));
    ASSERT_EQ(SavePixmapPNG(p, png), 1) << png;
  }
  ASSERT_EQ(symlink("../..", (assets + "/materials/tlink").c_str()), 0);
  ASSERT_EQ(symlink((dir + "/secret.png").c_str(), (assets + "/materials/flink.png").c_str()), 0);
  ASSERT_EQ(symlink("../textures/inside.png", (assets + "/materials/inlink.png").c_str()), 0);
  const struct {
    std::string value;
    bool loads;
  } lines[] = {
      {dir + "/secret.png", false},                         // absolute, outside
      {assets + "/materials/tlink/secret.png", false},      // through a folder link out
      {"flink.png", false},                                 // beside the material, a file link out
      {"abstract::inside.png", true},
      {"inlink.png", true},                                 // beside the material, a link inside
      {"beside.png", true},
  };
  std::string text;
  for (size_t i = 0; i < std::size(lines); ++i) text += "texture" + std::to_string(i) + "=" + lines[i].value + "\n";
  WriteTextFile(assets + "/materials/textured.mat", text);
  RegisterAbstractPath(assets);

  LogCapture log;
  Ref<TMaterial> m = LoadMaterial("abstract::textured.mat");
  ASSERT_TRUE(m);
  ASSERT_GE(m->Slots(), int32_t(std::size(lines)));
  for (size_t i = 0; i < std::size(lines); ++i) EXPECT_EQ(m->texture[i] != nullptr, lines[i].loads) << lines[i].value;
  for (const std::string& refused :
       {dir + "/secret.png", assets + "/materials/tlink/secret.png", assets + "/materials/flink.png"})
    EXPECT_EQ(log.Count("Warning: Material \"" + assets + "/materials/textured.mat\": texture \"" + refused +
                        "\" lies outside the material's folder and the asset folders; refused."),
              1)
        << log.Text();
  for (const auto& [name, texture] : TTexture::map()) EXPECT_EQ(name.find("secret"), std::string::npos) << name;
}

// Whether a named file lies inside is settled by opening it beneath the
// folder's descriptor, by either way of opening: a link chain inside the
// assets that resolves past PATH_MAX (which realpath cannot follow) leads
// out nowhere, for includes, texture lines and archives alike, a name whose
// case twin is a link out opens the file the scan checked, and a link whose
// text is absolute or climbs above the assets but lands back inside them is
// included like any other inside.
TEST_F(ShaderSourceTest, LinksTooLongToCheckByPathAndCaseTwinsStillCannotLeadOut) {
  Ref<TPixmap> p = CreatePixmap(4, 4, PF_RGB888);
  p->ClearPixels(0xFF808080u);
  for (const std::string& png : {dir + "/secret.png", assets + "/textures/inside.png"}) {
    std::filesystem::create_directories(ExtractDir(png));
    ASSERT_EQ(SavePixmapPNG(p, png), 1) << png;
  }
  std::ifstream png(dir + "/secret.png", std::ios::binary);
  const std::string pngBytes{std::istreambuf_iterator<char>(png), {}};
  ASSERT_TRUE(WriteZip(dir + "/outside.pak", {{"secret.glsl", kSecret}, {"secret.png", pngBytes}}));
  WriteTextFile(assets + "/shaders/Twin.glsl", "// twin inside\n");
  ASSERT_EQ(symlink((dir + "/secret.glsl").c_str(), (assets + "/shaders/twin.glsl").c_str()), 0);
  // Links whose text leaves the assets but that land back inside them.
  const std::string real = FollowLinks(assets).value_or("");
  ASSERT_NE(real, "");
  ASSERT_EQ(symlink((real + "/shaders/common.glsl").c_str(), (assets + "/shaders/absin.glsl").c_str()), 0);
  ASSERT_EQ(symlink("../../assets/shaders/common.glsl", (assets + "/shaders/viaparent.glsl").c_str()), 0);
  LongFolderChain chain(assets);
  ASSERT_TRUE(chain.Made());
  const std::string out = chain.Link("out.glsl", 1, "secret.glsl");
  const std::string in = chain.Link("in.glsl", 0, "shaders/common.glsl");
  const std::string outPng = chain.Link("out.png", 1, "secret.png");
  const std::string inPng = chain.Link("in.png", 0, "textures/inside.png");
  const std::string outPak = chain.Link("out.pak", 1, "outside.pak");
  for (const std::string& link : {out, in, outPng, inPng, outPak}) ASSERT_NE(link, "");
  ASSERT_FALSE(FollowLinks(assets + "/" + out));
  WriteTextFile(assets + "/materials/chain.mat", "texture0=" + assets + "/" + inPng + "\ntexture1=" + assets + "/" +
                                                     outPng + "\ntexture2=zip::" + assets + "/" + outPak +
                                                     "//secret.png\n");
  RegisterAbstractPath(assets);
  const struct {
    std::string include;
    const char* text;  // nullptr when refused
  } cases[] = {
      {"../" + in, "// common"},
      {"../" + out, nullptr},
      {"zip::" + assets + "/" + outPak + "//secret.glsl", nullptr},
      {"twin.glsl", "// twin inside"},
      {"abstract::twin.glsl", "// twin inside"},
      {"absin.glsl", "// common"},
      {"viaparent.glsl", "// common"},
      {"abstract::absin.glsl", "// common"},
      {"abstract::viaparent.glsl", "// common"},
  };
  for (TBeneathWay way : BeneathWays()) {
    SCOPED_TRACE(BeneathWayName(way));
    SetBeneathWay(way);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.include.substr(0, 80));
      const std::string file = assets + "/shaders/chain.frag";
      WriteTextFile(file, "include \"" + c.include + "\"\nvoid main() {}\n");
      ExpectIncludeRead(file, c.include, c.text, " lies outside the shader's folder and the asset folders");
    }
    LogCapture log;
    Ref<TMaterial> m = LoadMaterial("abstract::chain.mat");
    ASSERT_TRUE(m);
    EXPECT_NE(m->texture[0], nullptr);
    EXPECT_EQ(m->texture[1], nullptr);
    EXPECT_EQ(m->texture[2], nullptr);
    for (const std::string& refused : {assets + "/" + outPng, "zip::" + assets + "/" + outPak + "//secret.png"})
      EXPECT_EQ(log.Count("Warning: Material \"" + assets + "/materials/chain.mat\": texture \"" + refused +
                          "\" lies outside the material's folder and the asset folders; refused."),
                1)
          << log.Text();
    for (const auto& [name, texture] : TTexture::map()) EXPECT_EQ(name.find("secret"), std::string::npos) << name;
    m = nullptr;
    ClearMaterialCache();
    ClearTextureCache();
  }
  SetBeneathWay(TBeneathWay::Auto);
}

// A link inside an asset folder is judged against that folder, whoever asks.
// A material or shader outside the asset folders, in a folder above them,
// does not let the assets' links out through while it loads: not to a path
// read or an abstract name, not to its shader and texture lines, not to the
// includes of the shaders it names or of its own. It takes the files beside
// it, by the spelling they have on disk, in a folder of either case. The
// same names asked from inside the asset folders are the reference.
TEST_F(ShaderSourceTest, ALinkInAnAssetFolderIsJudgedAgainstThatFolderWhoeverAsks) {
  const auto loads = [](const std::string& mat, const std::string& text, bool texture) {
    WriteTextFile(mat, text);
    Ref<TMaterial> m = LoadMaterial(mat);
    return m && (texture ? m->texture[0] != nullptr : m->shader != nullptr);
  };
  const auto reads = [](const std::string& url) {
    Ref<TStream> s = ReadStream(url);
    return s && s->ReadString(s->Size()).find("SECRET") != std::string::npos;
  };
  // What a row asks for, g being the folder that holds the assets and f the
  // asking file's folder (g, outside the asset folders, or g/assets); true
  // when it got it.
  const struct {
    const char* what;
    bool got;
    std::function<bool(const std::string& g, const std::string& f)> ask;
  } rows[] = {
      {"a path read while the scope lives", false,
       [&](const std::string& g, const std::string& f) {
         const TAssetScope scope(LocateAsset(f + "/own.vert"));
         return reads(g + "/assets/shaders/evil.glsl");
       }},
      {"an abstract name read while the scope lives", false,
       [&](const std::string&, const std::string& f) {
         const TAssetScope scope(LocateAsset(f + "/own.vert"));
         return reads("abstract::late.glsl");
       }},
      {"a shader line", false,
       [&](const std::string& g, const std::string& f) {
         return loads(f + "/line.mat", "shader=" + g + "/assets/shaders/evil.vert," + g + "/assets/shaders/ok.frag\n",
                      false);
       }},
      {"an include of a shader it names", false,
       [&](const std::string& g, const std::string& f) {
         return loads(f + "/inc.mat", "shader=" + g + "/assets/shaders/plain.vert," + g + "/assets/shaders/inc.frag\n",
                      false);
       }},
      {"a texture line", false,
       [&](const std::string& g, const std::string& f) {
         return loads(f + "/tex.mat", "texture0=" + g + "/assets/textures/evil.png\n", true);
       }},
      {"an include of its own", false,
       [&](const std::string&, const std::string& f) { return LoadShader(f + "/own.vert", f + "/reach.frag") != nullptr; }},
      {"its own texture", true,
       [&](const std::string&, const std::string& f) { return loads(f + "/own.mat", "texture0=beside.png\n", true); }},
      {"its own shaders", true,
       [&](const std::string&, const std::string& f) {
         return loads(f + "/ownshader.mat", "shader=" + f + "/own.vert," + f + "/own.frag\n", false);
       }},
  };
  for (const std::string& g : {dir + "/lower", dir + "/Home/Game"}) {
    SCOPED_TRACE(g);
    WriteTextFile(g + "/secret.glsl", kSecret);
    WriteTextFile(g + "/secret.vert", std::string(kSecret) + kVert);
    ASSERT_TRUE(WriteGreyPng(g + "/secret.png"));
    WriteTextFile(g + "/assets/shaders/plain.vert", kVert);
    WriteTextFile(g + "/assets/shaders/ok.frag", kFrag);
    WriteTextFile(g + "/assets/shaders/inc.frag", "include \"evil.glsl\"\n" + std::string(kFrag));
    WriteTextFile(g + "/assets/shaders/late.glsl", "// late\n");
    for (const auto& [link, target] : std::vector<std::pair<std::string, std::string>>{
             {"shaders/evil.glsl", "../../secret.glsl"},
             {"shaders/evil.vert", "../../secret.vert"},
             {"textures/evil.png", "../../secret.png"},
         }) {
      std::filesystem::create_directories(ExtractDir(g + "/assets/" + link));
      ASSERT_EQ(symlink(target.c_str(), (g + "/assets/" + link).c_str()), 0) << link;
    }
    for (const std::string& f : {g, g + "/assets"}) {
      WriteTextFile(f + "/own.vert", kVert);
      WriteTextFile(f + "/own.frag", kFrag);
      WriteTextFile(f + "/reach.frag", "include \"" + std::string(f == g ? "assets/" : "") +
                                           "shaders/evil.glsl\"\n" + kFrag);
      ASSERT_TRUE(WriteGreyPng(f + "/beside.png"));
    }
    RegisterAbstractPath(g + "/assets");
    // Swapped for a link out after the scan checked it.
    ASSERT_EQ(::unlink((g + "/assets/shaders/late.glsl").c_str()), 0);
    ASSERT_EQ(symlink("../../secret.glsl", (g + "/assets/shaders/late.glsl").c_str()), 0);
    for (TBeneathWay way : BeneathWays()) {
      SetBeneathWay(way);
      for (const std::string& f : {g, g + "/assets"})
        for (const auto& row : rows) {
          EXPECT_EQ(row.ask(g, f), row.got) << BeneathWayName(way) << ", asked from " << f << ": " << row.what;
          ClearMaterialCache();
          ClearShaderCache();
          ClearTextureCache();
        }
    }
    SetBeneathWay(TBeneathWay::Auto);
    ClearAbstractPaths();
  }
}

// A link whose text names the asset folder through a link (the folder
// registered as alias/assets, alias a link to real; the link's text
// absolute, as `ln -s "$PWD/..."` writes from a folder reached so, or
// climbing out and back in) lands inside it, and so does one in a
// material's own folder reached through the alias: an include, a shader
// line and a texture line take it, by either way of opening, and the scan
// does not name it as leading outside. A link that goes through the alias
// to outside the folder is still refused.
TEST_F(ShaderSourceTest, ALinkThatNamesTheFolderThroughALinkLandsInside) {
  for (const std::string& png : {dir + "/real/assets/textures/inside.png", dir + "/real/levels/in.png"})
    ASSERT_TRUE(WriteGreyPng(png)) << png;
  ASSERT_EQ(symlink("real", (dir + "/alias").c_str()), 0);
  const std::string a = dir + "/alias/assets";  // as the program names it
  WriteTextFile(dir + "/real/secret.glsl", kSecret);
  WriteTextFile(dir + "/real/assets/shaders/common.glsl", "// common\n");
  WriteTextFile(dir + "/real/assets/shaders/plain.vert", kVert);
  WriteTextFile(dir + "/real/assets/shaders/both.frag", "include \"via.glsl\"\ninclude \"climb.glsl\"\n" + std::string(kFrag));
  WriteTextFile(dir + "/real/assets/materials/m.mat",
                "shader=" + a + "/shaders/via.vert," + a + "/shaders/both.frag\ntexture0=" + a + "/textures/via.png\n");
  WriteTextFile(dir + "/real/levels/user.mat", "texture0=beside.png\n");
  for (const auto& [link, target] : std::vector<std::pair<std::string, std::string>>{
           {"assets/shaders/via.glsl", a + "/shaders/common.glsl"},
           {"assets/shaders/climb.glsl", "../../../alias/assets/shaders/common.glsl"},
           {"assets/shaders/via.vert", a + "/shaders/plain.vert"},
           {"assets/textures/via.png", a + "/textures/inside.png"},
           {"assets/shaders/out.glsl", dir + "/alias/secret.glsl"},
           {"levels/beside.png", dir + "/alias/levels/in.png"},
       })
    ASSERT_EQ(symlink(target.c_str(), (dir + "/real/" + link).c_str()), 0) << link;
  const struct {
    std::string include;
    const char* text;  // nullptr when refused
  } includes[] = {
      {"via.glsl", "// common"},
      {"climb.glsl", "// common"},
      {"abstract::via.glsl", "// common"},
      {"out.glsl", nullptr},
  };
  for (TBeneathWay way : BeneathWays()) {
    SCOPED_TRACE(BeneathWayName(way));
    SetBeneathWay(way);
    ClearAbstractPaths();
    {
      LogCapture log;
      RegisterAbstractPath(a);
      EXPECT_EQ(log.lines, std::vector<std::string>{"Warning: Link \"" + a +
                                                    "/shaders/out.glsl\" leads outside the asset folder \"" + a +
                                                    "\"; it is not registered."});
    }
    for (const auto& c : includes) {
      SCOPED_TRACE(c.include);
      const std::string file = a + "/shaders/inc.frag";
      WriteTextFile(file, "include \"" + c.include + "\"\nvoid main() {}\n");
      ExpectIncludeRead(file, c.include, c.text, " lies outside the shader's folder and the asset folders");
    }
    Ref<TMaterial> m = LoadMaterial(a + "/materials/m.mat");
    ASSERT_TRUE(m);
    EXPECT_NE(m->shader, nullptr);
    EXPECT_NE(m->texture[0], nullptr);
    Ref<TMaterial> own = LoadMaterial(dir + "/alias/levels/user.mat");
    ASSERT_TRUE(own);
    EXPECT_NE(own->texture[0], nullptr);
    m = own = nullptr;
    ClearMaterialCache();
    ClearShaderCache();
    ClearTextureCache();
  }
  SetBeneathWay(TBeneathWay::Auto);
}

TEST_F(ShaderSourceTest, IncludeTreesThatBranchStopAtTheProgramsBudget) {
  // Seventeen files, each including the next twice: 2^17 includes and tens of
  // megabytes of source if expanded.
  const int levels = 17;
  for (int i = 0; i < levels; ++i) {
    std::string text = "// level " + std::to_string(i) + " " + std::string(1000, 'x') + "\n";
    if (i + 1 < levels) {
      const std::string next = "include \"d" + std::to_string(i + 1) + ".glsl\"\n";
      text = next + text + next;
    }
    WriteTextFile(assets + "/shaders/d" + std::to_string(i) + ".glsl", text);
  }
  WriteTextFile(assets + "/shaders/diamond.frag", "include \"d0.glsl\"\n" + std::string(kFrag));
  // Five includes of a megabyte of comments: over the budget by bytes.
  WriteTextFile(assets + "/shaders/mega.glsl", std::string((1 << 20) - 1, '/') + "\n");
  std::string five;
  for (int i = 0; i < 5; ++i) five += "include \"mega.glsl\"\n";
  WriteTextFile(assets + "/shaders/mega.frag", five + kFrag);
  RegisterAbstractPath(assets);

  const struct {
    const char* frag;
    std::string why;  // the end of the warning that names the cap
  } cases[] = {{"diamond.frag", "\" passes 256 includes in one program; include refused."},
               {"mega.frag", "Shader source grows past 4 MB at \"" + assets + "/shaders/mega.glsl\"; not read."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frag);
    LogCapture log;
    const std::string frag = assets + "/shaders/" + c.frag;
    EXPECT_EQ(LoadShader(assets + "/shaders/plain.vert", frag), nullptr);
    EXPECT_EQ(log.Count("Warning: Failed to load fragment shader file \"" + frag + "\"."), 1);
    EXPECT_EQ(log.Count("Warning: Failed to load shader."), 1);
    EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                            [&](const std::string& l) {
                              return l.size() >= c.why.size() && l.compare(l.size() - c.why.size(), c.why.size(), c.why) == 0;
                            }),
              1)
        << log.Text();
    // One warning for the failure, not one per include left unread.
    EXPECT_LE(log.lines.size(), 5u) << log.Text();
  }
}

TEST_F(ShaderSourceTest, DamagedArchiveEntriesFailTheLoadWithAWarning) {
  // Entries whose deflated data is garbage: reading them raises a stream error.
  const std::string garbage = "\xff\xfe\xfd\xfc garbage, not deflate data";
  RawZip zip;
  zip.Add(RawZip::Entry("broken.vert", kVert).Compressed(garbage));
  zip.Add(RawZip::Entry("broken.glsl", "// included\n").Compressed(garbage));
  zip.Add(RawZip::Entry("broken.mat", "zsort=1\n").Compressed(garbage));
  zip.Add(RawZip::Entry("inc.frag", "include \"broken.glsl\"\n" + std::string(kFrag)));
  zip.Add(RawZip::Entry("good.frag", kFrag));
  WriteTextFile(assets + "/damaged.pak", zip.Bytes());
  RegisterAbstractPath(assets);
  const std::string pak = "zip::" + assets + "/damaged.pak//";

  LogCapture log;
  EXPECT_EQ(LoadShader("abstract::broken.vert", "abstract::good.frag"), nullptr);
  EXPECT_EQ(log.Count("Warning: Failed to load vertex shader file \"" + pak + "broken.vert\"."), 1);
  EXPECT_EQ(LoadShader("abstract::plain.vert", "abstract::inc.frag"), nullptr);
  EXPECT_EQ(log.Count("Warning: Failed to load fragment shader file \"" + pak + "inc.frag\"."), 1);
  EXPECT_EQ(log.Count("Warning: Failed to load shader."), 2);
  EXPECT_EQ(LoadMaterial("abstract::broken.mat"), nullptr);
  EXPECT_EQ(log.Count("Warning: Failed to load material \"" + pak + "broken.mat\"."), 1);
  EXPECT_TRUE(log.HasPrefix("Warning: Failed to read \"" + pak + "broken.glsl\": ")) << log.Text();
  // The good entries of the same archive still load.
  EXPECT_TRUE(LoadShader("abstract::plain.vert", "abstract::good.frag"));
}
