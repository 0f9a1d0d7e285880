#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <map>

#include "core/ConfinedOpen.h"
#include "core/FileSystem.h"
#include "core/TempDir.h"
#include "resources/AbstractStream.h"
#include "resources/ZipFixture.h"
#include "support/LogCapture.h"
#include "support/BeneathWays.h"
#include "support/LongFolderChain.h"

namespace {
class AbstractPathTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitAbstractStream();
    ClearAbstractPaths();
  }
  void TearDown() override { ClearAbstractPaths(); }
  // The lower-cased absolute form of a path below the test folder.
  std::string Lower(const std::string& rel) const { return LowerAscii(dir / rel); }
  TempDir dir;
};
}  // namespace

TEST_F(AbstractPathTest, MixedCaseFilesAreFoundByAnyCase) {
  dir.Write("Game/Textures/Wall.DDS", "wall");
  RegisterAbstractPath(dir / "Game");
  for (const std::string url : {"abstract::wall.dds", "abstract::WALL.dds", "ABSTRACT::Wall.Dds"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(AbstractPath(url), Lower("Game/Textures/Wall.DDS"));
    EXPECT_EQ(AbstractFileExists(url), 1);
    Ref<TStream> s = ReadStream(url);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->ReadString(4), "wall");
  }
  // Keys are bare names.
  EXPECT_EQ(AbstractPath("abstract::textures/wall.dds"), "");
  EXPECT_EQ(ReadStream("abstract::textures/wall.dds"), nullptr);
  EXPECT_EQ(AbstractFileExists("abstract::other.dds"), 0);
  // The stored lower-case path opens on a case-sensitive file system.
  Ref<TStream> direct = ReadStream(AbstractPath("abstract::wall.dds"));
  ASSERT_TRUE(direct);
  // Mapped assets open for reading even when writing was asked for.
  Ref<TStream> w = WriteStream("abstract::wall.dds");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->ReadString(4), "wall");
  EXPECT_EQ(TempDir::Read(dir / "Game/Textures/Wall.DDS"), "wall");
}

TEST_F(AbstractPathTest, TrailingSeparatorsDoNotChangeTheMap) {
  dir.Write("g/a.txt", "a");
  dir.Write("g/sub/b.txt", "b");
  RegisterAbstractPath(dir / "g");
  const auto plain = AbstractFileMap();
  ASSERT_EQ(plain.size(), 2u);
  for (const std::string suffix : {"/", "\\", "/\\"}) {
    ClearAbstractPaths();
    RegisterAbstractPath(dir / "g" + suffix);
    EXPECT_EQ(AbstractFileMap(), plain) << suffix;
  }
  RegisterAbstractPath(dir / "g");  // twice: unchanged
  EXPECT_EQ(AbstractFileMap(), plain);
  ClearAbstractPaths();
  EXPECT_EQ(AbstractPath("abstract::a.txt"), "");
  RegisterAbstractPath(dir / "missing");
  EXPECT_TRUE(AbstractFileMap().empty());
}

TEST_F(AbstractPathTest, ArchivesRegisterTheirEntries) {
  ASSERT_TRUE(CreateDir(dir / "g/Paks", true));
  ASSERT_TRUE(WriteZip(dir / "g/Paks/Data.PAK", {{"textures/Wall.dds", "new wall"},
                                                  {"old/wall.dds", "old wall"},
                                                  {"folder/", ""},
                                                  {"README", "no extension"},
                                                  {"Models/Tree.GMF", "tree"}}));
  RegisterAbstractPath(dir / "g");
  const std::string pak = LowerAscii(dir / "g/Paks/Data.PAK");
  EXPECT_EQ(AbstractPath("abstract::data.pak"), pak);
  // The entry whose full name sorts later wins.
  EXPECT_EQ(AbstractPath("abstract::wall.dds"), "zip::" + pak + "//textures/wall.dds");
  EXPECT_EQ(AbstractPath("abstract::tree.gmf"), "zip::" + pak + "//models/tree.gmf");
  EXPECT_EQ(AbstractPath("abstract::readme"), "");
  EXPECT_EQ(AbstractFileMap().count(""), 0u);
  EXPECT_EQ(AbstractFileMap().size(), 3u);
  Ref<TStream> s = ReadStream("abstract::Wall.dds");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ReadString(8), "new wall");
  // An explicit zip URL in another spelling gives the same cache key.
  EXPECT_EQ(AbstractPath("ZIP::" + dir / "g/Paks/./Data.PAK//Textures/Wall.dds"), AbstractPath("abstract::wall.dds"));
}

