// How the cloud service splits a script's key list. Shared by the service and
// its fuzzer, so both run the same code.
#pragma once

#include "foundation/utf8.h"

#include <cstddef>
#include <string>
#include <vector>

namespace zcloud {

// The items of a key list, split at every ",": no escaping, no quoting, no
// trimming, empty items kept (the caller skips them). A null list is the
// empty text, one empty item; a list that is not UTF-8 names no key.
inline std::vector<std::string> keyList(const char *argument) {
  std::vector<std::string> keys;
  const auto list = platform::stringWithUTF8String(argument);
  if (!list) {
    return keys;
  }
  size_t start = 0;
  for (;;) {
    const size_t comma = list->find(',', start);
    keys.push_back(list->substr(start, comma - start));
    if (comma == std::string::npos) {
      return keys;
    }
    start = comma + 1;
  }
}

} // namespace zcloud
