// The engine's iOS layer: what the engine asks of the platform's audio
// session. Main thread.
#pragma once

#include <string>

namespace love::ios {

// Sets the shared audio session's category by name: "AVAudioSessionCategory-
// SoloAmbient" and "AVAudioSessionCategoryPlayback" name those categories
// (no options); "AVAudioSessionCategoryAmbient" and every other text, the
// empty one included, give Ambient with mixing with other applications'
// audio. Names are compared as whole, case-sensitive byte sequences; the mode
// is always the default one. Uses the four-argument setter when the session
// has it, else sets the category alone. Returns true when the platform took
// the category; on a refusal writes the plain system-log line
// "Could not set Audio Session category: %s" with the error's description
// and returns false. Keeps no state.
bool setAudioSessionCategory(std::string name);

// Starts observing the session's interruptions: when one begins, OpenAL's
// current context is made not current (the mixer stops feeding it); when it
// ends, the session is made active again and that context current again.
// A second call does nothing.
void initAudioSessionInterruptionHandler();
// Stops observing; an interrupted context is forgotten, not restored.
void destroyAudioSessionInterruptionHandler();

} // namespace love::ios
