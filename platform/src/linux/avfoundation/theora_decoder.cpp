#include "theora_decoder.h"

#include <ogg/ogg.h>
#include <theora/theoradec.h>

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

// Larger pictures than any texture can hold are refused before the decoder
// allocates for them, and so are coded frames much larger than their
// picture: the decoder allocates for the whole coded frame, which a header
// may claim up to a million pixels a side. A picture lies at most 255 pixels
// from the frame's left and bottom edges.
constexpr ogg_uint32_t kMaxPictureSide = 8192;
constexpr ogg_uint32_t kMaxFrameSide = kMaxPictureSide + 256;
constexpr size_t kReadSize = 4096;

// Copies the picture's part of one plane; a plane decimated by `xShift` and
// `yShift` against the picture is sampled at every second luma position of
// the output's 4:2:0 grid.
void copyPlane(const th_img_plane &plane, int xOrigin, int yOrigin, int xShift, int yShift, int width, int height,
               int step, std::vector<uint8_t> &out) {
  out.resize(size_t(width) * size_t(height));
  for (int row = 0; row < height; ++row) {
    const int sourceRow = std::min((yOrigin + row * step) >> yShift, plane.height - 1);
    const unsigned char *source = plane.data + std::ptrdiff_t(sourceRow) * plane.stride;
    uint8_t *target = out.data() + size_t(row) * size_t(width);
    if (step >> xShift == 1) {
      std::memcpy(target, source + (xOrigin >> xShift), size_t(width));
    } else {
      for (int column = 0; column < width; ++column) {
        target[column] = source[std::min((xOrigin + column * step) >> xShift, plane.width - 1)];
      }
    }
  }
}

} // namespace

struct TheoraDecoder::State {
  Reader read;
  ogg_sync_state sync{};
  ogg_stream_state stream{};
  bool haveStream = false;
  th_info info{};
  th_comment comment{};
  th_setup_info *setup = nullptr;
  th_dec_ctx *decoder = nullptr;
  int64_t frames = 0; // frames decoded so far, repeats included

  explicit State(Reader reader) : read(std::move(reader)) {
    ogg_sync_init(&sync);
    th_info_init(&info);
    th_comment_init(&comment);
  }
  ~State() {
    if (decoder != nullptr) {
      th_decode_free(decoder);
    }
    th_setup_free(setup);
    th_comment_clear(&comment);
    th_info_clear(&info);
    if (haveStream) {
      ogg_stream_clear(&stream);
    }
    ogg_sync_clear(&sync);
  }

  // The next page of the input, whatever its stream; false at the input's end.
  bool readPage(ogg_page &page) {
    for (;;) {
      // -1 means bytes were skipped to find the next page: a lost page shows
      // later, as a hole in the stream.
      if (ogg_sync_pageout(&sync, &page) == 1) {
        return true;
      }
      char *buffer = ogg_sync_buffer(&sync, long(kReadSize));
      const size_t count = buffer != nullptr ? read(buffer, kReadSize) : 0;
      if (count == 0 || ogg_sync_wrote(&sync, long(count)) != 0) {
        return false;
      }
    }
  }

  // Takes the stream that `page` begins when its first packet is a Theora
  // header.
  bool tryStream(ogg_page &page) {
    ogg_stream_init(&stream, ogg_page_serialno(&page));
    ogg_packet packet;
    haveStream = ogg_stream_pagein(&stream, &page) == 0 && ogg_stream_packetout(&stream, &packet) == 1 &&
                 th_decode_headerin(&info, &comment, &setup, &packet) > 0;
    if (!haveStream) {
      ogg_stream_clear(&stream);
    }
    return haveStream;
  }

  bool readHeaders() {
    int headers = 0;
    while (headers < 3) {
      ogg_packet packet;
      const int got = haveStream ? ogg_stream_packetout(&stream, &packet) : 0;
      if (got < 0) {
        return false;
      }
      if (got == 1) {
        if (th_decode_headerin(&info, &comment, &setup, &packet) <= 0) {
          return false; // a picture or damage where a header belongs
        }
        ++headers;
        continue;
      }
      ogg_page page;
      if (!readPage(page)) {
        return false;
      }
      if (haveStream) {
        ogg_stream_pagein(&stream, &page); // refuses other streams' pages
      } else if (!ogg_page_bos(&page)) {
        return false; // every stream begins before the first data page
      } else if (tryStream(page)) {
        headers = 1;
      }
    }
    return true;
  }

  bool playable() const {
    return info.pic_width > 0 && info.pic_height > 0 && info.pic_width <= kMaxPictureSide &&
           info.pic_height <= kMaxPictureSide && info.frame_width <= kMaxFrameSide &&
           info.frame_height <= kMaxFrameSide && info.fps_numerator > 0 && info.fps_denominator > 0 &&
           (info.pixel_fmt == TH_PF_420 || info.pixel_fmt == TH_PF_422 || info.pixel_fmt == TH_PF_444);
  }

  void copyPicture(VideoFrame &frame) {
    th_ycbcr_buffer planes;
    th_decode_ycbcr_out(decoder, planes);
    const int x = int(info.pic_x);
    const int y = int(info.pic_y);
    frame.width = int(info.pic_width);
    frame.height = int(info.pic_height);
    frame.pixelAspect = info.aspect_numerator != 0 && info.aspect_denominator != 0
                            ? double(info.aspect_numerator) / double(info.aspect_denominator)
                            : 1.0;
    frame.number = frames;
    const int xShift = info.pixel_fmt == TH_PF_444 ? 0 : 1;
    const int yShift = info.pixel_fmt == TH_PF_420 ? 1 : 0;
    copyPlane(planes[0], x, y, 0, 0, frame.width, frame.height, 1, frame.y);
    copyPlane(planes[1], x, y, xShift, yShift, frame.chromaWidth(), frame.chromaHeight(), 2, frame.u);
    copyPlane(planes[2], x, y, xShift, yShift, frame.chromaWidth(), frame.chromaHeight(), 2, frame.v);
  }
};

TheoraDecoder::TheoraDecoder(Reader read) : state_(std::make_unique<State>(std::move(read))) {}

TheoraDecoder::~TheoraDecoder() = default;

bool TheoraDecoder::open() {
  State &s = *state_;
  if (s.decoder != nullptr) {
    return true;
  }
  if (!s.readHeaders() || !s.playable()) {
    return false;
  }
  s.decoder = th_decode_alloc(&s.info, s.setup);
  return s.decoder != nullptr;
}

double TheoraDecoder::frameDuration() const {
  const th_info &info = state_->info;
  return info.fps_numerator > 0 ? double(info.fps_denominator) / double(info.fps_numerator) : 0.0;
}

TheoraDecoder::Step TheoraDecoder::next(VideoFrame &frame) {
  State &s = *state_;
  if (s.decoder == nullptr) {
    return Step::Failed;
  }
  for (;;) {
    ogg_packet packet;
    const int got = ogg_stream_packetout(&s.stream, &packet);
    if (got < 0) {
      return Step::Failed;
    }
    if (got == 1) {
      const int decoded = th_decode_packetin(s.decoder, &packet, nullptr);
      if (decoded == TH_DUPFRAME) {
        ++s.frames;
        return Step::Repeat;
      }
      if (decoded != 0) {
        return Step::Failed;
      }
      s.copyPicture(frame);
      ++s.frames;
      return Step::Picture;
    }
    if (ogg_stream_eos(&s.stream) != 0) {
      return Step::End;
    }
    ogg_page page;
    if (!s.readPage(page)) {
      return Step::Failed;
    }
    ogg_stream_pagein(&s.stream, &page);
  }
}

} // namespace platform
