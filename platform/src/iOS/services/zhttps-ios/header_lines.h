// How the HTTPS service reads a script's header text into the fields of a
// request. Shared by the service and its fuzzer, so both run the same code.
#pragma once

#include "urlloading/urlloading.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace zhttps {

// The platform's whitespaceCharacterSet as it meets such a text, read one
// character per byte (Mac OS Roman): space, tab and the no-break space
// (0xCA). Neither carriage return nor line feed is in it.
inline bool isHeaderWhitespace(char c) {
  return c == ' ' || c == '\t' || static_cast<unsigned char>(c) == 0xCA;
}

inline std::string_view trimmedHeaderText(std::string_view text) {
  while (!text.empty() && isHeaderWhitespace(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && isHeaderWhitespace(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// Each piece between line feeds that holds a ":" sets one field: the trimmed
// text before the first ":" is the name, the trimmed rest the value. A later
// piece replaces an earlier value of the same name in any letter case.
inline void setHeaderLines(NSMutableURLRequest &request, std::string_view text) {
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    const std::string_view piece = text.substr(start, end - start);
    start = end + 1;
    const size_t colon = piece.find(':');
    if (colon == std::string_view::npos) {
      continue;
    }
    request.setValue(std::string(trimmedHeaderText(piece.substr(colon + 1))),
                     std::string(trimmedHeaderText(piece.substr(0, colon))));
  }
}

} // namespace zhttps
