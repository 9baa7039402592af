// Test access to the system log: every message NSLog writes (without the
// date and process prefix) is also handed to the installed sink.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform::log_testing {

using Sink = std::function<void(const std::string &message)>;

// Installs the sink (an empty one removes it). The sink runs on the logging
// thread, under the log's lock: it must not log.
void setSink(Sink sink);

// Collects messages while it lives.
class Capture {
public:
  Capture();
  ~Capture();
  Capture(const Capture &) = delete;
  Capture &operator=(const Capture &) = delete;

  std::vector<std::string> lines() const;
  // Lines that contain `needle`.
  std::vector<std::string> matching(const std::string &needle) const;
  void clear();

private:
  struct State;
  State *state_;
};

} // namespace platform::log_testing
