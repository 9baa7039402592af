// The shared audio session: the application's category, mode and options for
// its sound, and the interruption notification. Here nothing reaches a sound
// device; the session keeps what it was told, refuses what a test asks it to
// refuse, and answers respondsToSelector: as the platform of the reported
// system version would.
//
// Any thread may call it; the engine calls it on the main thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

using NSUInteger = unsigned long;

// Category and mode names are texts, as the platform's string constants are.
using AVAudioSessionCategory = std::string;
using AVAudioSessionMode = std::string;

inline const AVAudioSessionCategory AVAudioSessionCategoryAmbient = "AVAudioSessionCategoryAmbient";
inline const AVAudioSessionCategory AVAudioSessionCategorySoloAmbient = "AVAudioSessionCategorySoloAmbient";
inline const AVAudioSessionCategory AVAudioSessionCategoryPlayback = "AVAudioSessionCategoryPlayback";
inline const AVAudioSessionCategory AVAudioSessionCategoryRecord = "AVAudioSessionCategoryRecord";
inline const AVAudioSessionCategory AVAudioSessionCategoryPlayAndRecord = "AVAudioSessionCategoryPlayAndRecord";

inline const AVAudioSessionMode AVAudioSessionModeDefault = "AVAudioSessionModeDefault";

using AVAudioSessionCategoryOptions = NSUInteger;
inline constexpr AVAudioSessionCategoryOptions AVAudioSessionCategoryOptionMixWithOthers = 0x1;
inline constexpr AVAudioSessionCategoryOptions AVAudioSessionCategoryOptionDuckOthers = 0x2;

// Posted by the session (object: the session) when another application's
// audio interrupts ours and when the interruption ends. userInfo holds
// AVAudioSessionInterruptionTypeKey with an NSUInteger (unsigned long).
inline const std::string AVAudioSessionInterruptionNotification = "AVAudioSessionInterruptionNotification";
inline const std::string AVAudioSessionInterruptionTypeKey = "AVAudioSessionInterruptionTypeKey";
inline constexpr NSUInteger AVAudioSessionInterruptionTypeBegan = 1;
inline constexpr NSUInteger AVAudioSessionInterruptionTypeEnded = 0;

// The error that a refused call hands back: the part of the platform's error
// object that callers read. (Kept to this header so that it cannot collide
// with another framework's error type.)
struct AVAudioSessionError {
  std::string domain;
  long code = 0;
  std::string text; // what description() answers

  // The error's description, as UTF-8 text.
  const std::string &description() const { return text; }
};
using AVAudioSessionErrorPtr = std::shared_ptr<AVAudioSessionError>;

class AVAudioSession {
public:
  // The one session of the process, made on first use, never destroyed.
  static AVAudioSession &sharedInstance();

  // True for the selectors this session implements. The four-argument
  // setter "setCategory:mode:options:error:" exists from system version 10.0
  // on (the settings' systemVersion, read at each call); "setCategory:error:",
  // "setActive:error:", "category", "mode" and "categoryOptions" always.
  bool respondsToSelector(std::string_view selector) const;

  // setCategory:mode:options:error:. Answers true and keeps all three, or
  // answers false, keeps nothing and sets *error (when error is not null).
  bool setCategory(const AVAudioSessionCategory &category, const AVAudioSessionMode &mode,
                   AVAudioSessionCategoryOptions options, AVAudioSessionErrorPtr *error);
  // setCategory:error:. The category alone: the options become 0 and the
  // mode stays as it was.
  bool setCategory(const AVAudioSessionCategory &category, AVAudioSessionErrorPtr *error);

  // setActive:error:.
  bool setActive(bool active, AVAudioSessionErrorPtr *error);

  // Copies of the current values. A new session is SoloAmbient, mode default,
  // options 0, inactive, as on the platform.
  AVAudioSessionCategory category() const;
  AVAudioSessionMode mode() const;
  AVAudioSessionCategoryOptions categoryOptions() const;
  bool isActive() const;

  AVAudioSession(const AVAudioSession &) = delete;
  AVAudioSession &operator=(const AVAudioSession &) = delete;

private:
  AVAudioSession() = default;
  ~AVAudioSession() = default;
};
