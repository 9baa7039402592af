// Writes small Ogg Theora movies whose pictures tell what they are, for the
// sample bundle and the tests: every pixel of frame k has the luma
// movieLuma(k); the left quarter of the picture is blue, the rest red.
#pragma once

#include <string>

namespace moviewriter {

struct MovieOptions {
  int width = 64; // picture size in pixels (even)
  int height = 32;
  int frames = 8;
  int fpsNumerator = 24; // frames per second, as a fraction
  int fpsDenominator = 1;
};

// The chroma (Cb, Cr) of the two areas.
inline constexpr int kBlueCb = 212, kBlueCr = 114;
inline constexpr int kRedCb = 90, kRedCr = 240;

// The luma that every pixel of frame `frame` carries.
int movieLuma(int frame);

// Encodes the movie to `path`, replacing the file. False when the encoder
// refuses the options or the file cannot be written.
bool writeTheoraMovie(const std::string &path, const MovieOptions &options);

} // namespace moviewriter