TEST_F(AbstractPathTest, ArchiveValuesAreCanonicalWhateverTheFolderSpelling) {
  dir.Write("g/loose.txt", "loose");
  ASSERT_TRUE(CreateDir(dir / "g/Paks"));
  ASSERT_TRUE(WriteZip(dir / "g/Paks/Data.PAK", {{"Textures/Wall.dds", "wall"}, {"Maps\\Level.QMP", "level"}}));
  const std::string pak = LowerAscii(dir / "g/paks/data.pak");
  const TMap<std::string> expected{{"data.pak", pak},
                                   {"level.qmp", "zip::" + pak + "//maps/level.qmp"},
                                   {"loose.txt", Lower("g/loose.txt")},
                                   {"wall.dds", "zip::" + pak + "//textures/wall.dds"}};
  const std::string cwd = CurrentDir();
  for (const std::string& folder : {dir / "g", dir / "g/Paks/../.", dir.Path() + "//g\\", std::string("g"),
                                   std::string("./g/")}) {
    SCOPED_TRACE(folder);
    ClearAbstractPaths();
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);  // relative folders are taken from here
    RegisterAbstractPath(folder);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    EXPECT_EQ(AbstractFileMap(), expected);
    // The same key as an explicit zip URL, and still readable from another folder.
    EXPECT_EQ(AbstractPath("abstract::wall.dds"), AbstractPath("zip::" + dir / "g/Paks/Data.PAK//Textures/Wall.dds"));
    for (const char* name : {"abstract::wall.dds", "abstract::level.qmp"}) {
      Ref<TStream> s = ReadStream(name);
      ASSERT_TRUE(s) << name;
      EXPECT_EQ(s->ReadString(4), std::string(name).substr(10, 4));
    }
  }
}

// Folders are scanned in ordinal name order (upper case before lower case),
// depth first, whatever order the file system lists them in: the same asset
// wins on every machine.
TEST_F(AbstractPathTest, WhichOfTwoSameNamedAssetsWinsDoesNotDependOnTheFileSystem) {
  struct Case { std::string first, second, winner; };  // written in this order
  const std::vector<Case> cases{
      {"g/b/wall.dds", "g/a/wall.dds", "g/b/wall.dds"},
      {"g/a/door.tga", "g/B/door.tga", "g/a/door.tga"},
      {"g/m/tree.gmf", "g/P.pak//tree.gmf", "g/m/tree.gmf"},
      {"g/z.pak//rock.obj", "g/m/rock.obj", "g/z.pak//rock.obj"},
      {"g/y/Sky.PNG", "g/y/sky.png", "g/y/sky.png"},
      {"g/c/deep/x/grass.dds", "g/c/dEEP/grass.dds", "g/c/deep/x/grass.dds"},
  };
  // Each archive gets its entries at once; loose files are written in the
  // case order, the second of a pair last.
  std::map<std::string, std::vector<ZipItem>> paks;
  for (const Case& c : cases)
    for (const std::string& where : {c.first, c.second}) {
      const size_t split = where.find("//");
      if (split == std::string::npos) {
        dir.Write(where, where);
      } else {
        paks[where.substr(0, split)].push_back({where.substr(split + 2), where});
      }
    }
  for (const auto& [pak, items] : paks) ASSERT_TRUE(WriteZip(dir / pak, items));
  RegisterAbstractPath(dir / "g");
  for (const Case& c : cases) {
    const std::string name = "abstract::" + StripDir(c.first);
    SCOPED_TRACE(name);
    Ref<TStream> s = ReadStream(name);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->ReadString(s->Size()), c.winner);
  }
}

