#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/FileStream.h"
#include "core/RamStream.h"
#include "core/Stream.h"
#include "core/StreamError.h"
#include "core/TempDir.h"
#include "support/FullDisk.h"

TEST(Stream, TypedValuesAreLittleEndianAndRoundTrip) {
  Ref<TBankStream> s = new TBankStream(nullptr);
  s->WriteByte(0xAB);
  s->WriteShort(-2);
  s->WriteInt(0x01020304);
  s->WriteLong(-5);
  s->WriteFloat(1.5f);
  s->WriteDouble(-0.25);
  s->WriteLine("hi");
  const uint8_t* b = s->Bank()->Buf();
  EXPECT_EQ(b[0], 0xAB);
  EXPECT_EQ(b[1], 0xFE);
  EXPECT_EQ(b[2], 0xFF);
  EXPECT_EQ(b[3], 0x04);  // low byte first
  EXPECT_EQ(b[6], 0x01);
  s->Seek(0);
  EXPECT_EQ(s->ReadByte(), 0xAB);
  EXPECT_EQ(s->ReadShort(), -2);
  EXPECT_EQ(s->ReadInt(), 0x01020304);
  EXPECT_EQ(s->ReadLong(), -5);
  EXPECT_EQ(s->ReadFloat(), 1.5f);
  EXPECT_EQ(s->ReadDouble(), -0.25);
  EXPECT_EQ(s->ReadString(4), "hi\r\n");
  EXPECT_TRUE(s->Eof());
}

TEST(Stream, ShortReadRaisesReadException) {
  char data[3] = {1, 2, 3};
  Ref<TStream> s = CreateRamStream(data, 3, true, false);
  EXPECT_THROW(s->ReadInt(), TStreamReadException);
  s->Seek(0);
  try {
    s->ReadString(10);
    FAIL();
  } catch (const TStreamReadException& e) {
    EXPECT_STREQ(e.what(), "Error reading from stream");
  }
  // A fixed memory block cannot take bytes past its end, nor a read-only one.
  EXPECT_THROW(s->WriteByte(1), TStreamWriteException);
  Ref<TStream> w = CreateRamStream(data, 3, false, true);
  w->Seek(3);
  EXPECT_THROW(w->WriteByte(1), TStreamWriteException);
  EXPECT_EQ(w->Seek(-4), 0);
  EXPECT_EQ(w->Seek(99), 3);
}

TEST(Stream, ReadLineSplitsOnLfAndDropsCr) {
  std::string text = "one\r\ntwo\nthree";
  Ref<TStream> s = CreateRamStream(text.data(), int64_t(text.size()), true, false);
  EXPECT_EQ(s->ReadLine(), "one");
  EXPECT_EQ(s->ReadLine(), "two");
  EXPECT_FALSE(s->Eof());
  EXPECT_EQ(s->ReadLine(), "three");
  EXPECT_TRUE(s->Eof());
  EXPECT_EQ(s->ReadLine(), "");
}

TEST(Stream, FilesOpenByPlainPathAndCopy) {
  TempDir dir;
  {
    Ref<TStream> w = WriteStream(dir / "a.bin");
    ASSERT_TRUE(w);
    w->WriteString(std::string(10000, 'x'));
  }
  EXPECT_EQ(TempDir::Read(dir / "a.bin").size(), 10000u);
  Ref<TStream> r = ReadStream(dir / "a.bin");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Size(), 10000);
  Ref<TBankStream> out = new TBankStream(nullptr);
  EXPECT_EQ(CopyStream(r, out, 333), 10000);
  EXPECT_EQ(out->Size(), 10000);
  r->Seek(9990);
  EXPECT_THROW(CopyBytes(r, out, 11), TStreamReadException);
  r->Close();
  EXPECT_EQ(r->ReadString(0), "");
  char c;
  EXPECT_EQ(r->Read(&c, 1), 0);
}

TEST(Stream, OpenersReturnNullOnFailure) {
  TempDir dir;
  EXPECT_EQ(ReadStream(dir / "missing.bin"), nullptr);
  EXPECT_EQ(ReadStream(dir.Path()), nullptr);  // a folder is no file
  EXPECT_EQ(WriteStream(dir / "no/such/folder/x.bin"), nullptr);
  EXPECT_EQ(ReadStream("nosuchprotocol::x"), nullptr);
  EXPECT_EQ(OpenStream(dir / "missing.bin", true, true), nullptr);
}

TEST(Stream, OpenFilesAreNotInheritedByStartedPrograms) {
  TempDir dir;
  dir.Write("a.bin", "a");
  auto cloexec = [](const std::string& path) {
    int found = -1;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (std::filesystem::read_symlink(e.path(), ec).string() == path)
        found = fcntl(std::stoi(e.path().filename().string()), F_GETFD) & FD_CLOEXEC;
    }
    return found;
  };
  for (const auto& [read, write] : std::vector<std::pair<bool, bool>>{{true, false}, {false, true}, {true, true}}) {
    Ref<TStream> s = OpenStream(dir / "a.bin", read, write);
    ASSERT_TRUE(s);
    EXPECT_EQ(cloexec(dir / "a.bin"), FD_CLOEXEC) << read << write;
  }
}

