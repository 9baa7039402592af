/*
 * Encodes a synthetic movie with libtheora and wraps its packets in Ogg pages. Options are checked
 * and the encoder made before the file is opened, so refused options leave an existing file as it
 * was. Then all header packets go out, then one flat picture per frame, each through the encoder,
 * the Ogg stream and the file in turn.
 */
#include "movie_writer.h"

#include <ogg/ogg.h>
#include <theora/theoraenc.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace moviewriter {
namespace {

struct FileCloser {
  // unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
  void operator()(std::FILE *file) const { std::fclose(file); }
};
struct EncoderFree {
  void operator()(th_enc_ctx *encoder) const { th_encode_free(encoder); }
};

// Borrows the file, which must outlive it, and owns the Ogg stream state; copying is off because
// two copies would clear the same state.
class OggWriter {
public:
  OggWriter(std::FILE *file, int serial) : file_(file) { ogg_stream_init(&stream_, serial); }
  ~OggWriter() { ogg_stream_clear(&stream_); }
  OggWriter(const OggWriter &) = delete;
  OggWriter &operator=(const OggWriter &) = delete;

  void add(ogg_packet &packet) { ogg_stream_packetin(&stream_, &packet); }

  // Writes every packet added so far, ending the page.
  bool flush() {
    ogg_page page;
    // One flush can yield several pages. Each page points into the stream's own memory, so it is
    // written before the next call.
    while (ogg_stream_flush(&stream_, &page) != 0) {
      if (std::fwrite(page.header, 1, size_t(page.header_len), file_) != size_t(page.header_len) ||
          std::fwrite(page.body, 1, size_t(page.body_len), file_) != size_t(page.body_len)) {
        return false;
      }
    }
    return true;
  }

private:
  std::FILE *file_;
  ogg_stream_state stream_;
};

} // namespace

int movieLuma(int frame) {
  // Steps by 24 and wraps below 180: frame 7 gives 40 + 168 = 208, frame 8 gives 40 + 192 % 180 =
  // 52. Values repeat after 15 frames.
  return 40 + (frame * 24) % 180;
}

bool writeTheoraMovie(const std::string &path, const MovieOptions &options) {
  if (options.width <= 0 || options.height <= 0 || options.width % 2 != 0 || options.height % 2 != 0 ||
      options.frames <= 0 || options.fpsNumerator <= 0 || options.fpsDenominator <= 0) {
    return false;
  }
  th_info info;
  th_info_init(&info);
  // Theora codes whole 16-pixel blocks, so the frame is rounded up while the picture keeps its
  // size: 50 becomes 64, 64 stays 64.
  info.frame_width = ogg_uint32_t((options.width + 15) & ~15);
  info.frame_height = ogg_uint32_t((options.height + 15) & ~15);
  info.pic_width = ogg_uint32_t(options.width);
  info.pic_height = ogg_uint32_t(options.height);
  info.pic_x = 0;
  info.pic_y = 0;
  info.fps_numerator = ogg_uint32_t(options.fpsNumerator);
  info.fps_denominator = ogg_uint32_t(options.fpsDenominator);
  info.aspect_numerator = 1;
  info.aspect_denominator = 1;
  info.colorspace = TH_CS_ITU_REC_470BG;
  info.pixel_fmt = TH_PF_420;
  info.quality = 63;
  info.target_bitrate = 0;
  info.keyframe_granule_shift = 6;
  std::unique_ptr<th_enc_ctx, EncoderFree> encoder(th_encode_alloc(&info));
  th_info_clear(&info);
  if (!encoder) {
    return false;
  }

  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    return false;
  }
  OggWriter ogg(file.get(), 0x6d6f7669);

  // The first header goes alone on the stream's first page; the others
  // follow on pages of their own, before any picture.
  th_comment comment;
  th_comment_init(&comment);
  ogg_packet packet;
  bool first = true;
  bool ok = true;
  while (ok && th_encode_flushheader(encoder.get(), &comment, &packet) > 0) {
    ogg.add(packet);
    if (first) {
      ok = ogg.flush();
      first = false;
    }
  }
  th_comment_clear(&comment);
  ok = ok && ogg.flush();

  const int frameWidth = (options.width + 15) & ~15;
  const int frameHeight = (options.height + 15) & ~15;
  std::vector<unsigned char> luma(size_t(frameWidth * frameHeight));
  std::vector<unsigned char> cb(size_t(frameWidth / 2 * frameHeight / 2));
  std::vector<unsigned char> cr(cb.size());
  for (int y = 0; y < frameHeight / 2; ++y) {
    for (int x = 0; x < frameWidth / 2; ++x) {
      const bool blue = x < options.width / 8;
      cb[size_t(y * frameWidth / 2 + x)] = blue ? kBlueCb : kRedCb;
      cr[size_t(y * frameWidth / 2 + x)] = blue ? kBlueCr : kRedCr;
    }
  }
  th_ycbcr_buffer planes = {{frameWidth, frameHeight, frameWidth, luma.data()},
                            {frameWidth / 2, frameHeight / 2, frameWidth / 2, cb.data()},
                            {frameWidth / 2, frameHeight / 2, frameWidth / 2, cr.data()}};

  for (int frame = 0; ok && frame < options.frames; ++frame) {
    std::fill(luma.begin(), luma.end(), static_cast<unsigned char>(movieLuma(frame)));
    if (th_encode_ycbcr_in(encoder.get(), planes) != 0) {
      return false;
    }
    // Marks the final packet as the end of the stream; with 8 frames that is frame 7.
    const int last = frame + 1 == options.frames ? 1 : 0;
    while (th_encode_packetout(encoder.get(), last, &packet) > 0) {
      ogg.add(packet);
    }
    ok = ogg.flush(); // a page per frame
  }
  // Buffered bytes may fail only when written out, so success waits for the flush.
  return ok && std::fflush(file.get()) == 0;
}

} // namespace moviewriter
