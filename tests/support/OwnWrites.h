#pragma once
// The ways a file the programs write could be led to somebody else's file,
// or be somebody else's, laid out in one folder, and what every writer (the
// log, a stream opened for writing, the settings save, the image writers)
// must do with each. Only root can give a link or a file to another user, so
// a test over them skips otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <cstdint>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/TempDir.h"
#include "support/SpecialFiles.h"

// A writer asked to write its file at a path; true when it says it wrote it.
// inPlace: it writes into the file that stands there (the log, a stream);
// otherwise it puts a new file in its place (the settings save, the image
// writers), which leaves any other name of the old file as it was.
struct TOwnWriteWay {
  std::string name;
  bool inPlace;
  std::function<bool(const std::string& path)> write;
  // It writes only a file of the running user's own (the log, a file the
  // program keeps for itself), where the others write any file the user
  // may write.
  bool ownFileOnly = false;
  // It makes a file where none is (all but a stream opened for reading too).
  bool makes = true;
};

namespace ownwrites {
// Another user: the one the system calls nobody.
constexpr uid_t kOther = 65534;

struct Case {
  std::string name;   // what the path is
  std::string path;   // written, relative to the folder
  std::string file;   // the file it leads to, relative to the folder
  // OnlyReplaced: refused in place; NotOwn: refused by a writer of its own
  // files only.
  enum { Written, Refused, OnlyReplaced, NotOwn } outcome;
};

// Every name (folders included) below a folder, relative to it.
inline std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    names.insert(std::filesystem::relative(e.path(), folder).string());
  return names;
}

// The folder's layout: real/ holds the files at stake; links/ holds two
// links to real/, one another user's and one ours (in a folder of ours, so
// that no protection of the kernel's for shared folders stands in); shared/
// (open to all, sticky) holds a file of another user's and one of ours.
inline std::vector<Case> Lay(const TempDir& dir) {
  dir.Write("real/victim.txt", "victim");
  dir.Write("real/mine.txt", "mine");
  dir.Write("real/ours.txt", "ours");
  dir.Write("real/yours.txt", "yours");
  dir.Write("shared/theirs.txt", "theirs");
  dir.Write("shared/ours.txt", "ours");
  const uid_t me = ::geteuid();
  if (::chmod((dir / "shared").c_str(), 01777) != 0 ||
      ::chown((dir / "shared/theirs.txt").c_str(), kOther, kOther) != 0 ||
      ::chown((dir / "real/yours.txt").c_str(), kOther, kOther) != 0 || ::chmod((dir / "real/yours.txt").c_str(), 0666) != 0 ||
      !std::filesystem::create_directory(dir / "links") ||
      !MakeLinkOwnedBy("../real", dir / "links/sub", kOther) || !MakeLinkOwnedBy("../real", dir / "links/own", me) ||
      !MakeLinkOwnedBy(dir / "links/sub/victim.txt", dir / "abs.out", me) ||
      !MakeLinkOwnedBy("links/sub/victim.txt", dir / "rel.out", me) || !MakeLinkOwnedBy("hop.out", dir / "chain.out", me) ||
      !MakeLinkOwnedBy("links/sub/victim.txt", dir / "hop.out", me) || !MakeLinkOwnedBy("links/sub", dir / "via", me) ||
      !MakeLinkOwnedBy("via/victim.txt", dir / "via.out", me) ||
      !MakeLinkOwnedBy("links/own/../links/sub/victim.txt", dir / "back.out", me) ||
      !MakeLinkOwnedBy("links/sub/new.txt", dir / "new.out", me) ||
      !MakeLinkOwnedBy("links/own/mine.txt", dir / "own.out", me) ||
      ::link((dir / "real/victim.txt").c_str(), (dir / "hard.out").c_str()) != 0)
    return {};
  return {
      {"a link whose target's folder is another user's link", "abs.out", "real/victim.txt", Case::Refused},
      {"the same, its target relative", "rel.out", "real/victim.txt", Case::Refused},
      {"a chain of own links, the last through another user's folder link", "chain.out", "real/victim.txt",
       Case::Refused},
      {"an own folder link that leads through another user's", "via.out", "real/victim.txt", Case::Refused},
      {"another user's folder link reached after a \"..\"", "back.out", "real/victim.txt", Case::Refused},
      {"a file to be made through another user's folder link", "new.out", "real/new.txt", Case::Refused},
      {"another user's folder link in the path as given", "links/sub/victim.txt", "real/victim.txt", Case::Refused},
      {"a file to be made through it, as given", "links/sub/made.txt", "real/made.txt", Case::Refused},
      {"own links all the way", "own.out", "real/mine.txt", Case::Written},
      {"an own folder link in the path as given", "links/own/ours.txt", "real/ours.txt", Case::Written},
      {"a second name (hard link) of another file", "hard.out", "real/victim.txt", Case::OnlyReplaced},
      {"another user's file in a shared sticky folder", "shared/theirs.txt", "shared/theirs.txt", Case::Refused},
      {"an own file in a shared sticky folder", "shared/ours.txt", "shared/ours.txt", Case::Written},
      {"another user's file open to all, in a folder of ours", "real/yours.txt", "real/yours.txt", Case::NotOwn},
  };
}
}  // namespace ownwrites

