// The process entry.
#include "sdl_main.h"

int main(int argc, char **argv) { return platform::runApplication(argc, argv); }
