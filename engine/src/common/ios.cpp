/*
 * Maps a category name to the platform's audio session settings, and parks OpenAL's current
 * context while another application interrupts the sound. The interruption part shares one
 * process-wide observer record: the init function marks it installed and registers the callback,
 * the callback saves and restores the context through it, and the destroy function clears it
 * before unregistering. The record's mutex covers these changes because a delivery may overlap the
 * removal.
 */
#include "ios.h"

#include "avfoundation/audio_session.h"
#include "foundation/log.h"
#include "foundation/notification_center.h"

#include <AL/alc.h>

#include <any>
#include <mutex>

namespace love::ios {

bool setAudioSessionCategory(std::string name) {
  // (The platform's autorelease pool around this function: nothing made here
  // outlives the call.)
  AVAudioSession &session = AVAudioSession::sharedInstance();

  AVAudioSessionCategory category = AVAudioSessionCategoryAmbient;
  AVAudioSessionCategoryOptions options = AVAudioSessionCategoryOptionMixWithOthers;
  if (name == "AVAudioSessionCategorySoloAmbient") {
    category = AVAudioSessionCategorySoloAmbient;
    options = 0;
  } else if (name == "AVAudioSessionCategoryPlayback") {
    category = AVAudioSessionCategoryPlayback;
    options = 0;
  }
  // "AVAudioSessionCategoryAmbient" and any other name: ambient, mixing.

  AVAudioSessionErrorPtr error;
  bool accepted = false;
  if (session.respondsToSelector("setCategory:mode:options:error:")) {
    accepted = session.setCategory(category, AVAudioSessionModeDefault, options, &error);
  } else {
    // The shorter setter takes no options, so on this path the mixing choice made above is not
    // passed on.
    accepted = session.setCategory(category, &error);
  }
  if (!accepted) {
    NSLog("Could not set Audio Session category: %s", error ? error->description().c_str() : "(null)");
  }
  return accepted;
}

namespace {

struct InterruptionObserver {
  std::mutex mutex; // guards the fields below
  bool installed = false;
  ALCcontext *interrupted = nullptr; // the context made not current by an interruption
};

InterruptionObserver &observer() {
  // Allocated once and never deleted, so its address stays valid as the observer key and for a
  // late delivery, even during process exit.
  static auto *shared = new InterruptionObserver;
  return *shared;
}

void audioSessionInterruption(const NSNotification &note) {
  const auto entry = note.userInfo.find(AVAudioSessionInterruptionTypeKey);
  if (entry == note.userInfo.end()) {
    return;
  }
  // The pointer form of any_cast gives null on a value of another type instead of throwing, so
  // such a notification is ignored.
  const auto *type = std::any_cast<NSUInteger>(&entry->second);
  if (type == nullptr) {
    return;
  }
  auto &o = observer();
  std::lock_guard lock(o.mutex);
  if (!o.installed) {
    return; // a delivery that began before the handler was removed
  }
  if (*type == AVAudioSessionInterruptionTypeBegan) {
    // A second "began" finds no current context, so it leaves the remembered one in place instead
    // of overwriting it with null.
    if (ALCcontext *current = alcGetCurrentContext(); current != nullptr) {
      o.interrupted = current;
      alcMakeContextCurrent(nullptr);
    }
  } else if (*type == AVAudioSessionInterruptionTypeEnded && o.interrupted != nullptr) {
    // The session is activated before the context is made current, so that mixing resumes on an
    // active session.
    AVAudioSession::sharedInstance().setActive(true, nullptr);
    alcMakeContextCurrent(o.interrupted);
    o.interrupted = nullptr;
  }
}

} // namespace

void initAudioSessionInterruptionHandler() {
  auto &o = observer();
  {
    // The flag is set under the lock, but the lock is released before the notification centre is
    // called, so registration never runs with the mutex held.
    std::lock_guard lock(o.mutex);
    if (o.installed) {
      return;
    }
    o.installed = true;
    o.interrupted = nullptr;
  }
  NSNotificationCenter::defaultCenter().addObserver(
      &o, audioSessionInterruption, AVAudioSessionInterruptionNotification, &AVAudioSession::sharedInstance());
}

void destroyAudioSessionInterruptionHandler() {
  auto &o = observer();
  {
    std::lock_guard lock(o.mutex);
    if (!o.installed) {
      return;
    }
    o.installed = false;
    o.interrupted = nullptr;
  }
  NSNotificationCenter::defaultCenter().removeObserver(&o);
}

} // namespace love::ios
