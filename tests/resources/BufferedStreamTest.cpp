/*
 * Checks the buffered stream wrapper by putting it over an in-memory stream that counts the reads
 * reaching it and can be told to fail. Most tests seek or read through the wrapper, then compare
 * its window, the range of inner bytes it holds, with exact offsets. The read count shows whether
 * a request was served from memory. The last test goes through URLs instead, and needs the
 * protocol registered first.
 */
#include <gtest/gtest.h>

#include "core/RamStream.h"
#include "core/StreamError.h"
#include "core/TempDir.h"
#include "resources/BufferedStream.h"
#include "resources/ZipFixture.h"

namespace {
// A memory stream that counts the reads reaching it and, like a file, lets
// its position go past the end.
class CountingStream : public TStream {
public:
  explicit CountingStream(std::string data) : data_(std::move(data)) {}
  // Throws before counting, so a failed read leaves both the counter and the position unchanged.
  // At or past the end the clamp yields 0 rather than a negative count: with 10000 bytes and
  // position 18635 nothing is copied and 0 is returned.
  int64_t Read(void* buf, int64_t count) override {
    if (failReads) throw TStreamReadException("inner failure");
    ++reads;
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, int64_t(data_.size()) - pos_));
    if (n > 0) std::memcpy(buf, data_.data() + pos_, size_t(n));
    pos_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Pos() override { return pos_; }
  int64_t Seek(int64_t p) override { return pos_ = p; }
  int64_t Size() override { return int64_t(data_.size()); }
  // Only records the call; the data stays readable afterwards.
  void Close() override { closed = true; }
  int reads = 0;
  bool closed = false;
  bool failReads = false;  // every read raises, like a failing device

private:
  std::string data_;
  int64_t pos_ = 0;
};

// Half-open range of inner stream offsets, so equal start and end mean an empty window.
struct Window {
  int64_t start, end;
  bool operator==(const Window&) const = default;
};
Window Of(TBufferedStream* b) { return {b->WindowStart(), b->WindowEnd()}; }
// Lets a failed window comparison print its offsets in readable form.
std::ostream& operator<<(std::ostream& o, const Window& w) { return o << "[" << w.start << "," << w.end << ")"; }
}  // namespace

// Sizes below 1024, negative ones included, are raised to 1024. The biases are two thirds and one
// third of the size, rounded down: 4096 gives 2730 and 1365.
TEST(BufferedStream, WindowSizeAndBiases) {
  struct Case { int asked, size, bias1, bias2; };
  for (const Case& c : std::vector<Case>{{100, 1024, 682, 341}, {4096, 4096, 2730, 1365}, {-5, 1024, 682, 341}}) {
    Ref<TBufferedStream> b = new TBufferedStream(new CountingStream("x"), c.asked);
    EXPECT_EQ(b->WindowSize(), c.size);
    EXPECT_EQ(b->Bias1(), c.bias1);
    EXPECT_EQ(b->Bias2(), c.bias2);
  }
}

TEST(BufferedStream, WrappingTwiceReturnsTheSameStream) {
  Ref<TStream> b = CreateBufferedStream(new CountingStream("abc"), 100);
  EXPECT_EQ(CreateBufferedStream(b.Get(), 4096), b.Get());
  // The first wrapping asked for 100 and got the minimum; the 4096 asked for the second time has
  // no effect on the existing wrapper.
  EXPECT_EQ(static_cast<TBufferedStream*>(b.Get())->WindowSize(), 1024);
  EXPECT_EQ(CreateBufferedStream(static_cast<TStream*>(nullptr)), nullptr);
}