// Runs every way over every case: a file reached through a link that is not
// the running user's own, or that is another user's in a shared sticky
// folder, is never written or made, and the writer says so; nor is another
// user's file by a writer of its own files only (the log); a file with a
// second name is not written in place, and putting a new file in its place
// leaves the other name as it was.
inline void ExpectWritesOnlyOwnFilesThroughOwnLinks(const std::vector<TOwnWriteWay>& ways) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a link or a file to another user";
  using ownwrites::Case;
  for (const TOwnWriteWay& way : ways) {
    TempDir dir;
    const std::vector<Case> cases = ownwrites::Lay(dir);
    ASSERT_FALSE(cases.empty()) << "the folder could not be laid out";
    for (const Case& c : cases) {
      SCOPED_TRACE(way.name + ": " + c.name);
      const std::string file = dir / c.file;
      const bool existed = std::filesystem::exists(file);
      const std::string before = TempDir::Read(file);
      const std::set<std::string> entries = ownwrites::Entries(dir.Path());
      const bool written = c.outcome == Case::Written || (c.outcome == Case::OnlyReplaced && !way.inPlace) ||
                           (c.outcome == Case::NotOwn && !way.ownFileOnly);
      EXPECT_EQ(way.write(dir / c.path), written);
      if (c.outcome == Case::OnlyReplaced) {
        EXPECT_EQ(TempDir::Read(file), before) << "the other name of the file";
        EXPECT_EQ(TempDir::Read(dir / c.path) != before, written) << "the name written";
      } else if (written) {
        EXPECT_NE(TempDir::Read(file), before);
      } else {
        EXPECT_EQ(std::filesystem::exists(file), existed);
        EXPECT_EQ(TempDir::Read(file), before);
      }
      if (c.outcome != Case::Written) {
        EXPECT_EQ(ownwrites::Entries(dir.Path()), entries) << "nothing was made";
      }
    }
  }
}

namespace ownwrites {
// A link on the way to the file: where it stands and whether another user
// owns it.
struct SweepPart {
  const char* path;
  bool foreign;
};

// The folder's layout for the sweep: real/ (the running user's folder) holds
// f and two links to it, one another user's; the folder is reached as itself
// or through links at the top, in a folder below and in chains, each link
// the user's own or another user's, relative or absolute. plain/ is a real
// folder to climb out of.
inline bool LaySweep(const TempDir& dir) {
  dir.Write("real/f", "old");
  const uid_t me = ::geteuid();
  std::error_code ec;
  std::filesystem::create_directories(dir / "plain", ec);
  std::filesystem::create_directories(dir / "nest", ec);
  return !ec && MakeLinkOwnedBy("f", dir / "real/lmine", me) && MakeLinkOwnedBy("f", dir / "real/ltheirs", kOther) &&
         MakeLinkOwnedBy("real", dir / "mine", me) && MakeLinkOwnedBy("real", dir / "theirs", kOther) &&
         MakeLinkOwnedBy("../real", dir / "nest/mine", me) && MakeLinkOwnedBy("../real", dir / "nest/theirs", kOther) &&
         MakeLinkOwnedBy("nest/mine", dir / "chainmine", me) && MakeLinkOwnedBy("nest/theirs", dir / "chaintheirs", me) &&
         MakeLinkOwnedBy("mine", dir / "theirschain", kOther) && MakeLinkOwnedBy(dir / "real", dir / "absmine", me) &&
         MakeLinkOwnedBy(dir / "mine", dir / "abstheirs", kOther);
}
}  // namespace ownwrites

