/*
 * Simulates the audio session in memory: setters write one mutex-guarded state, getters copy from
 * it, and the testing functions steer and inspect it. Both category setters pack their arguments
 * into a CategoryCall for applyCategory, which accepts or refuses it, records it and then runs the
 * hook. The AVAudioSession object holds no data itself, so reset changes what the existing
 * instance reports.
 */
#include "audio_session.h"

#include "audio_session_testing.h"
#include "foundation/settings.h"

#include <mutex>
#include <utility>

namespace {

// Serves both respondsToSelector and the recorded calls, so the two use the same spelling.
constexpr std::string_view kSetCategoryModeOptions = "setCategory:mode:options:error:";
constexpr std::string_view kSetCategory = "setCategory:error:";

struct SessionState {
  std::mutex mutex; // guards every field below
  AVAudioSessionCategory category = AVAudioSessionCategorySoloAmbient;
  AVAudioSessionMode mode = AVAudioSessionModeDefault;
  AVAudioSessionCategoryOptions options = 0;
  bool active = false;
  // Presence decides, not content: an empty text refuses as well.
  std::optional<std::string> refusal;
  std::vector<platform::audio_session_testing::CategoryCall> calls;
  std::function<void(const platform::audio_session_testing::CategoryCall &)> hook;
};

SessionState &state() {
  static auto *shared = new SessionState;
  return *shared;
}

// Decides and records one setter call; runs the hook outside the lock.
bool applyCategory(platform::audio_session_testing::CategoryCall call, AVAudioSessionErrorPtr *error) {
  // The hook is copied under the lock and called after its release, because the mutex is not
  // re-entrant and a hook that reads the session would deadlock.
  auto &s = state();
  std::function<void(const platform::audio_session_testing::CategoryCall &)> hook;
  AVAudioSessionErrorPtr refusedWith;
  {
    std::lock_guard lock(s.mutex);
    if (s.refusal) {
      refusedWith =
          std::make_shared<AVAudioSessionError>(AVAudioSessionError{"NSOSStatusErrorDomain", -50, *s.refusal});
      call.accepted = false;
    } else {
      s.category = call.category;
      if (call.mode) {
        s.mode = *call.mode;
      }
      // After a call with options 0x1, the two-argument setter leaves options 0 but keeps the
      // mode.
      s.options = call.options.value_or(0);
      call.accepted = true;
    }
    // Recorded after the decision, so the stored copy carries the final `accepted` value; refused
    // calls are recorded too.
    s.calls.push_back(call);
    hook = s.hook;
  }
  if (hook) {
    hook(call);
  }
  // Written only after the hook returns; an accepted call leaves the caller's error as it was.
  if (refusedWith && error != nullptr) {
    *error = std::move(refusedWith);
  }
  return call.accepted;
}

} // namespace

AVAudioSession &AVAudioSession::sharedInstance() {
  static auto *session = new AVAudioSession;
  return *session;
}

bool AVAudioSession::respondsToSelector(std::string_view selector) const {
  if (selector == kSetCategoryModeOptions) {
    return platform::settings::compareVersions(platform::settings::systemVersion(), "10.0") >= 0;
  }
  return selector == kSetCategory || selector == "setActive:error:" || selector == "category" || selector == "mode" ||
         selector == "categoryOptions";
}

bool AVAudioSession::setCategory(const AVAudioSessionCategory &category, const AVAudioSessionMode &mode,
                                 AVAudioSessionCategoryOptions options, AVAudioSessionErrorPtr *error) {
  // The final false is a placeholder that applyCategory overwrites. The system version is not
  // consulted here, only in respondsToSelector.
  return applyCategory({std::string(kSetCategoryModeOptions), category, mode, options, false}, error);
}

bool AVAudioSession::setCategory(const AVAudioSessionCategory &category, AVAudioSessionErrorPtr *error) {
  return applyCategory({std::string(kSetCategory), category, std::nullopt, std::nullopt, false}, error);
}

// Succeeds even while a category refusal is set, and is neither recorded nor shown to the hook.
bool AVAudioSession::setActive(bool active, AVAudioSessionErrorPtr * /*error*/) {
  auto &s = state();
  std::lock_guard lock(s.mutex);
  s.active = active;
  return true;
}

AVAudioSessionCategory AVAudioSession::category() const {
  // Each getter locks separately, so another thread's setter may fall between reading the category
  // and reading the mode.
  std::lock_guard lock(state().mutex);
  return state().category;
}

AVAudioSessionMode AVAudioSession::mode() const {
  std::lock_guard lock(state().mutex);
  return state().mode;
}

AVAudioSessionCategoryOptions AVAudioSession::categoryOptions() const {
  std::lock_guard lock(state().mutex);
  return state().options;
}

bool AVAudioSession::isActive() const {
  std::lock_guard lock(state().mutex);
  return state().active;
}

namespace platform::audio_session_testing {

void refuseCategories(std::optional<std::string> description) {
  std::lock_guard lock(state().mutex);
  state().refusal = std::move(description);
}

std::vector<CategoryCall> categoryCalls() {
  std::lock_guard lock(state().mutex);
  return state().calls;
}

// A setter that has already copied the previous hook may still run it after this returns.
void setCategoryHook(std::function<void(const CategoryCall &)> hook) {
  std::lock_guard lock(state().mutex);
  state().hook = std::move(hook);
}

// Repeats the initial values of SessionState under one lock; a field added there needs its line
// here.
void reset() {
  auto &s = state();
  std::lock_guard lock(s.mutex);
  s.category = AVAudioSessionCategorySoloAmbient;
  s.mode = AVAudioSessionModeDefault;
  s.options = 0;
  s.active = false;
  s.refusal.reset();
  s.calls.clear();
  s.hook = nullptr;
}

} // namespace platform::audio_session_testing