TEST_F(AbstractPathTest, EntriesOfUnknownTypeAreSkippedAndTheScanGoesOn) {
  ASSERT_TRUE(CreateDir(dir / "g/d", true));
  ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "g/d/a-dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "g/d/b-fifo").c_str(), 0600), 0);
  for (const char* n : {"c.txt", "z.txt", "0.txt"}) dir.Write(std::string("g/d/") + n, n);
  dir.Write("g/after.txt", "x");
  RegisterAbstractPath(dir / "g");
  for (const char* n : {"c.txt", "z.txt", "0.txt", "after.txt"}) EXPECT_EQ(AbstractFileExists(std::string("abstract::") + n), 1) << n;
  EXPECT_EQ(AbstractFileExists("abstract::b-fifo"), 0);
  EXPECT_EQ(AbstractFileExists("abstract::a-dangling"), 0);
}

TEST_F(AbstractPathTest, LinkLoopsAreScannedOnce) {
  dir.Write("g/sub/leaf.txt", "leaf");
  ASSERT_EQ(symlink((dir / "g").c_str(), (dir / "g/sub/loop").c_str()), 0);
  ASSERT_EQ(symlink("..", (dir / "g/sub/up").c_str()), 0);
  RegisterAbstractPath(dir / "g");
  EXPECT_EQ(AbstractFileMap().size(), 1u);
  EXPECT_EQ(AbstractFileExists("abstract::leaf.txt"), 1);
}

// An unpacked download can carry links: the scan follows one only while its
// real path stays inside the folder being registered, and walks each real
// folder once, however many links lead to it.
TEST_F(AbstractPathTest, LinksAreFollowedOnlyWhileTheyStayInsideTheRegisteredFolder) {
  dir.Write("outside/secret.txt", "secret");
  dir.Write("outside/sub/deep.txt", "deep");
  dir.Write("g/own.txt", "own");
  dir.Write("g/real/inner.txt", "inner");
  dir.Write("g/real/nested/leaf.txt", "leaf");
  const struct {
    const char* link;
    std::string target;
  } links[] = {
      {"g/dlink", "../outside"},                     // folder link out, relative
      {"g/abslink", dir / "outside/sub"},            // folder link out, absolute
      {"g/flink.txt", "../outside/secret.txt"},      // file link out
      {"g/root", "/"},                               // the whole file system
      {"g/real/nested/up", "../../.."},              // out by climbing
      {"g/alias", "real"},                           // inside: a second way to real/
      {"g/real/nested/back", dir / "g/real"},        // inside: a cycle back up
      {"g/inlink.txt", "real/nested/leaf.txt"},      // inside: a file
  };
  for (const auto& l : links) ASSERT_EQ(symlink(l.target.c_str(), (dir / l.link).c_str()), 0) << l.link;
  // The registered folder named through a link of its own is still the folder.
  ASSERT_EQ(symlink((dir / "g").c_str(), (dir / "glink").c_str()), 0);
  for (const std::string& folder : {dir / "g", dir / "glink"}) {
    SCOPED_TRACE(folder);
    ClearAbstractPaths();
    RegisterAbstractPath(folder);
    std::vector<std::string> keys;
    for (const auto& [key, value] : AbstractFileMap()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"inlink.txt", "inner.txt", "leaf.txt", "own.txt"}));
    for (const auto& [key, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"inlink.txt", "leaf"}, {"inner.txt", "inner"}, {"leaf.txt", "leaf"}}) {
      Ref<TStream> s = ReadStream("abstract::" + key);
      ASSERT_TRUE(s) << key;
      EXPECT_EQ(s->ReadString(s->Size()), bytes);
    }
  }
}

