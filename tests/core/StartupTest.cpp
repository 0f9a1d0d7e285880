/*
 * Checks that a startup list runs its bound units in list order, whatever order they were bound
 * in, and each once however often Run is called. Run returns the listed units that have nothing
 * bound yet.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/AppLog.h"
#include "core/Error.h"
#include "core/Startup.h"

TEST(Startup, EachUnitStartsOnceInListOrder) {
  TStartupList list({"A", "B", "C", "D"});
  std::vector<std::string> ran;
  std::map<std::string, int> count;
  bool depDone = false;
  // Stands for a dependency shared by A and B: the flag lets only the first call through, so "dep"
  // is recorded once, ahead of A.
  auto dep = [&] {
    if (!RunOnce(depDone)) return;
    ran.push_back("dep");
  };
  list.Bind("C", [&] { ++count["C"]; ran.push_back("C"); });
  list.Bind("A", [&] { ++count["A"]; dep(); ran.push_back("A"); });
  list.Bind("B", [&] { ++count["B"]; dep(); ran.push_back("B"); });
  EXPECT_EQ(list.Run(), std::vector<std::string>{"D"});
  EXPECT_EQ(list.Run(), std::vector<std::string>{"D"});
  EXPECT_EQ(ran, (std::vector<std::string>{"dep", "A", "B", "C"}));
  EXPECT_EQ(count, (std::map<std::string, int>{{"A", 1}, {"B", 1}, {"C", 1}}));
  list.Bind("D", [&] { ran.push_back("D"); });
  EXPECT_TRUE(list.Run().empty());  // a unit bound later starts at the next run
  EXPECT_EQ(ran.back(), "D");
  EXPECT_TRUE(list.Started("A"));
  // "E" is not among the names the list was built with, so binding it throws.
  EXPECT_THROW(list.Bind("E", [] {}), FatalError);
}

TEST(Startup, ImportsListHasTheEngineOrderAndRunsOnce) {
  const std::vector<std::string> order{"AbstractStream", "AppTiming", "AppLog", "OpenGLHelper", "Maths",
                                       "Maths3D", "Shape", "Query", "SavePixmapTGA", "SavePixmapDDS",
                                       "SavePixmapBMP", "Object", "VertexArray", "ElementArray",
                                       "JointLibrary"};
  EXPECT_EQ(ImportStartups().Order(), order);
  std::map<std::string, int> count;
  // Units already bound keep their own startup and get no counter, which is why the check below
  // skips names missing from count.
  for (const auto& unit : order)
    if (!ImportStartups().Bound(unit)) BindImportStartup(unit, [&count, unit] { ++count[unit]; });
  AppLogMode(0);
  InitImports();
  InitImports();
  AppLogMode(1);
  for (const auto& unit : order) {
    EXPECT_TRUE(ImportStartups().Started(unit)) << unit;
    if (count.count(unit)) {
      EXPECT_EQ(count[unit], 1) << unit;
    }
  }
}
