#include "audio/AudioSample.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "core/ByteOrder.h"

int SampleFormatBytes(int format) {
  switch (format) {
    case SF_MONO8: return 1;
    case SF_MONO16LE:
    case SF_MONO16BE:
    case SF_STEREO8: return 2;
    case SF_STEREO16LE:
    case SF_STEREO16BE: return 4;
    default: return 0;
  }
}

namespace {

// Reads exactly n bytes; false when the stream ends first or fails.
bool ReadExact(TStream* s, void* buf, int64_t n) {
  auto* p = static_cast<uint8_t*>(buf);
  while (n > 0) {
    const int64_t got = s->Read(p, n);
    if (got <= 0) return false;
    p += got;
    n -= got;
  }
  return true;
}

// ---- WAV -------------------------------------------------------------------

struct WavFormat {
  int channels = 0;
  int hertz = 0;
  int bits = 0;
};

// Walks the chunks of a RIFF/RIFX WAVE stream (after its 12-byte header).
// The stream's size and position are asked for once: the walk counts what it
// consumes, since asking a file for its size seeks (and drops its read
// buffer), which per chunk made a file of many small chunks cost far more
// than its bytes.
class WavReader {
public:
  WavReader(TStream* s, bool bigEndian) : s_(s), big_(bigEndian) {
    pos_ = s_->Pos();
    const int64_t size = s_->Size();
    end_ = pos_ >= 0 ? size : -1;
  }

  Ref<TAudioSample> Read() {
    bool haveFormat = false;
    WavFormat fmt;
    // Every chunk header consumes 8 bytes, so the walk ends with the data.
    for (;;) {
      uint8_t head[8];
      if (!Take(head, 8)) return nullptr;  // no data chunk
      const uint32_t size = U32(head + 4);
      const int64_t left = Remaining();
      if (std::memcmp(head, "fmt ", 4) == 0) {
        if (haveFormat || !ReadFormat(size, fmt)) return nullptr;
        haveFormat = true;
      } else if (std::memcmp(head, "data", 4) == 0) {
        if (!haveFormat) return nullptr;
        return ReadData(size, fmt);
      } else {
        const int64_t padded = int64_t(size) + (size & 1);
        if (left >= 0 && padded > left) return nullptr;  // lying chunk size
        if (!Skip(padded)) return nullptr;
      }
    }
  }

private:
  uint32_t U32(const uint8_t* p) const { return big_ ? Be32(p) : Le32(p); }
  uint16_t U16(const uint8_t* p) const { return big_ ? Be16(p) : Le16(p); }

  // Bytes left in the stream, or -1 when the stream cannot tell.
  int64_t Remaining() const { return end_ < 0 ? -1 : std::max<int64_t>(0, end_ - pos_); }

  bool Take(void* buf, int64_t n) {
    if (!ReadExact(s_, buf, n)) return false;
    pos_ += n;
    return true;
  }

  // Skips n bytes: small runs by reading (no seek), long ones by one seek
  // where the stream can seek.
  bool Skip(int64_t n) {
    if (n <= 0) return true;
    if (n > kReadSkip && pos_ >= 0 && s_->Seek(pos_ + n) == pos_ + n) {
      pos_ += n;
      return true;
    }
    uint8_t buf[4096];
    while (n > 0) {
      const int64_t step = std::min<int64_t>(n, sizeof buf);
      if (!Take(buf, step)) return false;
      n -= step;
    }
    return true;
  }

  bool ReadFormat(uint32_t size, WavFormat& fmt) {
    const int64_t left = Remaining();
    const int64_t padded = int64_t(size) + (size & 1);
    if (size < 16 || (left >= 0 && padded > left)) return false;
    uint8_t b[40] = {};
    const int64_t keep = std::min<int64_t>(size, sizeof b);
    if (!Take(b, keep) || !Skip(padded - keep)) return false;
    int tag = U16(b);
    // WAVE_FORMAT_EXTENSIBLE carries the real format in its sub-format.
    if (tag == 0xFFFE) {
      if (size < 40) return false;
      tag = U16(b + 24);
    }
    if (tag != 1) return false;  // only integer PCM
    fmt.channels = U16(b + 2);
    fmt.hertz = int(std::min<uint32_t>(U32(b + 4), 0x7fffffff));
    fmt.bits = U16(b + 14);
    return (fmt.channels == 1 || fmt.channels == 2) && (fmt.bits == 8 || fmt.bits == 16) &&
           fmt.hertz > 0 && fmt.hertz <= 1000000;
  }