TEST(BufferedStream, WindowFollowsReadsAndSeeks) {
  const std::string data = Pattern(10000);
  // The raw pointer is kept to read the counter, and is usable only while the wrapper holds the
  // stream.
  auto* inner = new CountingStream(data);
  Ref<TBufferedStream> b = new TBufferedStream(inner, 4096);
  EXPECT_EQ(b->ReadString(10), data.substr(0, 10));
  EXPECT_EQ(Of(b), (Window{0, 4096}));
  b->Seek(9000);
  // A forward seek starts the window at 9000 - 1365 = 7635. A full window would end at 11731, so
  // the end is cut to the data size, 10000.
  EXPECT_EQ(Of(b), (Window{7635, 10000}));  // one third behind the target
  const int reads = inner->reads;
  b->Seek(8000);
  EXPECT_EQ(b->ReadString(5), data.substr(8000, 5));
  EXPECT_EQ(inner->reads, reads);  // inside the window: memory only
  b->Seek(100);
  EXPECT_EQ(Of(b), (Window{0, 4096}));  // two thirds behind, not below 0
  EXPECT_EQ(b->ReadString(3), data.substr(100, 3));
  b->Seek(6000);
  EXPECT_EQ(Of(b), (Window{6000 - 1365, 6000 - 1365 + 4096}));
  b->Seek(5000);  // inside
  b->Seek(6000 - 1365 - 1);  // just before the window
  // Target 4634 lies one byte before the window start 4635, so it counts as a backward seek: the
  // new window starts at 4634 - 2730 = 1904 and ends at 6000.
  EXPECT_EQ(Of(b), (Window{6000 - 1365 - 1 - 2730, 6000 - 1365 - 1 - 2730 + 4096}));
}

// With nothing buffered yet, the seek counts as forward: 50 - 1365 is negative, so the start is
// held at 0.
TEST(BufferedStream, FreshSeekFillsFromZero) {
  Ref<TBufferedStream> b = new TBufferedStream(new CountingStream(Pattern(10000)), 4096);
  b->Seek(50);
  EXPECT_EQ(Of(b), (Window{0, 4096}));
}

TEST(BufferedStream, LargeReadGoesStraightToTheCaller) {
  const std::string data = Pattern(10000);
  auto* inner = new CountingStream(data);
  Ref<TBufferedStream> b = new TBufferedStream(inner, 4096);
  std::string got(5000, '\0');
  EXPECT_EQ(b->Read(got.data(), 5000), 5000);
  EXPECT_EQ(got, data.substr(0, 5000));
  EXPECT_EQ(inner->reads, 1);
  // The bytes bypassed the buffer, leaving an empty window at the new position.
  EXPECT_EQ(Of(b), (Window{5000, 5000}));
  // Across the end: fewer bytes than asked, position at the end.
  std::string rest(8000, '\0');
  EXPECT_EQ(b->Read(rest.data(), 8000), 5000);
  EXPECT_EQ(rest.substr(0, 5000), data.substr(5000));
  EXPECT_EQ(b->Pos(), 10000);
  b->Seek(9990);
  EXPECT_EQ(b->Read(rest.data(), 100), 10);
  EXPECT_EQ(b->Pos(), 10000);
}

TEST(BufferedStream, ZeroNegativeAndInvalidReads) {
  Ref<TBufferedStream> b = new TBufferedStream(new CountingStream(Pattern(10000)), 4096);
  char c;
  EXPECT_EQ(b->Read(&c, 0), 0);
  EXPECT_EQ(b->Pos(), 0);
  try {
    b->Read(&c, -1);
    FAIL();
  } catch (const TStreamException& e) {
    EXPECT_STREQ(e.what(), "Negative count");
  }
  b->Seek(20000);  // the inner stream lets the position pass the end
  // The start is 20000 - 1365 = 18635, where the inner stream has no bytes to give, so the window
  // is empty. The seek itself succeeds; only the read raises.
  EXPECT_EQ(Of(b), (Window{18635, 18635}));
  try {
    b->Read(&c, 1);
    FAIL();
  } catch (const TStreamException& e) {
    EXPECT_STREQ(e.what(), "Invalid position (20000, should be in [18635,18635] )");
  }
  // Wild positions, as read from a damaged file: no overflow, and the read
  // still reports the position.
  struct Wild { int64_t pos; Window window; const char* message; };
  // The smallest value would overflow if a bias were subtracted from it, and the largest if the
  // window size were added to its start. The window start is held at 0 for the first, while the
  // reported position stays as asked.
  for (const Wild& w : {Wild{INT64_MIN, {0, 4096}, "Invalid position (-9223372036854775808, should be in [0,4096] )"},
                        Wild{INT64_MAX, {INT64_MAX - 1365, INT64_MAX - 1365},
                             "Invalid position (9223372036854775807, should be in "
                             "[9223372036854774442,9223372036854774442] )"}}) {
    EXPECT_EQ(b->Seek(w.pos), w.pos);
    EXPECT_EQ(Of(b), w.window);
    try {
      b->Read(&c, 1);
      FAIL();
    } catch (const TStreamException& e) {
      EXPECT_STREQ(e.what(), w.message);
    }
  }
  try {
    b->Write(&c, 1);
    FAIL();
  } catch (const TStreamException& e) {
    EXPECT_STREQ(e.what(), "Stream is not writeable");
  }
}

