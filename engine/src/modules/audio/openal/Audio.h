// The OpenAL audio module.
#pragma once

#include "Pool.h"
#include "modules/audio/Audio.h"
#include "modules/thread/Threadable.h"

#include <AL/alc.h>

#include <memory>
#include <mutex>

namespace love::audio::openal {

class Audio final : public love::audio::Audio {
public:
  // In this order: opens the default device, creates a context on it, makes
  // it current, builds the source pool, starts the pool's thread
  // ("AudioPool"), sets the audio session's category (ambient, mixing with
  // other applications; the result is ignored) and installs the session's
  // interruption handler. Throws love::Exception with "Could not open
  // device.", "Could not create context.", "Could not make context current."
  // or the pool's message; then nothing is left open and the category was
  // not set.
  Audio();
  ~Audio() override;
  Audio(const Audio &) = delete;
  Audio &operator=(const Audio &) = delete;

  const char *getName() const override { return "love.audio.openal"; }
  int getSourceCount() const override;
  int getMaxSources() const override;
  void setVolume(float volume) override;
  float getVolume() const override;
  void stop() override;
  void pause() override;
  void resume() override;

  // Keeps the pool up to date while the module lives.
  class PoolThread final : public love::thread::Threadable {
  public:
    explicit PoolThread(Pool &pool);
    void threadFunction() override;
    void setFinish();

  private:
    Pool &pool_;
    std::mutex mutex_; // guards finish_
    bool finish_ = false;
  };

private:
  ALCdevice *device_ = nullptr;
  ALCcontext *context_ = nullptr;
  std::unique_ptr<Pool> pool_;
  std::unique_ptr<PoolThread> poolThread_;
};

} // namespace love::audio::openal
