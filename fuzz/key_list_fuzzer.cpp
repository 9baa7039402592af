// The cloud service's key lists, as a script may pass any NUL-terminated
// bytes: a UTF-8 list splits into one item per comma plus one, none holding
// a comma, which joined again give the list back; any other list names no
// key.
#include "fuzz_check.h"
#include "key_list.h"

#include "foundation/utf8.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // What a C caller can pass: the bytes up to the first NUL.
  const auto *bytes = reinterpret_cast<const char *>(data);
  const std::string list(bytes, strnlen(bytes, size));
  const std::vector<std::string> keys = zcloud::keyList(size == 0 ? nullptr : list.c_str());

  if (!platform::isValidUTF8(list)) {
    FUZZ_CHECK(keys.empty());
    return 0;
  }
  FUZZ_CHECK(keys.size() == static_cast<size_t>(std::count(list.begin(), list.end(), ',')) + 1);
  std::string joined;
  for (size_t i = 0; i < keys.size(); ++i) {
    FUZZ_CHECK(keys[i].find(',') == std::string::npos);
    joined += (i == 0 ? "" : ",") + keys[i];
  }
  FUZZ_CHECK(joined == list);
  return 0;
}
