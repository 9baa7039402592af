// The silent audio module: what love.audio is when OpenAL cannot start.
#pragma once

#include "modules/audio/Audio.h"

namespace love::audio::null {

class Audio final : public love::audio::Audio {
public:
  const char *getName() const override { return "love.audio.null"; }
  int getSourceCount() const override { return 0; }
  int getMaxSources() const override { return 0; }
  void setVolume(float volume) override { volume_ = volume; }
  float getVolume() const override { return volume_; }
  void stop() override {}
  void pause() override {}
  void resume() override {}

private:
  float volume_ = 1.0f;
};

} // namespace love::audio::null