TEST(Stream, ReadWriteFileStreamSwitchesDirection) {
  TempDir dir;
  dir.Write("rw.bin", "abcdef");
  Ref<TStream> s = OpenStream(dir / "rw.bin", true, true);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ReadByte(), 'a');
  s->WriteByte('X');
  EXPECT_EQ(s->ReadByte(), 'c');
  s->Close();
  EXPECT_EQ(TempDir::Read(dir / "rw.bin"), "aXcdef");
}

// A file stream keeps a buffer of its own: reads of any size, across its
// edges and past the end, seeks inside and outside it, and writes small and
// large all give what the file holds; a file that grows after its end was
// read shows the new bytes once the stream seeks.
TEST(Stream, FileStreamsReadAndWriteWhatTheFileHolds) {
  TempDir dir;
  std::string bytes(200000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char('a' + (i * 7 + i / 251) % 26);
  dir.Write("big.bin", bytes);
  for (const int64_t piece : {int64_t(1), int64_t(7), int64_t(4096), int64_t(65536), int64_t(70001), int64_t(300000)}) {
    SCOPED_TRACE(piece);
    Ref<TStream> r = ReadStream(dir / "big.bin");
    ASSERT_TRUE(r);
    std::string got, buf(size_t(piece), '\0');
    while (const int64_t n = r->Read(buf.data(), piece)) got.append(buf.data(), size_t(n));
    EXPECT_TRUE(got == bytes) << got.size();
    EXPECT_TRUE(r->Eof());
    EXPECT_EQ(r->Read(buf.data(), 1), 0);
  }
  Ref<TStream> r = ReadStream(dir / "big.bin");
  for (const int64_t at : {int64_t(5), int64_t(199980), int64_t(100), int64_t(65600), int64_t(65500), int64_t(0)}) {
    EXPECT_EQ(r->Seek(at), at);
    EXPECT_EQ(r->ReadString(10), bytes.substr(size_t(at), 10)) << at;
    EXPECT_EQ(r->Pos(), at + 10);
    EXPECT_FALSE(r->Eof());
  }
  r->Seek(199995);
  char five[10];
  EXPECT_EQ(r->Read(five, 10), 5);
  EXPECT_TRUE(r->Eof());
  {
    std::ofstream grow(dir / "big.bin", std::ios::binary | std::ios::app);
    grow << "MORE";
  }
  EXPECT_EQ(r->Seek(200000), 200000);
  EXPECT_EQ(r->ReadString(4), "MORE");

  {
    Ref<TStream> w = WriteStream(dir / "out.bin");
    ASSERT_TRUE(w);
    w->WriteString("head");
    w->WriteString(std::string(100000, 'L'));
    w->WriteString("mid");
    EXPECT_EQ(w->Size(), 100007);
    w->Seek(2);
    w->WriteString("AD");
    w->Seek(100007);
    w->WriteString("tail");
    EXPECT_EQ(w->Pos(), 100011);
  }
  EXPECT_TRUE(TempDir::Read(dir / "out.bin") == "heAD" + std::string(100000, 'L') + "midtail");
}

namespace {
// The bytes a plain loop of reads gives until a read gives nothing (what cat
// gives).
std::string ReadUntilNothing(const std::string& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char buf[4096];
  for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, size_t(n));
  if (fd >= 0) ::close(fd);
  return bytes;
}

// The lines of text but those that start with prefix (a value that changes
// from one read to the next).
std::string WithoutLines(const std::string& text, const std::string& prefix) {
  std::istringstream in(text);
  std::string kept;
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) != 0) kept += line + "\n";
  return kept;
}
}  // namespace

// A stream reads a file to its end, whatever size its reads come in: files
// whose size fstat does not know (/proc) give less than asked long before
// their end, as do FUSE and network file systems; a short read ends the file
// only at the size fstat gave.
TEST(Stream, AReadGoesOnToTheEndOfWhatTheFileHolds) {
  TempDir dir;
  std::string big(200000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 23);
  // A process that stays as it is while its map of memory is read.
  const pid_t still = ::fork();
  ASSERT_GE(still, 0);
  if (still == 0)
    for (;;) ::pause();
  struct Case {
    std::string name, path, unstable;  // unstable: lines left out of the comparison
  };
  const std::vector<Case> cases = {
      {"/proc/cpuinfo", "/proc/cpuinfo", "cpu MHz"},
      {"the memory map of a stopped process", "/proc/" + std::to_string(still) + "/maps", ""},
      {"an ordinary file", dir.Write("small.txt", "hello"), ""},
      {"an empty file", dir.Write("empty.txt", ""), ""},
      {"an ordinary file larger than a stream's buffer", dir.Write("big.bin", big), ""},
  };
  for (const Case& c : cases) {
    const std::string expected = ReadUntilNothing(c.path);
    for (const int64_t piece : {int64_t(1), int64_t(1000), int64_t(4096), int64_t(1) << 20}) {
      SCOPED_TRACE(c.name + ", read " + std::to_string(piece) + " bytes at a time");
      Ref<TStream> s = ReadStream(c.path);
      ASSERT_TRUE(s);
      std::string got, buf(size_t(piece), '\0');
      while (const int64_t n = s->Read(buf.data(), piece)) got.append(buf.data(), size_t(n));
      EXPECT_TRUE(s->Eof());
      EXPECT_EQ(got.size(), expected.size());
      EXPECT_TRUE(c.unstable.empty() ? got == expected
                                     : WithoutLines(got, c.unstable) == WithoutLines(expected, c.unstable));
    }
  }
  ::kill(still, SIGKILL);
  ::waitpid(still, nullptr, 0);
}

