// Property lists: the object model and its serialiser.
//
// A PropertyList is a plain value, one of: dictionary, array, text, integer,
// real number, boolean, date, data. Copies are deep; nothing is shared, so a
// value may be handed to any thread.
//
// NSPropertyListSerialization reads XML and binary property lists, and writes
// them through libplist. Written documents list a dictionary's keys in
// byte-wise (case-sensitive) order, whatever order they were added in.
//
// All functions here may be called from any thread. They report failures by
// their result; only memory exhaustion throws (std::bad_alloc).
#pragma once

#include "foundation/date.h"

#include <concepts>
#include <type_traits>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class PropertyList {
public:
  // Ordered by std::string's order, which is byte-wise: the written order.
  using Dictionary = std::map<std::string, PropertyList>;
  using Array = std::vector<PropertyList>;
  // Raw bytes, kept apart from text.
  struct Data {
    std::string bytes;
    bool operator==(const Data &) const = default;
  };
  struct Date {
    CFAbsoluteTime absoluteTime = 0; // seconds since 2001-01-01 00:00:00 UTC
    bool operator==(const Date &) const = default;
  };
  // Texts are UTF-8. An integer is held as std::int64_t, or as std::uint64_t
  // when (and only when) it is above INT64_MAX, so every 64-bit value of
  // either sign survives.
  using Value = std::variant<Dictionary, Array, std::string, std::int64_t, std::uint64_t, double, bool, Date, Data>;

  PropertyList() = default; // an empty dictionary
  PropertyList(Dictionary value) : value_(std::move(value)) {}
  PropertyList(Array value) : value_(std::move(value)) {}
  PropertyList(std::string value) : value_(std::move(value)) {}
  PropertyList(const char *value) : value_(std::string(value != nullptr ? value : "")) {}
  template <std::integral T>
  requires(!std::same_as<T, bool>) PropertyList(T value) : value_(integer(value)) {}
  PropertyList(double value) : value_(value) {}
  PropertyList(bool value) : value_(value) {}
  PropertyList(Date value) : value_(value) {}
  PropertyList(Data value) : value_(std::move(value)) {}

  const Value &value() const { return value_; }
  // The value as T, or null when it holds another kind.
  template <typename T> const T *get() const { return std::get_if<T>(&value_); }
  template <typename T> T *get() { return std::get_if<T>(&value_); }
  template <typename T> bool is() const { return std::holds_alternative<T>(value_); }

  bool operator==(const PropertyList &) const = default;

private:
  template <std::integral T> static Value integer(T value) {
    if constexpr (std::is_signed_v<T>) {
      return static_cast<std::int64_t>(value);
    } else if (static_cast<std::uint64_t>(value) > static_cast<std::uint64_t>(INT64_MAX)) {
      return static_cast<std::uint64_t>(value);
    } else {
      return static_cast<std::int64_t>(value);
    }
  }

  Value value_{Dictionary{}};
};

enum NSPropertyListFormat : int {
  NSPropertyListOpenStepFormat = 1, // neither read nor written here
  NSPropertyListXMLFormat_v1_0 = 100,
  NSPropertyListBinaryFormat_v1_0 = 200,
};
using NSPropertyListReadOptions = unsigned long;
using NSPropertyListWriteOptions = unsigned long;

class NSPropertyListSerialization {
public:
  // The document of `plist` in `format` (XML 1.0 or binary 1.0); `options`
  // is unused, as on the platform. The XML document is libplist's: the XML
  // declaration, the DOCTYPE line, <plist version="1.0">, one element per
  // line indented by tabs, and a final newline.
  //
  // None on failure, with a description in `*error` when `error` is given:
  // an unsupported format, a text or key that is not UTF-8 or holds a NUL
  // byte, a date outside the years 1 to 9999.
  static std::optional<std::string> dataWithPropertyList(const PropertyList &plist, NSPropertyListFormat format,
                                                         NSPropertyListWriteOptions options,
                                                         std::string *error = nullptr);

  // The object of an XML or binary property list held in `data`, and its
  // format in `*format` when `format` is given; `options` is unused. None
  // when `data` is neither, is malformed, holds a text that is not UTF-8 or
  // a kind outside the model (a keyed archive's UID), or nests deeper than
  // 512 levels; then `*error` says why when `error` is given. Also refused,
  // to keep libplist safe from hostile input: an XML document of more than
  // 513 elements with comments, processing instructions or CDATA after its
  // first element, a binary document whose shared objects would copy out
  // into far more nodes than it has references, and a NUL character in a
  // text or key (an XML document with a NUL byte, a binary UTF-16 text with
  // U+0000), which libplist cannot read.
  static std::optional<PropertyList> propertyListWithData(std::string_view data, NSPropertyListReadOptions options = 0,
                                                          NSPropertyListFormat *format = nullptr,
                                                          std::string *error = nullptr);
};

namespace platform {

// The legacy save text of `object`: its XML 1.0 document (options 0) read as
// UTF-8. Empty when the serialiser fails or its bytes are not UTF-8; a
// document is never empty, so empty text always means failure.
std::string legacySaveText(const PropertyList &object);

} // namespace platform