  Ref<TAudioSample> ReadData(uint32_t size, const WavFormat& fmt) {
    const int frameBytes = fmt.channels * fmt.bits / 8;
    const int64_t left = Remaining();
    if (left >= 0 && int64_t(size) > left) return nullptr;  // truncated or lying
    const int64_t frames = size / frameBytes;
    const int64_t bytes = frames * frameBytes;
    if (frames == 0 || bytes > MaxAudioSampleBytes) return nullptr;

    Ref<TAudioSample> sample(new TAudioSample);
    // Grown as the bytes arrive, so a stream that cannot tell its size and
    // claims more than it holds costs no more memory than it delivers.
    constexpr int64_t block = 1 << 20;
    for (int64_t done = 0; done < bytes;) {
      const int64_t step = std::min(block, bytes - done);
      sample->data.resize(size_t(done + step));
      if (!Take(sample->data.data() + done, step)) return nullptr;
      done += step;
    }
    sample->length = int(frames);
    sample->hertz = fmt.hertz;
    if (fmt.bits == 8) sample->format = fmt.channels == 1 ? SF_MONO8 : SF_STEREO8;
    else if (big_) sample->format = fmt.channels == 1 ? SF_MONO16BE : SF_STEREO16BE;
    else sample->format = fmt.channels == 1 ? SF_MONO16LE : SF_STEREO16LE;
    return sample;
  }

  // Skips up to this long are read through rather than sought over.
  static constexpr int64_t kReadSkip = 65536;

  TStream* s_;
  bool big_;
  int64_t pos_ = 0;  // the stream's position, counted from the bytes consumed
  int64_t end_ = -1;  // the stream's size, -1 when it cannot tell
};

// ---- Ogg Vorbis --------------------------------------------------------------

// vorbisfile reads through these; a stream error ends the read rather than
// unwinding through the C library.
size_t OggRead(void* ptr, size_t size, size_t nmemb, void* source) {
  if (size == 0 || nmemb == 0) return 0;
  if (nmemb > size_t(INT64_MAX) / size) nmemb = size_t(INT64_MAX) / size;
  try {
    auto* s = static_cast<TStream*>(source);
    auto* p = static_cast<uint8_t*>(ptr);
    const int64_t want = int64_t(size * nmemb);
    int64_t total = 0;
    while (total < want) {
      const int64_t got = s->Read(p + total, want - total);
      if (got <= 0) break;
      total += got;
    }
    return size_t(total) / size;
  } catch (const std::exception&) {
    return 0;
  }
}

int OggSeek(void* source, ogg_int64_t offset, int whence) {
  try {
    auto* s = static_cast<TStream*>(source);
    int64_t base = 0;
    if (whence == SEEK_CUR) base = s->Pos();
    else if (whence == SEEK_END) base = s->Size();
    else if (whence != SEEK_SET) return -1;
    if (base < 0) return -1;
    const int64_t target = base + offset;
    if (target < 0) return -1;
    return s->Seek(target) == target ? 0 : -1;
  } catch (const std::exception&) {
    return -1;
  }
}

long OggTell(void* source) {
  try {
    return long(static_cast<TStream*>(source)->Pos());
  } catch (const std::exception&) {
    return -1;
  }
}

// True when the stream ends with a complete Ogg page flagged as the end of
// its stream. A cut file ends inside a page or after a page that is not the
// last one; the decoder would quietly give the part before the cut. Streams
// that cannot tell their size are taken as they come.
bool OggEndsCleanly(TStream* s) {
  const int64_t size = s->Size(), start = s->Pos();
  if (size < 0 || start < 0) return true;
  // The largest page: 27 header bytes, 255 lacing values, 255 * 255 bytes.
  const int64_t tailSize = std::min<int64_t>(size - start, 27 + 255 + 255 * 255);
  std::vector<uint8_t> tail(size_t(tailSize), 0);
  if (s->Seek(size - tailSize) != size - tailSize || !ReadExact(s, tail.data(), tailSize) ||
      s->Seek(start) != start)
    return false;
  for (int64_t at = tailSize - 27; at >= 0; --at) {
    const uint8_t* p = tail.data() + at;
    if (std::memcmp(p, "OggS", 4) != 0 || p[4] != 0) continue;
    const int64_t segments = p[26];
    if (at + 27 + segments > tailSize) continue;
    int64_t body = 0;
    for (int64_t i = 0; i < segments; ++i) body += p[27 + i];
    if (at + 27 + segments + body != tailSize) continue;
    return (p[5] & 0x04) != 0;
  }
  return false;
}

Ref<TAudioSample> ReadOgg(TStream* s) {
  if (!OggEndsCleanly(s)) return nullptr;
  ov_callbacks callbacks{OggRead, OggSeek, nullptr, OggTell};
  OggVorbis_File vf;
  if (ov_open_callbacks(s, &vf, nullptr, 0, callbacks) < 0) return nullptr;
  struct Closer {
    OggVorbis_File* vf;
    ~Closer() { ov_clear(vf); }
  } closer{&vf};

  const vorbis_info* info = ov_info(&vf, -1);
  if (!info || (info->channels != 1 && info->channels != 2) || info->rate <= 0 ||
      info->rate > 1000000)
    return nullptr;
  const int channels = info->channels;
  const long rate = info->rate;

  Ref<TAudioSample> sample(new TAudioSample);
  char buf[8192];
  for (;;) {
    int link = 0;
    const long got = ov_read(&vf, buf, sizeof buf, 0, 2, 1, &link);
    if (got == 0) break;
    if (got < 0) return nullptr;  // a hole or a broken page
    // A chained stream may change its layout; one buffer holds one layout.
    const vorbis_info* li = ov_info(&vf, link);
    if (!li || li->channels != channels || li->rate != rate) return nullptr;
    if (int64_t(sample->data.size()) + got > MaxAudioSampleBytes) return nullptr;
    sample->data.insert(sample->data.end(), buf, buf + got);
  }
  const int frameBytes = 2 * channels;
  sample->length = int(sample->data.size() / frameBytes);
  if (sample->length == 0) return nullptr;
  sample->data.resize(size_t(sample->length) * frameBytes);
  sample->hertz = int(rate);
  sample->format = channels == 1 ? SF_MONO16LE : SF_STEREO16LE;
  return sample;
}

}  // namespace