// The rule for links on the way of a write, as one seeded sweep over the
// spellings of a path: the folder reached as itself or through links (at the
// top, in a folder below, in chains; relative and absolute; the user's own
// or another user's), the last name a file, a new name or a link to the
// file, and the path spelled with "./", doubled slashes and a climb out of a
// real folder. Oracle: every writer writes exactly when every link on the
// way, in the path as given or reached, belongs to the running user (or
// root); otherwise the file and the folder stay as they were.
inline void ExpectWritesFollowOnlyOwnLinksHoweverSpelled(const std::vector<TOwnWriteWay>& ways, int cases = 240) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a link to another user";
  using ownwrites::SweepPart;
  static const SweepPart kFolders[] = {{"real", false},       {"mine", false},        {"theirs", true},
                                       {"nest/mine", false},  {"nest/theirs", true},  {"chainmine", false},
                                       {"chaintheirs", true}, {"theirschain", true},  {"absmine", false},
                                       {"abstheirs", true}};
  static const SweepPart kNames[] = {{"f", false}, {"new", false}, {"lmine", false}, {"ltheirs", true}};
  TempDir dir;
  ASSERT_TRUE(ownwrites::LaySweep(dir)) << "the folder could not be laid out";
  const std::set<std::string> entries = ownwrites::Entries(dir.Path());
  uint32_t seed = 75;
  const auto next = [&seed](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  int failed = 0;
  for (int i = 0; i < cases; ++i) {
    const TOwnWriteWay& way = ways[next(uint32_t(ways.size()))];
    const SweepPart& folder = kFolders[next(std::size(kFolders))];
    const SweepPart& name = kNames[next(std::size(kNames))];
    // The path: "<dir>/[plain/../]<folder>/<name>", each separator maybe
    // doubled or followed by "./".
    std::string rel = std::string(next(4) == 0 ? "plain/../" : "") + folder.path + "/" + name.path;
    std::string path = dir.Path();
    for (size_t at = 0, from = 0; at <= rel.size(); ++at) {
      if (at < rel.size() && rel[at] != '/') continue;
      path += (next(5) == 0 ? "//" : "/") + std::string(next(5) == 0 ? "./" : "") + rel.substr(from, at - from);
      from = at + 1;
    }
    const bool made = std::string(name.path) == "new";
    const bool expected = !folder.foreign && !name.foreign && (way.makes || !made);
    const std::string target = dir / (made ? "real/new" : "real/f");
    bool said = false;
    {
      ::testing::ScopedTrace trace(__FILE__, __LINE__, way.name + ": " + path);
      said = way.write(path);
    }
    const bool changed = made ? std::filesystem::exists(target) : TempDir::Read(target) != "old";
    std::set<std::string> now = ownwrites::Entries(dir.Path());
    now.erase("real/new");
    if (said != expected || changed != expected || now != entries) {
      ++failed;
      ADD_FAILURE() << "case " << i << ": " << way.name << " at \"" << path << "\" (folder " << folder.path
                    << (folder.foreign ? ", another user's link" : "") << "; name " << name.path
                    << (name.foreign ? ", another user's link" : "") << "): expected " << (expected ? "written" : "refused")
                    << ", said " << (said ? "written" : "refused") << ", " << (changed ? "changed" : "unchanged")
                    << (now != entries ? ", and the folder's entries changed" : "");
    }
    dir.Write("real/f", "old");
    std::filesystem::remove(dir / "real/new");
  }
  EXPECT_EQ(failed, 0) << "of " << cases << " cases (seed 75)";
}
