// Images read from archive entries, whose headers state sizes that nothing
// has checked yet.
#include <gtest/gtest.h>

#include "core/TempDir.h"
#include "gfx/ImageCodecs.h"
#include "resources/AbstractStream.h"
#include "resources/ZipFixture.h"
#include "support/AllocCounter.h"
#include "support/LogCapture.h"

// An entry that holds less than it claims is damaged: the image is refused
// (with the archive's warning) once its data runs out, and nothing was
// reserved for the claim on the way.
TEST(ArchivedImage, AnEntryClaimingAGigabyteIsRefusedWithoutReservingTheClaim) {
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
    LogCapture log;
    Ref<TPixmap> read = LoadPixmap(url);
    const int64_t largest = AllocCounter::Largest();
    EXPECT_FALSE(read);
    EXPECT_TRUE(log.HasPrefix("Warning: Zip entry \"" + std::string(entry) + "\" in \"" + pak + "\" is damaged: it ends after "))
        << log.Text();
    EXPECT_LT(largest, int64_t(1) << 20) << "a buffer was sized by the claim";
  }
}
