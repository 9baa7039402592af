// The engine tests' main: a headless, silent device unless the environment
// says otherwise (OpenAL and SDL read these once, before the first test).
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv) {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  setenv("ALSOFT_DRIVERS", "null", 0);
  // As the host's process entry does: Ctrl-C ends the test.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
