/*
 * Checks bytes for well-formed UTF-8 in one forward pass, and copies a C string into a text that
 * is returned only if it passes.
 */
#include "utf8.h"

namespace platform {

bool isValidUTF8(std::string_view text) {
  const auto *p = reinterpret_cast<const unsigned char *>(text.data());
  const unsigned char *const end = p + text.size();
  while (p < end) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    // The second byte's range depends on the lead (Unicode table 3-7).
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // E0 9F BF would be an overlong U+07FF, and ED A0 80 would be the surrogate U+D800.
      low = lead == 0xE0 ? 0xA0 : 0x80;
      high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      // F0 starts at 90 to exclude overlong forms; F4 8F BF BF is U+10FFFF, the last code point.
      low = lead == 0xF0 ? 0x90 : 0x80;
      high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
      return false;
    }
    // The length is tested first, so p[1] is read only inside the text.
    if (static_cast<size_t>(end - p) < length || p[1] < low || p[1] > high) {
      return false;
    }
    for (size_t i = 2; i < length; ++i) {
      if (p[i] < 0x80 || p[i] > 0xBF) {
        return false;
      }
    }
    p += length;
  }
  return true;
}

std::optional<std::string> stringWithUTF8String(const char *bytes) {
  if (bytes == nullptr) {
    return std::string();
  }
  std::string text(bytes);
  if (!isValidUTF8(text)) {
    return std::nullopt;
  }
  return text;
}

} // namespace platform