TEST(BufferedStream, WrappingAStreamPartWayReadsOnFromItsPosition) {
  const std::string data = Pattern(10000);
  auto* inner = new CountingStream(data);
  inner->Seek(3000);
  Ref<TBufferedStream> b = new TBufferedStream(inner, 4096);
  EXPECT_EQ(b->Pos(), 3000);
  EXPECT_EQ(b->ReadString(10), data.substr(3000, 10));
  // Without a seek no bias applies: the window begins exactly at the inherited position.
  EXPECT_EQ(Of(b).start, 3000);
}

TEST(BufferedStream, AnInnerErrorDuringARefillLeavesAnEmptyWindow) {
  const std::string data = Pattern(10000);
  auto* inner = new CountingStream(data);
  Ref<TBufferedStream> b = new TBufferedStream(inner, 4096);
  b->Seek(9000);
  ASSERT_EQ(Of(b), (Window{7635, 10000}));
  inner->failReads = true;
  // Offset 100 is outside the window, so the seek itself must refill and passes the inner error
  // on.
  EXPECT_THROW(b->Seek(100), TStreamException);
  EXPECT_EQ(Of(b), (Window{0, 0}));
  // The window claims nothing, so nothing stale (or beyond the buffer) is read.
  std::string got(5000, '\0');
  EXPECT_THROW(b->Read(got.data(), 5000), TStreamException);
  inner->failReads = false;
  b->Seek(100);
  // The wrapper recovers once the inner stream does. The read ends at 5100, beyond a single
  // 4096-byte window from 0, so it also covers leaving the window midway.
  EXPECT_EQ(b->ReadString(5000), data.substr(100, 5000));
}

TEST(BufferedStream, CloseClosesTheInnerStream) {
  auto* inner = new CountingStream("abc");
  Ref<TBufferedStream> b = new TBufferedStream(inner, 4096);
  b->Close();
  // The flag is read after closing, so the wrapper must still hold the inner stream at this point.
  EXPECT_TRUE(inner->closed);
}

TEST(BufferedStream, BufProtocolIsReadOnly) {
  InitBufferedStream();
  TempDir dir;
  dir.Write("f.bin", Pattern(5000));
  EXPECT_EQ(OpenStream("buf::" + dir / "f.bin", true, true), nullptr);
  EXPECT_EQ(WriteStream("buf::" + dir / "f.bin"), nullptr);
  EXPECT_EQ(ReadStream("buf::" + dir / "missing.bin"), nullptr);
  Ref<TStream> s = ReadStream("BUF::" + dir / "f.bin");
  ASSERT_TRUE(s);
  auto* b = dynamic_cast<TBufferedStream*>(s.Get());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->WindowSize(), 4096);
  EXPECT_EQ(s->Size(), 5000);
  EXPECT_EQ(s->ReadString(5000), Pattern(5000));
  // A buffered URL inside "buf" stays one layer.
  Ref<TStream> twice = ReadStream("buf::buf::" + dir / "f.bin");
  ASSERT_TRUE(twice);
  // Looks one layer down: the stream inside the outer wrapper must not be another buffered one.
  EXPECT_EQ(dynamic_cast<TBufferedStream*>(static_cast<TBufferedStream*>(twice.Get())->Inner()), nullptr);
}