// Everything below a registered folder is looked at and opened beneath a
// descriptor of it, by either way of opening: a link chain that realpath
// cannot follow, a folder named "..\outside", or a link beside a file whose
// name differs only in case (a file, a folder, a pak) reads nothing outside,
// while links that stay inside keep working.
TEST_F(AbstractPathTest, NoNameOrLinkBelowTheFolderLeadsOutOfIt) {
  dir.Write("outside/secret.txt", "outside");
  dir.Write("outside/only.txt", "outside");
  dir.Write("outside/sub/x.txt", "outside");
  ASSERT_TRUE(WriteZip(dir / "outside/data.pak", {{"e.txt", "outside"}, {"only.pak.txt", "outside"}}));
  dir.Write("g/Secret.txt", "inside");
  dir.Write("g/Sub/x.txt", "inside");
  dir.Write("g/plain.txt", "plain");
  ASSERT_TRUE(WriteZip(dir / "g/Data.pak", {{"e.txt", "inside"}}));
  ASSERT_EQ(mkdir((dir / "g/..\\outside").c_str(), 0777), 0);
  for (const auto& [link, target] : std::vector<std::pair<std::string, std::string>>{
           {"g/secret.txt", "../outside/secret.txt"},
           {"g/sub", "../outside/sub"},
           {"g/data.pak", "../outside/data.pak"},
       })
    ASSERT_EQ(symlink(target.c_str(), (dir / link).c_str()), 0) << link;
  LongFolderChain chain(dir / "g");
  ASSERT_TRUE(chain.Made());
  const std::string out = chain.Link("chainout.txt", 1, "outside/only.txt");
  const std::string in = chain.Link("chainin.txt", 0, "plain.txt");
  ASSERT_NE(out, "");
  ASSERT_NE(in, "");

  const auto descriptors = [] { return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}); };
  // The links out are named in the log, whose file stays open from then on.
  RegisterAbstractPath(dir / "g");
  ClearAbstractPaths();
  const auto open = descriptors();
  for (TBeneathWay way : BeneathWays()) {
    SCOPED_TRACE(BeneathWayName(way));
    SetBeneathWay(way);
    ClearAbstractPaths();
    RegisterAbstractPath(dir / "g");
    std::vector<std::string> keys;
    for (const auto& [key, value] : AbstractFileMap()) {
      keys.push_back(key);
      EXPECT_EQ(value.find("outside"), std::string::npos) << key << " " << value;
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"chainin.txt", "data.pak", "e.txt", "plain.txt", "secret.txt", "x.txt"}));
    for (const std::string name : {"secret.txt", "x.txt", "e.txt", "chainin.txt"}) {
      // By the abstract name and by the location it maps to.
      for (const std::string& url : std::vector<std::string>{"abstract::" + name, AbstractPath("abstract::" + name)}) {
        Ref<TStream> s = ReadStream(url);
        ASSERT_TRUE(s) << url;
        EXPECT_EQ(s->ReadString(s->Size()), name == "chainin.txt" ? "plain" : "inside") << url;
      }
    }
    // Paths below the folder open beneath it too: the spelling the scan
    // checked, or nothing.
    for (const auto& [path, bytes] : std::vector<std::pair<std::string, std::string>>{
             {dir / "g/secret.txt", "inside"},
             {dir / "g/sub/x.txt", "inside"},
             {dir / "g/" + in, "plain"},
             {dir / "g/" + out, ""},
             {"zip::" + dir / "g/data.pak//e.txt", "inside"},
             {"zip::" + dir / "g/data.pak//only.pak.txt", ""},
         }) {
      Ref<TStream> s = ReadStream(path);
      EXPECT_EQ(s ? s->ReadString(s->Size()) : std::string(), bytes) << path.substr(0, 80);
    }
  }
  SetBeneathWay(TBeneathWay::Auto);
  ClearAbstractPaths();
  // The folders the scan walked and the roots it kept are closed again.
  EXPECT_EQ(descriptors(), open);
}

