// The host's entry: SDL_main and the game archive lookup.
#pragma once

#include <string>

// The game archive: the first resource of type "love" in the main bundle
// (fused set to true), else a development copy of the game as loose files in
// the folder "lovegame" of the resource folder (fused false), else empty text.
// The result is the caller's.
std::string dwGetLoveInResources(bool &fused);

// Checks the engine's version once, then runs engine lives without end:
// returns 1 on a version mismatch, and never otherwise.
extern "C" int SDL_main(int argc, char **argv);
