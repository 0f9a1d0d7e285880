/*
 * Registers an embedded file, then checks its lookup, contents and refusal of writes through the
 * stream protocol.
 */
#include <gtest/gtest.h>

#include "core/Incbin.h"
#include "core/Stream.h"

void RegisterTestIncbin();

TEST(Incbin, EmbeddedFileOpensByItsExactName) {
  InitIncbin();
  RegisterTestIncbin();
  EXPECT_TRUE(IncbinExists("../sample.txt"));
  Ref<TStream> s = ReadStream("incbin::../sample.txt");
  // Ends the test on a null stream, before the dereferences below.
  ASSERT_TRUE(s);
  // 15 + 11 characters of text, plus 2 bytes of line breaks.
  EXPECT_EQ(s->Size(), 28);
  EXPECT_EQ(s->ReadLine(), "embedded sample");
  EXPECT_EQ(s->ReadLine(), "second line");
  EXPECT_TRUE(s->Eof());
  EXPECT_TRUE(Ref<TStream>(ReadStream("INCBIN::../sample.txt")));  // protocol in any case
  EXPECT_EQ(ReadStream("incbin::../SAMPLE.txt"), nullptr);          // names keep their case
  EXPECT_EQ(ReadStream("incbin::missing"), nullptr);
  EXPECT_EQ(WriteStream("incbin::../sample.txt"), nullptr);         // embedded files are read-only
}