Ref<TAudioSample> LoadAudioSample(TStream* stream) {
  if (!stream) return nullptr;
  try {
    const int64_t start = stream->Pos();
    uint8_t magic[12];
    if (!ReadExact(stream, magic, 12)) return nullptr;
    const bool riff = std::memcmp(magic, "RIFF", 4) == 0;
    const bool rifx = std::memcmp(magic, "RIFX", 4) == 0;
    if ((riff || rifx) && std::memcmp(magic + 8, "WAVE", 4) == 0)
      return WavReader(stream, rifx).Read();
    if (std::memcmp(magic, "OggS", 4) == 0) {
      // vorbisfile reads the stream from its first page.
      if (start < 0 || stream->Seek(start) != start) return nullptr;
      return ReadOgg(stream);
    }
    return nullptr;
  } catch (const std::exception&) {
    // A stream that fails underneath (an archive entry that cannot inflate)
    // is an unreadable sound, not a fatal error.
    return nullptr;
  }
}

Ref<TAudioSample> LoadAudioSample(const std::string& url) {
  Ref<TStream> stream(ReadStream(url));
  if (!stream) return nullptr;
  Ref<TAudioSample> sample = LoadAudioSample(stream.Get());
  stream->Close();
  return sample;
}

Ref<TAudioSample> ConvertAudioSample(const TAudioSample* sample, int format) {
  if (!sample) return nullptr;
  const int from = sample->format;
  const bool same = from == format;
  const bool swap16 = (from == SF_MONO16LE && format == SF_MONO16BE) ||
                      (from == SF_MONO16BE && format == SF_MONO16LE) ||
                      (from == SF_STEREO16LE && format == SF_STEREO16BE) ||
                      (from == SF_STEREO16BE && format == SF_STEREO16LE);
  if ((!same && !swap16) || SampleFormatBytes(format) == 0) return nullptr;
  Ref<TAudioSample> out(new TAudioSample);
  out->data = sample->data;
  out->length = sample->length;
  out->hertz = sample->hertz;
  out->format = format;
  if (swap16)
    for (size_t i = 0; i + 1 < out->data.size(); i += 2) std::swap(out->data[i], out->data[i + 1]);
  return out;
}
