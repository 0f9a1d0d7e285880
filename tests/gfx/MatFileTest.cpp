/*
 * Pins down how one line of material text becomes a key and a value, how integers are read from
 * text, and how a key such as "clamp3" names a slot. The inputs are literal strings, and a failing
 * table row prints its own text.
 */
#include <gtest/gtest.h>

#include "gfx/detail/MatFile.h"

namespace {

struct LineCase {
  const char* line;
  bool hasKey;
  const char* key;
  const char* value;
};

TEST(MatFileLine, SplitsKeysValuesCommentsAndQuotes) {
  // Keys come back in lower case while values keep theirs. A second equals sign ends the value, so
  // "key = a=b=c" gives "a".
  const LineCase cases[] = {
      {"TEXTURE0 = \"abstract::brick.dds\" // brick wall", true, "texture0", "abstract::brick.dds"},
      {"  \tcolor=1,0,0\r", true, "color", "1,0,0"},
      {"surface=Metal", true, "surface", "Metal"},
      {"Surface = \"Polished Metal\"", true, "surface", "Polished Metal"},
      // A "//" inside a value is no comment: archive entries keep their paths.
      {"texture1=zip::textures.pak//walls/brick.dds", true, "texture1", "zip::textures.pak//walls/brick.dds"},
      {"texture1=\"zip::a.pak //b.dds\" // note", true, "texture1", "zip::a.pak //b.dds"},
      {"key = a=b=c", true, "key", "a"},
      {"key =", true, "key", ""},
      {"// texture0=abstract::brick.dds", false, "", ""},
      {"no equals sign here", false, "", ""},
      {"", false, "", ""},
      {"name // = commented", false, "", ""},
  };
  for (const LineCase& c : cases) {
    std::string key, value;
    bool has = SplitMatLine(c.line, key, value);
    EXPECT_EQ(has, c.hasKey) << c.line;
    // Without a key the outputs are not checked, so their contents are no part of the contract.
    if (!has || !c.hasKey) continue;
    EXPECT_EQ(key, c.key) << c.line;
    EXPECT_EQ(value, c.value) << c.line;
  }
}

TEST(MatFileLine, ReadsIntegersLikeTheRuntime) {
  // Reading stops at the first character that is no digit, and no digits give 0. 4294967297 is
  // 2^32 + 1 and wraps to 1.
  const std::pair<const char*, int32_t> cases[] = {
      {"1", 1}, {"  42", 42}, {"-7", -7}, {"+3", 3}, {"$ff", 255}, {"$1F", 31}, {"%101", 5},
      {"12abc", 12}, {"abc", 0}, {"", 0}, {"-", 0}, {"4294967297", 1},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(MatInt(text), expected) << text;
}

TEST(MatFileLine, AddressesSlotsByOneTrailingDigit) {
  EXPECT_EQ(MatSlotKey("texture0", "texture"), 0);
  EXPECT_EQ(MatSlotKey("texture9", "texture"), 9);
  EXPECT_EQ(MatSlotKey("clamp3", "clamp"), 3);
  // -1 means no slot; two digits must not pass for slot 1 or 0.
  EXPECT_EQ(MatSlotKey("texture10", "texture"), -1);
  EXPECT_EQ(MatSlotKey("texture", "texture"), -1);
  EXPECT_EQ(MatSlotKey("texturex", "texture"), -1);
  EXPECT_EQ(MatSplit("1,,2", ','), (std::vector<std::string>{"1", "", "2"}));
}

}  // namespace