// A link whose text is absolute, or climbs above the folder, but that lands
// back inside it is registered and read like any link inside, by either way
// of opening; a link that leads out (a pak laid out as a link to packaged
// data elsewhere, a file, a folder) is skipped, and the scan names each one
// once in the log: not again when it is looked up, nor when the folder is
// registered again.
TEST_F(AbstractPathTest, LinksBackInsideAreRegisteredAndLinksOutAreNamedOnce) {
  dir.Write("assets/tex/real.txt", "real");
  dir.Write("assets/more/m.txt", "m");
  dir.Write("outside/secret.txt", "outside");
  ASSERT_TRUE(WriteZip(dir / "outside/data.pak", {{"e.txt", "outside"}}));
  const std::string assets = FollowLinks(dir / "assets").value_or("");
  ASSERT_NE(assets, "");
  for (const auto& [link, target] : std::vector<std::pair<std::string, std::string>>{
           {"assets/absin.txt", assets + "/tex/real.txt"},
           {"assets/viaparent.txt", "../assets/tex/real.txt"},
           {"assets/amore", assets + "/more"},
           {"assets/data.pak", dir / "outside/data.pak"},
           {"assets/outdir", "../outside"},
           {"assets/secret.txt", "../outside/secret.txt"},
       })
    ASSERT_EQ(symlink(target.c_str(), (dir / link).c_str()), 0) << link;
  const auto warning = [&](const std::string& link) {
    return "Warning: Link \"" + dir / ("assets/" + link) + "\" leads outside the asset folder \"" + dir / "assets" +
           "\"; it is not registered.";
  };
  for (TBeneathWay way : BeneathWays()) {
    SCOPED_TRACE(BeneathWayName(way));
    SetBeneathWay(way);
    ClearAbstractPaths();
    LogCapture log;
    RegisterAbstractPath(dir / "assets");
    std::vector<std::string> keys;
    for (const auto& [key, value] : AbstractFileMap()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"absin.txt", "m.txt", "real.txt", "viaparent.txt"}));
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"absin.txt", "real"}, {"viaparent.txt", "real"}, {"m.txt", "m"}, {"real.txt", "real"}}) {
      Ref<TStream> s = ReadStream("abstract::" + name);
      ASSERT_TRUE(s) << name;
      EXPECT_EQ(s->ReadString(s->Size()), bytes) << name;
    }
    EXPECT_EQ(log.lines, (std::vector<std::string>{warning("data.pak"), warning("outdir"), warning("secret.txt")}));
    for (const std::string& path : {dir / "assets/data.pak", "zip::" + dir / "assets/data.pak//e.txt",
                                    dir / "assets/secret.txt", dir / "assets/outdir/secret.txt"})
    {
      Ref<TStream> s(ReadStream(path));
      EXPECT_FALSE(s) << path;
    }
    RegisterAbstractPath(dir / "assets");
    EXPECT_EQ(log.lines.size(), 3u) << log.Text();
  }
  SetBeneathWay(TBeneathWay::Auto);
}

// A folder is registered by one spelling, whichever names it: a link out
// of it is named once in the log, by that spelling, however many ways the
// folder is registered.
TEST_F(AbstractPathTest, ALinkOutIsNamedOnceWhicheverSpellingRegistersTheFolder) {
  dir.Write("assets/sub/in.txt", "in");
  dir.Write("outside/secret.txt", "outside");
  ASSERT_EQ(symlink("../outside/secret.txt", (dir / "assets/secret.txt").c_str()), 0);
  const std::vector<std::string> spellings{dir / "assets",   dir / "assets/.",    dir / "assets/sub/..",
                                           dir / "./assets", dir / "assets\\.\\", dir.Path() + "//assets/"};
  const std::string warning = "Warning: Link \"" + dir / "assets/secret.txt" +
                              "\" leads outside the asset folder \"" + dir / "assets" + "\"; it is not registered.";
  for (TBeneathWay way : BeneathWays()) {
    SCOPED_TRACE(BeneathWayName(way));
    SetBeneathWay(way);
    ClearAbstractPaths();
    LogCapture log;
    for (const std::string& folder : spellings) {
      RegisterAbstractPath(folder);
      EXPECT_EQ(AbstractPath("abstract::in.txt"), Lower("assets/sub/in.txt")) << folder;
    }
    EXPECT_EQ(log.lines, std::vector<std::string>{warning});
    EXPECT_EQ(AbstractPathRoots(), std::vector<std::string>{Lower("assets")});
  }
  SetBeneathWay(TBeneathWay::Auto);
}

