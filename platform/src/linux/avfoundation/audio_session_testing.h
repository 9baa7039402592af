// Test controls of the shared audio session, for tests only.
#pragma once

#include "audio_session.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::audio_session_testing {

// One call of a category setter, as the session received it.
struct CategoryCall {
  std::string selector; // "setCategory:mode:options:error:" or "setCategory:error:"
  AVAudioSessionCategory category;
  std::optional<AVAudioSessionMode> mode;               // passed only to the four-argument setter
  std::optional<AVAudioSessionCategoryOptions> options; // likewise
  bool accepted = false;
};

// While a description is set, every category setter refuses with an error
// (domain "NSOSStatusErrorDomain", code -50) whose description is exactly
// that text; nullopt makes the session accept again.
void refuseCategories(std::optional<std::string> description);

// The category calls since the last reset, oldest first.
std::vector<CategoryCall> categoryCalls();

// Runs inside every category setter, on the caller's thread, after the call
// has been decided and recorded and before it answers; outside the session's
// lock, so the hook may use the session. An empty hook removes it.
void setCategoryHook(std::function<void(const CategoryCall &)> hook);

// Back to a new session: SoloAmbient, mode default, options 0, inactive; no
// refusal, no recorded calls, no hook.
void reset();

} // namespace platform::audio_session_testing
