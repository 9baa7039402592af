// The audio module's contract, as LÖVE's love::audio::Audio is to its
// backends (OpenAL, and the silent fallback used when OpenAL cannot start).
#pragma once

namespace love::audio {

class Audio {
public:
  virtual ~Audio() = default;

  // "love.audio.openal" or "love.audio.null".
  virtual const char *getName() const = 0;

  // Sources playing now, and the most that can play at once.
  virtual int getSourceCount() const = 0;
  virtual int getMaxSources() const = 0;

  virtual void setVolume(float volume) = 0;
  virtual float getVolume() const = 0;

  virtual void stop() = 0;
  virtual void pause() = 0;
  virtual void resume() = 0;
};

// The audio module of the Lua state that opened love.audio, or null.
Audio *instance();

} // namespace love::audio