// A link whose text names the folder through a link (the folder registered
// as alias/assets, alias a link to real; the link's text absolute, as
// `ln -s "$PWD/..."` writes from a folder reached so, or climbing out and
// back in) lands inside: it is registered and read, by its abstract name
// and by its path under either name of the folder, by either way of
// opening, and never named in the log as leading outside. A link that goes
// through the alias to outside the folder is still refused and named.
TEST_F(AbstractPathTest, ALinkThatNamesTheFolderThroughALinkLandsInside) {
  dir.Write("real/assets/in.txt", "in");
  dir.Write("real/assets/sub/deep.txt", "deep");
  dir.Write("real/secret.txt", "outside");
  ASSERT_EQ(symlink("real", (dir / "alias").c_str()), 0);
  const std::string assets = dir / "alias/assets";  // as the program names it
  for (const auto& [link, target] : std::vector<std::pair<std::string, std::string>>{
           {"via.txt", assets + "/in.txt"},
           {"climb.txt", "../../alias/assets/sub/deep.txt"},
           {"vdir", assets + "/sub"},
           {"out.txt", dir / "alias/secret.txt"},
       })
    ASSERT_EQ(symlink(target.c_str(), (dir / "real/assets/" + link).c_str()), 0) << link;
  const struct {
    std::string url;
    std::string read;  // "" when it does not open
  } cases[] = {
      {"abstract::via.txt", "in"},
      {"abstract::climb.txt", "deep"},
      {"abstract::deep.txt", "deep"},
      {assets + "/via.txt", "in"},
      {dir / "real/assets/via.txt", "in"},
      {assets + "/climb.txt", "deep"},
      {assets + "/vdir/deep.txt", "deep"},
      {dir / "real/assets/vdir/deep.txt", "deep"},
      {assets + "/out.txt", ""},
      {dir / "real/assets/out.txt", ""},
  };
  for (TBeneathWay way : BeneathWays()) {
    SCOPED_TRACE(BeneathWayName(way));
    SetBeneathWay(way);
    ClearAbstractPaths();
    LogCapture log;
    RegisterAbstractPath(assets);
    std::vector<std::string> keys;
    for (const auto& [key, value] : AbstractFileMap()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"climb.txt", "deep.txt", "in.txt", "via.txt"}));
    EXPECT_EQ(log.lines, std::vector<std::string>{"Warning: Link \"" + assets + "/out.txt\" leads outside the asset folder \"" +
                                                  assets + "\"; it is not registered."});
    for (const auto& c : cases) {
      Ref<TStream> s = ReadStream(c.url);
      EXPECT_EQ(s ? s->ReadString(s->Size()) : std::string(), c.read) << c.url;
    }
  }
  SetBeneathWay(TBeneathWay::Auto);
}

// A path is judged by the asset folder it reaches on disk, however it is
// spelled: through a link to the folder beside it (upper-cased too), a link
// in the folder that leads out is refused as it is by the folder's own name,
// for a plain read and an archive alike, while the files inside still read.
TEST_F(AbstractPathTest, APathIsJudgedByTheAssetFolderItReaches) {
  dir.Write("secret.txt", "secret");
  ASSERT_TRUE(WriteZip(dir / "secret.pak", {{"e.txt", "secret"}}));
  dir.Write("assets/Inner/in.txt", "inside");
  ASSERT_EQ(symlink("assets", (dir / "alias").c_str()), 0);
  ASSERT_EQ(symlink("../../secret.txt", (dir / "assets/Inner/out").c_str()), 0);
  ASSERT_EQ(symlink("../../secret.pak", (dir / "assets/Inner/out.pak").c_str()), 0);
  RegisterAbstractPath(dir / "assets");
  const auto read = [](const std::string& url) {
    Ref<TStream> s(ReadStream(url));
    return s ? s->ReadString(s->Size()) : std::string("(refused)");
  };
  for (TBeneathWay way : BeneathWays()) {
    SCOPED_TRACE(BeneathWayName(way));
    SetBeneathWay(way);
    for (const std::string folder : {"assets", "alias", "ALIAS", "Alias/./Inner/.."}) {
      SCOPED_TRACE(folder);
      EXPECT_EQ(read(dir / folder + "/Inner/out"), "(refused)");
      EXPECT_EQ(read(dir / folder + "/INNER/OUT"), "(refused)");
      EXPECT_EQ(read("zip::" + dir / folder + "/Inner/out.pak//e.txt"), "(refused)");
      EXPECT_EQ(read(dir / folder + "/inner/IN.txt"), "inside");
    }
  }
  SetBeneathWay(TBeneathWay::Auto);
  // A file beside the folder, reached through no asset folder, reads as any.
  EXPECT_EQ(read(dir / "alias/../secret.txt"), "secret");
}

