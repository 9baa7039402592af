// The OpenAL sources that the audio module plays through, generated up front
// (as many as the implementation allows, at most 64). The pool thread calls
// update; the main thread calls the rest.
#pragma once

#include <AL/al.h>

#include <array>
#include <mutex>

namespace love::audio::openal {

class Pool {
public:
  // Needs a current OpenAL context. Throws love::Exception("Could not
  // generate sources.") when fewer than 4 sources can be made.
  Pool();
  ~Pool();
  Pool(const Pool &) = delete;
  Pool &operator=(const Pool &) = delete;

  // Housekeeping of the mixing thread: counts the sources still playing.
  void update();

  int getSourceCount() const;
  int getMaxSources() const { return totalSources_; }

  void stop();
  void pause();
  void resume();

private:
  static constexpr int kMaxSources = 64;

  std::array<ALuint, kMaxSources> sources_{};
  int totalSources_ = 0; // fixed after construction

  mutable std::mutex mutex_; // guards playing_ and the sources' play state
  int playing_ = 0;
};

} // namespace love::audio::openal
