// UTF-8 validation, as the platform decodes UTF-8 (NSUTF8StringEncoding).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Whether `text` is well-formed UTF-8: no stray or missing continuation
// bytes, no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUTF8(std::string_view text);

// A text argument read as NSString's stringWithUTF8String: reads it: a copy,
// or none for bytes that are not UTF-8. A null pointer is the empty text, as
// the host treats every null text argument.
std::optional<std::string> stringWithUTF8String(const char *bytes);

} // namespace platform
