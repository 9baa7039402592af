// The legacy save text of whatever a cloud store entry may hold: any bytes
// read as a property list (XML or binary). When they parse, the legacy save
// text must be UTF-8 and an XML property list that parses back to the same
// object, and making the text again must give the same text. When it cannot
// be made, the serialiser must say why.
#include "fuzz_check.h"

#include "foundation/property_list.h"
#include "foundation/utf8.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace {

bool same(const PropertyList &a, const PropertyList &b);

struct Same {
  const PropertyList::Value &other;

  bool operator()(const PropertyList::Dictionary &x) const {
    const auto *y = std::get_if<PropertyList::Dictionary>(&other);
    if (y == nullptr || x.size() != y->size()) {
      return false;
    }
    for (auto i = x.begin(), j = y->begin(); i != x.end(); ++i, ++j) {
      if (i->first != j->first || !same(i->second, j->second)) {
        return false;
      }
    }
    return true;
  }
  bool operator()(const PropertyList::Array &x) const {
    const auto *y = std::get_if<PropertyList::Array>(&other);
    if (y == nullptr || x.size() != y->size()) {
      return false;
    }
    for (size_t i = 0; i < x.size(); ++i) {
      if (!same(x[i], (*y)[i])) {
        return false;
      }
    }
    return true;
  }
  // The same number to the last bit, or both NaN. (The serialiser writes
  // -0 as 0.0, the same number.)
  bool operator()(double x) const {
    const auto *y = std::get_if<double>(&other);
    return y != nullptr && (x == *y || (std::isnan(x) && std::isnan(*y)));
  }
  // The XML form of a date holds whole seconds: a fraction is lost, to the
  // whole second on one side or the other.
  bool operator()(const PropertyList::Date &x) const {
    const auto *y = std::get_if<PropertyList::Date>(&other);
    return y != nullptr && y->absoluteTime == std::trunc(y->absoluteTime) &&
           std::fabs(x.absoluteTime - y->absoluteTime) < 1;
  }
  template <typename T> bool operator()(const T &x) const {
    const auto *y = std::get_if<T>(&other);
    return y != nullptr && x == *y;
  }
};

bool same(const PropertyList &a, const PropertyList &b) {
  return std::visit(Same{b.value()}, a.value());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  const std::optional<PropertyList> object = NSPropertyListSerialization::propertyListWithData(bytes);
  if (!object) {
    return 0;
  }
  const std::string text = platform::legacySaveText(*object);
  if (text.empty()) {
    std::string error;
    FUZZ_CHECK(!NSPropertyListSerialization::dataWithPropertyList(*object, NSPropertyListXMLFormat_v1_0, 0, &error));
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(platform::isValidUTF8(text));
  FUZZ_CHECK(text.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"));

  NSPropertyListFormat format{};
  const std::optional<PropertyList> back = NSPropertyListSerialization::propertyListWithData(text, 0, &format);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(format == NSPropertyListXMLFormat_v1_0);
  FUZZ_CHECK(same(*object, *back));
  FUZZ_CHECK(platform::legacySaveText(*back) == text);
  return 0;
}
