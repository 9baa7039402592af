// The HTTPS service's header text, as a script may pass any bytes: every
// piece between line feeds that holds a ":" must set exactly one field, under
// its trimmed name (first spelling kept, letter case ignored) with the
// trimmed value of the last such piece, and nothing else may be set.
#include "fuzz_check.h"
#include "header_lines.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr const char *kWhitespace = " \t\xCA";

std::string trim(const std::string &text) {
  const size_t first = text.find_first_not_of(kWhitespace);
  if (first == std::string::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(kWhitespace) - first + 1);
}

std::string lower(std::string text) {
  for (char &c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

// The fields the text must give, worked out independently of the service:
// (first spelling, last value) in the order the names first appear.
NSHTTPHeaderFields expectedFields(const std::string &text) {
  NSHTTPHeaderFields fields;
  std::vector<std::string> lowered;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line, '\n');) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
      continue;
    }
    std::string name = trim(line.substr(0, colon));
    std::string value = trim(line.substr(colon + 1));
    size_t i = 0;
    while (i < lowered.size() && lowered[i] != lower(name)) {
      ++i;
    }
    if (i == lowered.size()) {
      lowered.push_back(lower(name));
      fields.emplace_back(std::move(name), std::move(value));
    } else {
      fields[i].second = std::move(value);
    }
  }
  return fields;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  NSMutableURLRequest request(nullptr);
  zhttps::setHeaderLines(request, text);

  const NSHTTPHeaderFields &fields = request.allHTTPHeaderFields();
  for (const auto &[name, value] : fields) {
    FUZZ_CHECK(name.find_first_of(":\n") == std::string::npos);
    FUZZ_CHECK(value.find('\n') == std::string::npos);
    FUZZ_CHECK(trim(name) == name && trim(value) == value);
  }
  FUZZ_CHECK(fields == expectedFields(text));
  return 0;
}
