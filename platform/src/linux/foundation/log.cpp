/*
 * Formats messages and sends each to stderr, to syslog and to an optional sink. The logging
 * functions all end in writeLine, which holds one mutex across the three outputs, so that
 * concurrent messages reach each in the same order. Only stderr gets the stamp and process head
 * built here. Capture installs a sink that collects messages under a mutex of its own.
 */
#include "log.h"

#include "log_testing.h"
#include "date.h"

#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace {

// Never freed, so code that logs while static objects are being destroyed can still lock it.
std::mutex &logMutex() { // guards the sink and the order of written lines
  static auto *mutex = new std::mutex;
  return *mutex;
}

platform::log_testing::Sink &sink() {
  static auto *installed = new platform::log_testing::Sink;
  return *installed;
}

std::string vformat(const char *format, va_list args) {
  // The measuring pass uses up its argument list, so it works on a copy and leaves the original
  // for the second pass.
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) {
    return {};
  }
  std::string text(static_cast<size_t>(length), '\0');
  // For "abc" the length is 3 and the limit 4: the terminator falls on the string's own.
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

void writeLine(const std::string &message) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);

  char head[128];
  std::snprintf(head, sizeof head, "%s.%03lld %s[%d:%ld] ", stamp, static_cast<long long>(millis),
                program_invocation_short_name, static_cast<int>(getpid()),
                static_cast<long>(syscall(SYS_gettid)));
  std::string line = head + message + "\n";

  std::lock_guard lock(logMutex());
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  syslog(LOG_NOTICE, "%s", message.c_str());
  if (sink()) {
    // Runs with the mutex held, which is not recursive: a sink must neither log nor call setSink.
    sink()(message);
  }
}

} // namespace

void NSLogv(const char *format, va_list args) { writeLine(vformat(format, args)); }

void NSLog(const char *format, ...) {
  va_list args;
  va_start(args, format);
  NSLogv(format, args);
  va_end(args);
}

void ZLog(const char *function, const char *format, ...) {
  char prefix[512];
  // A prefix over 511 characters is cut; the message after it is not.
  std::snprintf(prefix, sizeof prefix, ZLogPrefix, CFAbsoluteTimeGetCurrent(), function);
  va_list args;
  va_start(args, format);
  std::string message = prefix + vformat(format, args);
  va_end(args);
  writeLine(message);
}

namespace platform::log_testing {

void setSink(Sink newSink) {
  std::lock_guard lock(logMutex());
  sink() = std::move(newSink);
}

struct Capture::State {
  mutable std::mutex mutex; // guards lines
  std::vector<std::string> lines;
};

Capture::Capture() : state_(new State) {
  setSink([state = state_](const std::string &message) {
    std::lock_guard lock(state->mutex);
    state->lines.push_back(message);
  });
}

Capture::~Capture() {
  // Removing the sink first waits for a running call to finish, so nothing uses the state once it
  // is deleted.
  setSink(nullptr);
  delete state_;
}

std::vector<std::string> Capture::lines() const {
  std::lock_guard lock(state_->mutex);
  return state_->lines;
}

std::vector<std::string> Capture::matching(const std::string &needle) const {
  std::vector<std::string> found;
  for (auto &line : lines()) {
    if (line.find(needle) != std::string::npos) {
      found.push_back(line);
    }
  }
  return found;
}

void Capture::clear() {
  std::lock_guard lock(state_->mutex);
  state_->lines.clear();
}

} // namespace platform::log_testing
