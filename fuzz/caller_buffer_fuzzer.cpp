// The caller-buffer copy of the host's text functions, for any text and any
// capacity: it must write the capacity's bytes and not one more, as strncpy
// does, and return strnlen(buffer, capacity).
//
// Input: two bytes of flags and capacity, then the text.
#include "dw-ios.h"
#include "fuzz_check.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr unsigned char kUntouched = 0x5A;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) {
    return 0;
  }
  const bool nullText = (data[1] & 0x80) != 0;
  const bool nullBuffer = (data[1] & 0x40) != 0;
  const size_t capacity = data[0] | static_cast<size_t>(data[1] & 0x03) << 8; // 0 to 1023
  const std::string text(reinterpret_cast<const char *>(data) + 2, size - 2); // may hold NULs

  // Exactly the capacity on the heap, so that AddressSanitizer reports a
  // write past it.
  const std::unique_ptr<char[]> buffer(new char[capacity]);
  std::memset(buffer.get(), kUntouched, capacity);

  const size_t result =
      dwCopyTextToBuffer(nullText ? nullptr : text.c_str(), nullBuffer ? nullptr : buffer.get(), capacity);

  if (nullBuffer || capacity == 0) {
    FUZZ_CHECK(result == 0);
    FUZZ_CHECK(std::all_of(buffer.get(), buffer.get() + capacity,
                           [](char c) { return static_cast<unsigned char>(c) == kUntouched; }));
    return 0;
  }
  const size_t length = nullText ? 0 : std::strlen(text.c_str());
  const size_t copied = std::min(length, capacity);
  FUZZ_CHECK(result == copied);
  FUZZ_CHECK(result == strnlen(buffer.get(), capacity));
  FUZZ_CHECK(std::memcmp(buffer.get(), text.c_str(), copied) == 0);
  FUZZ_CHECK(std::all_of(buffer.get() + copied, buffer.get() + capacity, [](char c) { return c == '\0'; }));
  return 0;
}
