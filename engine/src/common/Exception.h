// The engine's exception: a message made with a printf format.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <string>

namespace love {

class Exception : public std::exception {
public:
  explicit Exception(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // Measuring uses up a va_list, so it works on a copy and args stays fresh for the second pass.
    // "Could not open device." measures 22; the buffer is then 23 with the terminator. A zero or
    // negative length leaves the message empty.
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length > 0) {
      message_.resize(static_cast<size_t>(length));
      std::vsnprintf(message_.data(), message_.size() + 1, format, args);
    }
    va_end(args);
  }

  const char *what() const noexcept override { return message_.c_str(); }

private:
  std::string message_;
};

} // namespace love
