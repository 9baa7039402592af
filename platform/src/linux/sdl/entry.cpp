// The application's start, as SDL2's iOS backend does it: keep a copy of the
// arguments, make the bundle's resource folder the working directory, and
// call SDL_main on the main thread.
#include "sdl_main.h"

#include "foundation/bundle.h"
#include "foundation/log.h"

#include <SDL.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace platform {

int runApplication(int argc, char **argv) {
  // SDL_main may keep pointers into this copy for the life of the process.
  static std::vector<std::string> kept(argv, argv + argc);
  static std::vector<char *> arguments;
  for (auto &argument : kept) {
    arguments.push_back(argument.data());
  }
  arguments.push_back(nullptr);

  // Ctrl-C and SIGTERM end the process, as they would without SDL.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");

  const std::string resources = NSBundle::mainBundle().resourcePath();
  if (chdir(resources.c_str()) != 0) {
    NSLog("could not enter the resource folder %s: %s", resources.c_str(), std::strerror(errno));
  }
  return SDL_main(argc, arguments.data());
}

} // namespace platform