// A stream opened for writing whose bytes do not all reach the disk (a full
// disk at a write, at the flush or at the close) says so, by a short write or
// by raising the stream's write error at the flush or the close, and leaves
// no cut file under the name; so does a file replaced whole.
TEST(Stream, AWriteThatFailsSaysSoAndLeavesNoCutFile) {
  const std::string bytes(10000, 'x');
  // A protocol whose streams are files, as a factory of the program's own
  // could give.
  struct DiskFactory : TStreamFactory {
    TStream* CreateStream(const std::string&, const std::string& proto, const std::string& path, bool readable,
                          bool writeable) override {
      return proto == "disk" ? OpenFile(path, readable, writeable) : nullptr;
    }
  };
  Ref<DiskFactory> disk = new DiskFactory;
  RegisterStreamFactory(disk);
  const auto streamed = [&](int pieces, bool flush) {
    return [&bytes, pieces, flush](const std::string& path) {
      Ref<TStream> s = WriteStream(path);
      if (!s) return false;
      const int64_t piece = int64_t(bytes.size()) / pieces;
      for (int i = 0; i < pieces; ++i) s->WriteBytes(bytes.data() + i * piece, piece);
      if (flush) s->Flush();
      s->Close();
      return true;
    };
  };
  ExpectWritesOnAFullDiskFailWhole({
      {"a stream written in one write under its buffer's size, then closed", streamed(1, false), true},
      {"a stream written in small writes, flushed, then closed", streamed(100, true), true},
      {"a stream written in one write larger than its buffer",
       [](const std::string& path) {
         Ref<TStream> s = WriteFile(path);
         const std::string large(100000, 'y');
         if (!s || s->Write(large.data(), int64_t(large.size())) != int64_t(large.size())) return false;
         s->Close();
         return true;
       },
       true},
      {"a stream let go without a close (it has nobody to tell)",
       [&](const std::string& path) {
         Ref<TStream> s = WriteStream(path);
         return s && s->Write(bytes.data(), int64_t(bytes.size())) == int64_t(bytes.size()) && false;
       },
       true},
      {"a file replaced whole", [&](const std::string& path) { return ReplaceFile(path, bytes.data(), bytes.size()); }},
      {"a file written whole by its path",
       [&](const std::string& path) { return WriteWholeFile(path, bytes.data(), bytes.size()); }},
      {"a file written whole through a protocol's stream",
       [&](const std::string& path) { return WriteWholeFile("disk::" + path, bytes.data(), bytes.size()); },
       true},
  });
  UnregisterStreamFactory(disk);
}

namespace {
struct EchoFactory : TStreamFactory {
  explicit EchoFactory(std::string tag) : tag(std::move(tag)) {}
  TStream* CreateStream(const std::string& url, const std::string& proto, const std::string& path, bool,
                        bool) override {
    if (proto != "echo") return nullptr;
    seen = url + "|" + path;
    auto* s = new TBankStream(nullptr);
    s->WriteString(tag);
    s->Seek(0);
    return s;
  }
  std::string tag, seen;
};
}  // namespace

TEST(StreamProtocols, NewestFactoryWinsAndProtocolIgnoresCase) {
  Ref<EchoFactory> older = new EchoFactory("old"), newer = new EchoFactory("new");
  RegisterStreamFactory(older);
  RegisterStreamFactory(newer);
  Ref<TStream> s = ReadStream("ECHO::Some::Thing");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ReadString(3), "new");
  EXPECT_EQ(newer->seen, "ECHO::Some::Thing|Some::Thing");
  UnregisterStreamFactory(newer);
  s = ReadStream("echo::x");
  EXPECT_EQ(s->ReadString(3), "old");
  UnregisterStreamFactory(older);
  EXPECT_EQ(ReadStream("echo::x"), nullptr);

  EXPECT_EQ(ExtractProtocol("ZiP?::a::b"), "zip?");
  EXPECT_EQ(StripProtocol("ZiP?::a::b"), "a::b");
  EXPECT_EQ(ExtractProtocol("plain/path"), "");
  EXPECT_EQ(StripProtocol("plain/path"), "plain/path");
}