TEST_F(AbstractPathTest, CanonicalFormsOfUrls) {
  dir.Write("Folder/File.TXT", "x");
  const std::string cwd = CurrentDir();
  struct Case { std::string url, key; };
  for (const Case& c : std::vector<Case>{
           {"zip::C:\\Game\\Data.pak\\\\Textures\\Wall.dds",
            LowerAscii("zip::" + cwd + "/c:/game/data.pak//textures/wall.dds")},
           {"zip::/game/Data.pak", ""},
           {"zip::/a.pak//b//c", "zip::/a.pak//b"},
           {"zip::/x/../Game/./Data.pak//E.txt", "zip::/game/data.pak//e.txt"},
           {"zip::Abstract::Inner.PAK//Deep\\Note.txt", "zip::abstract::inner.pak//deep/note.txt"},
           {"incbin::../Guide.vert", "incbin::../Guide.vert"},
           {"buf::Some\\Thing", "buf::some/thing"},
           {dir / "missing.txt", ""},
           {dir / "Folder/File.TXT", Lower("Folder/File.TXT")},
           {dir / "folder/file.txt", Lower("Folder/File.TXT")},
           {dir / "Folder/", Lower("Folder")},
       }) {
    EXPECT_EQ(AbstractPath(c.url), c.key) << c.url;
  }
}

// The canonical form is one spelling for all spellings of a file or an
// archive entry, a fixed point of AbstractPath, and opens what they name.
TEST_F(AbstractPathTest, EverySpellingOfAnAssetHasOneCanonicalFormThatIsAFixedPoint) {
  dir.Write("g/Models/Crate.GMF", "crate");
  ASSERT_TRUE(CreateDir(dir / "g/Paks"));
  ASSERT_TRUE(WriteZip(dir / "g/Paks/Data.PAK", {{"Models/Tree.GMF", "tree"}}));
  RegisterAbstractPath(dir / "g");
  struct Asset { std::vector<std::string> spellings; std::string bytes; };
  for (const Asset& a : std::vector<Asset>{
           {{"abstract::crate.gmf", "ABSTRACT::Crate.GMF", dir / "g/Models/Crate.GMF", dir / "g/models/crate.gmf",
             dir / "g\\Models\\.\\CRATE.gmf", dir / "g/Paks/../Models//Crate.GMF"},
            "crate"},
           {{"abstract::tree.gmf", "Abstract::TREE.gmf", "zip::" + dir / "g/Paks/Data.PAK//Models/Tree.GMF",
             "ZIP::" + dir / "g\\paks\\data.pak\\\\models\\tree.gmf", "zip::" + dir / "g/./Paks/../Paks/Data.PAK//MODELS/TREE.GMF"},
            "tree"},
       }) {
    const std::string key = AbstractPath(a.spellings[0]);
    ASSERT_NE(key, "");
    EXPECT_TRUE(IsFoldedPath(key)) << key;
    for (const std::string& spelling : a.spellings) EXPECT_EQ(AbstractPath(spelling), key) << spelling;
    EXPECT_EQ(AbstractPath(key), key);
    Ref<TStream> s = ReadStream(key);
    ASSERT_TRUE(s) << key;
    EXPECT_EQ(s->ReadString(s->Size()), a.bytes);
  }
  // The other protocols' canonical forms are fixed points too.
  for (const std::string url : {"zip::Abstract::Data.PAK//Models\\Tree.GMF", "buf::Some\\Thing", "incbin::../Guide.vert"}) {
    const std::string key = AbstractPath(url);
    EXPECT_EQ(AbstractPath(key), key) << url;
  }
  Ref<TStream> nested = ReadStream(AbstractPath("zip::Abstract::Data.PAK//Models\\Tree.GMF"));
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->ReadString(4), "tree");
}

TEST(AbstractProtocol, SplitsAtTheFirstDoubleColon) {
  EXPECT_EQ(ExtractProtocol("Abstract::a::b"), "abstract");
  EXPECT_EQ(StripProtocol("Abstract::a::b"), "a::b");
  SyncFile();
}
