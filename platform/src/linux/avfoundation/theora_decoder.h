// An Ogg Theora stream read packet by packet into pictures of 4:2:0 planes.
// Belongs to the player's thread: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform {

// One decoded picture: 4:2:0 planes in IYUV order, rows packed.
struct VideoFrame {
  int width = 0; // the picture, in pixels
  int height = 0;
  double pixelAspect = 1; // a pixel's width over its height
  int64_t number = 0;     // the frame's place in the movie, from 0
  std::vector<uint8_t> y; // width x height
  std::vector<uint8_t> u; // chromaWidth() x chromaHeight()
  std::vector<uint8_t> v;

  int chromaWidth() const { return (width + 1) / 2; }
  int chromaHeight() const { return (height + 1) / 2; }
};

class TheoraDecoder {
public:
  // Fills `buffer` with up to `capacity` bytes of the movie and answers how
  // many; 0 once the input has ended or broken off.
  using Reader = std::function<size_t(char *buffer, size_t capacity)>;

  explicit TheoraDecoder(Reader read);
  ~TheoraDecoder();
  TheoraDecoder(const TheoraDecoder &) = delete;
  TheoraDecoder &operator=(const TheoraDecoder &) = delete;

  // Reads up to the first picture: false when the input holds no Theora
  // stream that can be played (other streams of the file are skipped).
  bool open();

  // How long each frame stays on screen, in seconds (after open).
  double frameDuration() const;

  enum class Step {
    Picture, // `frame` holds the next picture
    Repeat,  // the next frame repeats the picture before it
    End,     // the stream has ended with its end mark
    Failed,  // the input broke off, lost a page or holds a damaged packet
  };
  Step next(VideoFrame &frame);

private:
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace platform
