/*
 * Generates the OpenAL sources once and then controls them as a group. The constructor fixes how
 * many there are, update polls their states into a cached count, and the count getter reads that
 * cache without asking OpenAL. One mutex keeps the polling thread and the controlling calls apart.
 */
#include "Pool.h"

#include "common/Exception.h"

#include <AL/alext.h>

namespace love::audio::openal {

Pool::Pool() {
  // An error left from earlier calls would look like a failure of the first source below and end
  // the loop with none.
  alGetError(); // clear errors
  for (int i = 0; i < kMaxSources; ++i) {
    alGenSources(1, &sources_[static_cast<size_t>(i)]);
    // An implementation may allow fewer sources than we would like.
    if (alGetError() != AL_NO_ERROR) {
      break;
    }
    ++totalSources_;
  }
  if (totalSources_ < 4) {
    if (totalSources_ > 0) {
      alDeleteSources(totalSources_, sources_.data());
    }
    throw love::Exception("Could not generate sources.");
  }
#ifdef AL_SOFT_direct_channels
  if (alIsExtensionPresent("AL_SOFT_direct_channels")) {
    for (int i = 0; i < totalSources_; ++i) {
      alSourcei(sources_[static_cast<size_t>(i)], AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
    }
  }
#endif
}

// Needs the context still current and the polling thread already finished, as the owning module's
// destructor arranges.
Pool::~Pool() {
  stop();
  alDeleteSources(totalSources_, sources_.data());
}

void Pool::update() {
  std::lock_guard lock(mutex_);
  int playing = 0;
  for (int i = 0; i < totalSources_; ++i) {
    ALint sourceState = AL_STOPPED;
    alGetSourcei(sources_[static_cast<size_t>(i)], AL_SOURCE_STATE, &sourceState);
    if (sourceState == AL_PLAYING) {
      ++playing;
    }
  }
  playing_ = playing;
}

int Pool::getSourceCount() const {
  std::lock_guard lock(mutex_);
  return playing_;
}

void Pool::stop() {
  std::lock_guard lock(mutex_);
  alSourceStopv(totalSources_, sources_.data());
  playing_ = 0;
}

void Pool::pause() {
  std::lock_guard lock(mutex_);
  alSourcePausev(totalSources_, sources_.data());
}

void Pool::resume() {
  std::lock_guard lock(mutex_);
  for (int i = 0; i < totalSources_; ++i) {
    ALint sourceState = AL_STOPPED;
    alGetSourcei(sources_[static_cast<size_t>(i)], AL_SOURCE_STATE, &sourceState);
    // Playing a source that is already playing would restart it, and stopped ones must stay
    // silent, so only paused sources are started.
    if (sourceState == AL_PAUSED) {
      alSourcePlay(sources_[static_cast<size_t>(i)]);
    }
  }
}

} // namespace love::audio::openal
