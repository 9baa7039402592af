// The host's main function, which the process entry calls once, on the main
// thread, when launching has finished.
#pragma once

extern "C" int SDL_main(int argc, char **argv);

namespace platform {

// What the process entry does, as SDL2's iOS entry does it: keeps a copy of
// the arguments, turns off SDL's signal handlers (Ctrl-C ends the process),
// makes the bundle's resource folder the working directory and calls
// SDL_main on the main thread with the copy. Returns what SDL_main returns.
int runApplication(int argc, char **argv);

} // namespace platform
