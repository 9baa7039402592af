// The process entry for the recording host: the platform's main, except that
// RECORDING_HOST_ARGC0 makes SDL_main see no arguments at all.
#include "sdl/sdl_main.h"

#include <cstdlib>

int main(int argc, char **argv) {
  if (std::getenv("RECORDING_HOST_ARGC0") != nullptr) {
    static char *none[] = {nullptr};
    return platform::runApplication(0, none);
  }
  return platform::runApplication(argc, argv);
}
