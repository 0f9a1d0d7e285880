/*
 * Tests the launcher's logic without its window. Level names come from a folder, saved settings
 * become choices whose indices fit the lists, and choices plus level names become an argument
 * vector for the demo, which a last test shows being run without a shell. The settings map and the
 * command line map are shared by the whole process, so the tests that use them reset them around
 * their checks.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AppSettings.h"
#include "LauncherCore.h"
#include "core/TempDir.h"

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

namespace {

void Touch(const fs::path& p) { std::ofstream(p) << "QMP_1_0\n"; }

}  // namespace

TEST(LauncherLevels, ListsQmpFilesButDefaultSortedByName) {
  TempDir tmp;
  const fs::path scenes = fs::path(tmp.Path()) / "scenes";
  // A folder with the right extension must not be taken for a level.
  fs::create_directories(scenes / "folder.qmp");
  for (const char* name : {"level2.qmp", "Default.QMP", "level.QMP", "notes.txt", "qmp", ".qmp",
                           "a;rm -rf ~.qmp", "two words.qmp", "archive.qmp.bak", "default.qmp.qmp"})
    Touch(scenes / name);
  // The extension matches in either case and is cut once: "default.qmp.qmp" stays as
  // "default.qmp", while "Default.QMP" becomes the excluded default. ".qmp" has no name left and
  // is dropped.
  EXPECT_EQ(ListLevels(scenes.string()),
            (Args{"a;rm -rf ~", "default.qmp", "level", "level2", "two words"}));
  EXPECT_TRUE(ListLevels((fs::path(tmp.Path()) / "missing").string()).empty());
  EXPECT_TRUE(ListLevels((scenes / "level2.qmp").string()).empty()) << "a file is not a folder";
}

TEST(LauncherChoices, SavedIndicesAreFittedToTheLists) {
  struct Case {
    int index, count, expected;
  };
  // Index 3 of 3 falls back to the last entry, 2, and negative ones go to 0. An empty list gives
  // -1 whatever the index, meaning nothing is selected.
  for (const Case& c : std::vector<Case>{
           {0, 3, 0}, {2, 3, 2}, {3, 3, 2}, {99, 3, 2}, {-1, 3, 0}, {-99, 3, 0}, {0, 0, -1}, {5, 0, -1}})
    EXPECT_EQ(ClampIndex(c.index, c.count), c.expected) << c.index << " of " << c.count;

  ResetAppSettings();
  TLauncherChoices first = LoadChoices(2);  // first run: nothing saved
  EXPECT_EQ(first.level, 0);
  EXPECT_EQ(first.resolution, 1);
  EXPECT_EQ(first.shadow, 1);
  EXPECT_FALSE(first.fullscreen || first.godrays || first.motionblur || first.ambientOcclusion);
  EXPECT_EQ(LoadChoices(0).level, -1) << "an empty level list selects nothing";

  // A saved file from a run with more levels, and hand-edited values.
  AppSettings() = {{"gadget0", "7"}, {"gadget1", "$FF"}, {"gadget2", "-4"}, {"gadget3", "1"},
                   {"gadget4", "yes"}, {"gadget5", "2"},  {"gadget6", "0"}};
  const TLauncherChoices c = LoadChoices(3);
  // With three levels the saved 7 becomes 2. "$FF" is read as a number past the end and becomes 5,
  // the last resolution, and "-4" becomes 0.
  EXPECT_EQ(c.level, 2);
  EXPECT_EQ(c.resolution, 5);
  EXPECT_EQ(c.shadow, 0);
  // Flags are read as numbers: "2" counts as on, while "yes" counts as off.
  EXPECT_TRUE(c.fullscreen);
  EXPECT_FALSE(c.godrays);
  EXPECT_TRUE(c.motionblur);
  EXPECT_FALSE(c.ambientOcclusion);

  // Storing writes the fitted values, not the text that was loaded, so "yes" comes back as "0" and
  // "2" as "1".
  StoreChoices(c);
  EXPECT_EQ(AppSettings(), (TMap<std::string>{{"gadget0", "2"}, {"gadget1", "5"}, {"gadget2", "0"},
                                              {"gadget3", "1"}, {"gadget4", "0"}, {"gadget5", "1"},
                                              {"gadget6", "0"}}));
  ResetAppSettings();
}

TEST(LauncherArguments, EveryOptionIsItsOwnArgument) {
  const Args levels{"level1", "a;rm -rf ~", "two words"};
  struct Case {
    TLauncherChoices choices;
    Args expected;
  };
  TLauncherChoices changed;
  changed.level = 1;
  changed.resolution = 5;
  changed.shadow = 3;
  changed.fullscreen = changed.godrays = changed.motionblur = changed.ambientOcclusion = true;
  TLauncherChoices spaced;
  spaced.level = 2;
  spaced.resolution = 0;
  spaced.shadow = 0;
  spaced.godrays = true;
  TLauncherChoices none;
  none.level = -1;
  const Args tail{"+fullscreen", "0", "+godrays", "0", "+motionblur", "0", "+ambient_occlusion", "0"};
  // Takes head by value, so the joined list is a new one and tail can be reused for several cases.
  auto with = [](Args head, const Args& rest) {
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
  };
  const std::vector<Case> cases = {
      {TLauncherChoices{},
       with({"/x/demo", "+map", "scenes\\level1.qmp", "+screenres", "800x600", "+shadowquality", "1"}, tail)},
      {changed,
       {"/x/demo", "+map", "scenes\\a;rm -rf ~.qmp", "+screenres", "1600x1200", "+shadowquality", "3",
        "+fullscreen", "1", "+godrays", "1", "+motionblur", "1", "+ambient_occlusion", "1"}},
      {spaced,
       {"/x/demo", "+map", "scenes\\two words.qmp", "+screenres", "640x480", "+shadowquality", "0",
        "+fullscreen", "0", "+godrays", "1", "+motionblur", "0", "+ambient_occlusion", "0"}},
      // No level selected: the level is left out, the other options stay.
      {none, with({"/x/demo", "+screenres", "800x600", "+shadowquality", "1"}, tail)},
  };
  for (const auto& c : cases) {
    const Args argv = DemoArguments("/x/demo", levels, c.choices);
    EXPECT_EQ(argv, c.expected);
    // The demo's own reading of that command line sees every option under
    // its key, the level whole under "map", and nothing else.
    ResetAppSettings();
    // The program path is left out, since only the options after it are parsed.
    ParseAppArgs(Args(argv.begin() + 1, argv.end()));
    TMap<std::string> seen;
    // Options come in pairs after the path, so the loop starts at 1, steps by 2 and cuts the "+"
    // from each key.
    for (size_t i = 1; i + 1 < c.expected.size(); i += 2) seen[c.expected[i].substr(1)] = c.expected[i + 1];
    EXPECT_EQ(CommandLineSettings(), seen);
  }
  ResetAppSettings();
  // The default level index is 0, but an empty list has no name for it, so "+map" is left out here
  // too.
  EXPECT_EQ(DemoArguments("/x/demo", {}, TLauncherChoices{}),
            with({"/x/demo", "+screenres", "800x600", "+shadowquality", "1"}, tail));
}

TEST(LauncherRun, WaitsForTheProgramAndReportsWhatHappened) {
  // The sleep keeps the child alive past its start, so 7 can only be reported by waiting for it.
  const TRunResult exited = RunProgram({"/bin/sh", "-c", "sleep 0.2; exit 7"});
  EXPECT_TRUE(exited.started);
  EXPECT_EQ(exited.exitCode, 7);

  // Arguments pass as they are: no shell sees them.
  TempDir tmp;
  const fs::path out = fs::path(tmp.Path()) / "out";
  const std::string hostile = "a;touch pwned `x` $(y) * 'q\" \\";
  // The odd text has no slash, so it is part of one file name. That file exists under exactly this
  // name only if cp received the argument unchanged.
  const TRunResult copied = RunProgram({"/bin/cp", "/dev/null", out.string() + hostile});
  EXPECT_TRUE(copied.started);
  EXPECT_EQ(copied.exitCode, 0);
  EXPECT_TRUE(fs::exists(out.string() + hostile));

  // The shell kills itself. A program ended by a signal has no exit code, so started is what tells
  // this -1 from a failed start.
  const TRunResult signalled = RunProgram({"/bin/sh", "-c", "kill -9 $$"});
  EXPECT_TRUE(signalled.started);
  EXPECT_EQ(signalled.exitCode, -1);

  // A path that does not exist, a bare name that cannot be found, a folder and an empty vector
  // must each fail with an error text.
  for (const Args& bad : {Args{(fs::path(tmp.Path()) / "demo").string()}, Args{"no-such-program-here"}, Args{fs::path(tmp.Path()).string()}, Args{}}) {
    const TRunResult r = RunProgram(bad);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_FALSE(r.error.empty());
  }
}
