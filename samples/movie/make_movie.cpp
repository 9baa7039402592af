// make_movie OUTPUT: writes the sample movie, 8 frames of 64x32 pixels at 24
// frames per second (a third of a second).
#include "movie_writer.h"

#include <cstdio>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  if (!moviewriter::writeTheoraMovie(argv[1], moviewriter::MovieOptions{})) {
    std::fprintf(stderr, "%s: could not write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
