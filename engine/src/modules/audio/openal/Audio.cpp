#include "Audio.h"

#include "common/Exception.h"
#include "common/ios.h"

#include <AL/al.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace love::audio::openal {

namespace {

// A game may end the process from inside a life (os.exit), while the module
// still lives. OpenAL tears itself down at exit, so the pool's thread must be
// stopped before that: an exit handler, registered after OpenAL's own and so
// run before it, stops whichever pool thread is running then.
std::mutex gRunningMutex; // guards gRunning
Audio::PoolThread *gRunning = nullptr;

void stopRunningPoolThreadAtExit() {
  std::lock_guard lock(gRunningMutex);
  if (gRunning != nullptr) {
    gRunning->setFinish();
    gRunning->wait();
    gRunning = nullptr;
  }
}

void setRunningPoolThread(Audio::PoolThread *thread) {
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(stopRunningPoolThreadAtExit); });
  std::lock_guard lock(gRunningMutex);
  gRunning = thread;
}

} // namespace

Audio::PoolThread::PoolThread(Pool &pool) : pool_(pool) {
  threadName = "AudioPool";
}

void Audio::PoolThread::threadFunction() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (finish_) {
        return;
      }
    }
    pool_.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Audio::PoolThread::setFinish() {
  std::lock_guard lock(mutex_);
  finish_ = true;
}

Audio::Audio() {
  // 1. The default device.
  device_ = alcOpenDevice(nullptr);
  if (device_ == nullptr) {
    throw love::Exception("Could not open device.");
  }

  // 2. A context on it.
  context_ = alcCreateContext(device_, nullptr);
  if (context_ == nullptr) {
    alcCloseDevice(device_);
    throw love::Exception("Could not create context.");
  }

  // 3. Current, without error.
  if (alcMakeContextCurrent(context_) == ALC_FALSE || alcGetError(device_) != ALC_NO_ERROR) {
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context_);
    alcCloseDevice(device_);
    throw love::Exception("Could not make context current.");
  }

  // 4. The source pool, which needs the current context.
  try {
    pool_ = std::make_unique<Pool>();
  } catch (const love::Exception &) {
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context_);
    alcCloseDevice(device_);
    throw;
  }

  // 5. The pool's thread.
  poolThread_ = std::make_unique<PoolThread>(*pool_);
  poolThread_->start();
  setRunningPoolThread(poolThread_.get());

  // 6. The host's change: the game's sound plays alongside other
  // applications' audio. The module starts the same whether or not the
  // platform took the category.
  (void)love::ios::setAudioSessionCategory("AVAudioSessionCategoryAmbient");

  // 7. Interruptions by other applications' audio.
  love::ios::initAudioSessionInterruptionHandler();
}

Audio::~Audio() {
  love::ios::destroyAudioSessionInterruptionHandler();
  setRunningPoolThread(nullptr);
  poolThread_->setFinish();
  poolThread_->wait();
  poolThread_.reset();
  pool_.reset();
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(context_);
  alcCloseDevice(device_);
}

int Audio::getSourceCount() const {
  return pool_->getSourceCount();
}
int Audio::getMaxSources() const {
  return pool_->getMaxSources();
}

void Audio::setVolume(float volume) {
  alListenerf(AL_GAIN, volume);
}

float Audio::getVolume() const {
  ALfloat volume = 1.0f;
  alGetListenerf(AL_GAIN, &volume);
  return volume;
}

void Audio::stop() {
  pool_->stop();
}
void Audio::pause() {
  pool_->pause();
}
void Audio::resume() {
  pool_->resume();
}

} // namespace love::audio::openal
