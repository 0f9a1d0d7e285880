// Images read from archive entries, whose headers state sizes that nothing
// has checked yet.
#include <gtest/gtest.h>

#include "core/TempDir.h"
#include "gfx/ImageCodecs.h"
#include "resources/AbstractStream.h"
#include "resources/ZipFixture.h"
#include "support/AllocCounter.h"

TEST(ArchivedImage, AnEntryClaimingAGigabyteReadsWhatItHoldsWithoutReservingTheClaim) {
  InitAbstractStream();
  Ref<TPixmap> image = CreatePixmap(16, 8, PF_RGBA8888);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) image->WritePixel(x, y, 0xFF000000u | uint32_t(x * 16) << 16 | uint32_t(y * 32));
  const auto text = [](const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); };
  constexpr uint32_t kClaim = 1u << 30;  // what the image reader accepts at most
  RawZip zip;
  zip.Add(RawZip::Entry("lying.png", text(EncodePNG(image))).ClaimedSize(kClaim));
  zip.Add(RawZip::Entry("lying.tga", text(EncodeTGA(image))).Stored().ClaimedSize(kClaim));
  TempDir dir;
  const std::string pak = dir.Write("images.pak", zip.Bytes());

  for (const char* entry : {"lying.png", "lying.tga"}) {
    SCOPED_TRACE(entry);
    const std::string url = "zip::" + pak + "//" + entry;
    {
      Ref<TStream> s = ReadStream(url);
      ASSERT_TRUE(s);
      EXPECT_EQ(s->Size(), int64_t(kClaim)) << "the fixture's entry claims the gigabyte";
    }
    AllocCounter::ResetLargest();
    Ref<TPixmap> read = LoadPixmap(url);
    const int64_t largest = AllocCounter::Largest();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Width(), 16);
    EXPECT_EQ(read->Height(), 8);
    EXPECT_EQ(read->ReadPixel(5, 3) & 0xFFFFFF, uint32_t(5 * 16) << 16 | uint32_t(3 * 32));
    EXPECT_LT(largest, int64_t(1) << 20) << "a buffer was sized by the claim";
  }
}
