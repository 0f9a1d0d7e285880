/*
 * Encodes interleaved float samples to an Ogg Vorbis file in memory. Settings are checked first,
 * then the encoder, block and stream states are set up in that order and the header packets
 * flushed. Samples go in by chunks, and after each chunk the finished blocks are drained through
 * packets into pages, whose bytes are appended to the output.
 */
#include "assetgen/formats/Ogg.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <stdexcept>

namespace assetgen {
namespace {

// The encoder's state, cleared in reverse order of set-up whatever happens.
struct Encoder {
  vorbis_info vi;
  vorbis_comment vc;
  vorbis_dsp_state vd;
  vorbis_block vb;
  ogg_stream_state os;
  // These flags tell the destructor how far set-up got, so that a throw before the later stages
  // does not clear uninitialised state.
  bool analysis = false;
  bool stream = false;

  Encoder() {
    vorbis_info_init(&vi);
    vorbis_comment_init(&vc);
  }
  ~Encoder() {
    if (stream) ogg_stream_clear(&os);
    if (analysis) {
      vorbis_block_clear(&vb);
      vorbis_dsp_clear(&vd);
    }
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
  }
  // A copy would share the library's allocations and free them twice.
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
};

}  // namespace

std::vector<uint8_t> WriteOggVorbis(const SoundData& sound, const OggOptions& options) {
  if (sound.channels < 1 || sound.channels > 255 || sound.rate <= 0)
    throw std::invalid_argument("Ogg Vorbis: unsupported channel count or rate");
  // The encoder quietly clamps a quality outside its range; a generator asking
  // for one has a fault worth hearing about.
  if (!(options.quality >= -0.1f && options.quality <= 1.0f))
    throw std::invalid_argument("Ogg Vorbis: quality outside -0.1 .. 1");
  Encoder e;
  if (vorbis_encode_init_vbr(&e.vi, sound.channels, sound.rate, options.quality) != 0)
    throw std::invalid_argument("Ogg Vorbis: the encoder refuses these settings");
  for (const auto& [key, value] : options.comments)
    vorbis_comment_add_tag(&e.vc, key.c_str(), value.c_str());
  // The analysis state is built from the settings chosen above, and the block from the analysis
  // state, so this order is fixed.
  vorbis_analysis_init(&e.vd, &e.vi);
  vorbis_block_init(&e.vd, &e.vb);
  e.analysis = true;
  ogg_stream_init(&e.os, options.serial);
  e.stream = true;

  ByteWriter out;
  ogg_page og;
  // A page points into memory owned by the stream, so its bytes are copied out before the next
  // stream call.
  auto put = [&] {
    out.Append(og.header, size_t(og.header_len));
    out.Append(og.body, size_t(og.body_len));
  };

  ogg_packet h0, h1, h2;
  vorbis_analysis_headerout(&e.vd, &e.vc, &h0, &h1, &h2);
  ogg_stream_packetin(&e.os, &h0);
  ogg_stream_packetin(&e.os, &h1);
  ogg_stream_packetin(&e.os, &h2);
  // Audio starts on a fresh page, as decoders expect.
  while (ogg_stream_flush(&e.os, &og)) put();

  auto drain = [&] {
    ogg_packet op;
    while (vorbis_analysis_blockout(&e.vd, &e.vb) == 1) {
      // No packet is taken here: the block goes through the bitrate manager, which hands out the
      // packets below.
      vorbis_analysis(&e.vb, nullptr);
      vorbis_bitrate_addblock(&e.vb);
      while (vorbis_bitrate_flushpacket(&e.vd, &op)) {
        ogg_stream_packetin(&e.os, &op);
        while (ogg_stream_pageout(&e.os, &og)) put();
      }
    }
  };

  const size_t frames = sound.Frames();
  const size_t channels = size_t(sound.channels);
  // Feeding in pieces bounds the analysis buffer: 2500 frames go in as 1024, 1024 and 452.
  constexpr size_t Chunk = 1024;
  for (size_t done = 0; done < frames;) {
    const size_t n = std::min(Chunk, frames - done);
    float** buf = vorbis_analysis_buffer(&e.vd, int(n));
    // The encoder wants one array per channel, so the interleaved samples are split here.
    for (size_t i = 0; i < n; ++i)
      for (size_t c = 0; c < channels; ++c) buf[c][i] = sound.samples[(done + i) * channels + c];
    vorbis_analysis_wrote(&e.vd, int(n));
    done += n;
    drain();
  }
  // Writing zero frames marks the end, which lets the encoder release its remaining blocks.
  // Without it the tail would be missing. The drain emits only pages that are ready; the flush
  // after it forces out the partly filled last one.
  vorbis_analysis_wrote(&e.vd, 0);  // end of stream
  drain();
  while (ogg_stream_flush(&e.os, &og)) put();
  return out.Take();
}

}  // namespace assetgen
