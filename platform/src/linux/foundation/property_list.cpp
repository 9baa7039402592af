#include "property_list.h"

#include "utf8.h"

#include <plist/plist.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>

namespace {

// Deeper documents are refused: the conversions below recurse, and so do
// libplist's binary reader and XML writer.
constexpr int kMaxDepth = 512;

struct NodeFree {
  void operator()(void *node) const { plist_free(static_cast<plist_t>(node)); }
};
using Node = std::unique_ptr<void, NodeFree>;

template <typename T> struct MallocFree {
  void operator()(T *p) const { std::free(p); }
};
template <typename T> using Malloced = std::unique_ptr<T, MallocFree<T>>;

void report(std::string *error, const char *what) {
  if (error != nullptr) {
    *error = what;
  }
}

// libplist hands out the nodes it parses from XML text as they were written,
// which is the only way to make a few values its API cannot: an integer above
// INT64_MAX, and a date more than 2^31 seconds away from 2001.
Node nodeFromXmlFragment(const char *element) {
  const std::string document = std::string("<plist version=\"1.0\">") + element + "</plist>";
  plist_t node = nullptr;
  plist_from_xml(document.data(), static_cast<uint32_t>(document.size()), &node);
  return Node(node);
}

std::string xmlOfNode(plist_t node) {
  char *xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(node, &xml, &length);
  const Malloced<char> owned(xml);
  return xml != nullptr ? std::string(xml, length) : std::string();
}

bool isUsableText(const std::string &text) {
  return text.find('\0') == std::string::npos && platform::isValidUTF8(text);
}

Node dateNode(CFAbsoluteTime absoluteTime, std::string *error) {
  if (!std::isfinite(absoluteTime)) {
    report(error, "date is not a finite time");
    return nullptr;
  }
  const double seconds = std::floor(absoluteTime);
  if (seconds >= std::numeric_limits<int32_t>::min() && seconds <= std::numeric_limits<int32_t>::max()) {
    const auto micro = std::min(999999.0, std::round((absoluteTime - seconds) * 1e6));
    return Node(plist_new_date(static_cast<int32_t>(seconds), static_cast<int32_t>(micro)));
  }
  // Years 1 to 9999 (as a Unix time): 0001-01-01 and 9999-12-31T23:59:59.
  const double unix = seconds + NSTimeIntervalSince1970;
  if (unix < -62135596800.0 || unix > 253402300799.0) {
    report(error, "date outside the years 1 to 9999");
    return nullptr;
  }
  const auto time = static_cast<std::time_t>(unix);
  std::tm parts{};
  gmtime_r(&time, &parts);
  char element[64];
  std::snprintf(element, sizeof element, "<date>%04d-%02d-%02dT%02d:%02d:%02dZ</date>", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return nodeFromXmlFragment(element);
}

Node toNode(const PropertyList &object, int depth, std::string *error);

struct NodeMaker {
  int depth;
  std::string *error;

  Node operator()(const PropertyList::Dictionary &dictionary) const {
    Node node(plist_new_dict());
    // The map's order is byte-wise, and libplist writes entries in the order
    // they were added.
    for (const auto &[key, value] : dictionary) {
      if (!isUsableText(key)) {
        report(error, "dictionary key is not UTF-8 text without NUL");
        return nullptr;
      }
      Node child = toNode(value, depth + 1, error);
      if (node == nullptr || child == nullptr) {
        return nullptr;
      }
      plist_dict_set_item(node.get(), key.c_str(), child.release());
    }
    return node;
  }
  Node operator()(const PropertyList::Array &array) const {
    Node node(plist_new_array());
    for (const PropertyList &item : array) {
      Node child = toNode(item, depth + 1, error);
      if (node == nullptr || child == nullptr) {
        return nullptr;
      }
      plist_array_append_item(node.get(), child.release());
    }
    return node;
  }
  Node operator()(const std::string &text) const {
    if (!isUsableText(text)) {
      report(error, "text is not UTF-8 without NUL");
      return nullptr;
    }
    return Node(plist_new_string(text.c_str()));
  }
  // libplist keeps every integer as 64 bits and writes them signed, unless
  // the node was read from a text above INT64_MAX.
  Node operator()(std::int64_t value) const { return Node(plist_new_uint(static_cast<uint64_t>(value))); }
  Node operator()(std::uint64_t value) const {
    char element[48];
    std::snprintf(element, sizeof element, "<integer>%" PRIu64 "</integer>", value);
    return nodeFromXmlFragment(element);
  }
  Node operator()(double value) const { return Node(plist_new_real(value)); }
  Node operator()(bool value) const { return Node(plist_new_bool(value ? 1 : 0)); }
  Node operator()(const PropertyList::Date &date) const { return dateNode(date.absoluteTime, error); }
  Node operator()(const PropertyList::Data &data) const {
    return Node(plist_new_data(data.bytes.data(), data.bytes.size()));
  }
};

Node toNode(const PropertyList &object, int depth, std::string *error) {
  if (depth > kMaxDepth) {
    report(error, "nested too deeply");
    return nullptr;
  }
  Node node = std::visit(NodeMaker{depth, error}, object.value());
  if (node == nullptr && error != nullptr && error->empty()) {
    *error = "libplist could not make a node";
  }
  return node;
}

// Reading.

std::optional<PropertyList::Date> dateFromXmlText(const std::string &xml) {
  const auto start = xml.find("<date>");
  if (start == std::string::npos) {
    return std::nullopt;
  }
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (std::sscanf(xml.c_str() + start, "<date>%d-%d-%dT%d:%d:%dZ", &year, &month, &day, &hour, &minute, &second) != 6) {
    return std::nullopt;
  }
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  const std::time_t unix = timegm(&parts);
  return PropertyList::Date{static_cast<double>(unix) - NSTimeIntervalSince1970};
}

std::optional<PropertyList> fromNode(plist_t node, int depth, std::string *error) {
  if (depth > kMaxDepth) {
    report(error, "nested too deeply");
    return std::nullopt;
  }
  switch (plist_get_node_type(node)) {
  case PLIST_DICT: {
    PropertyList::Dictionary dictionary;
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(node, &iterator);
    const Malloced<void> ownedIterator(iterator);
    while (true) {
      char *rawKey = nullptr;
      plist_t child = nullptr;
      plist_dict_next_item(node, iterator, &rawKey, &child);
      const Malloced<char> key(rawKey);
      if (child == nullptr) {
        break;
      }
      if (key == nullptr || !platform::isValidUTF8(key.get())) {
        report(error, "dictionary key is not UTF-8");
        return std::nullopt;
      }
      std::optional<PropertyList> value = fromNode(child, depth + 1, error);
      if (!value) {
        return std::nullopt;
      }
      dictionary.insert_or_assign(key.get(), std::move(*value));
    }
    return PropertyList(std::move(dictionary));
  }
  case PLIST_ARRAY: {
    PropertyList::Array array;
    const uint32_t size = plist_array_get_size(node);
    array.reserve(size);
    for (uint32_t i = 0; i < size; ++i) {
      std::optional<PropertyList> item = fromNode(plist_array_get_item(node, i), depth + 1, error);
      if (!item) {
        return std::nullopt;
      }
      array.push_back(std::move(*item));
    }
    return PropertyList(std::move(array));
  }
  case PLIST_STRING: {
    char *raw = nullptr;
    plist_get_string_val(node, &raw);
    const Malloced<char> text(raw);
    if (text == nullptr || !platform::isValidUTF8(text.get())) {
      report(error, "text is not UTF-8");
      return std::nullopt;
    }
    return PropertyList(std::string(text.get()));
  }
  case PLIST_UINT: {
    uint64_t bits = 0;
    plist_get_uint_val(node, &bits);
    if (bits <= static_cast<uint64_t>(INT64_MAX)) {
      return PropertyList(static_cast<std::int64_t>(bits));
    }
    // Negative, or unsigned above INT64_MAX: only the node's own text tells.
    if (xmlOfNode(node).find("<integer>-") != std::string::npos) {
      return PropertyList(static_cast<std::int64_t>(bits));
    }
    return PropertyList(bits);
  }
  case PLIST_REAL: {
    double value = 0;
    plist_get_real_val(node, &value);
    return PropertyList(value);
  }
  case PLIST_BOOLEAN: {
    uint8_t value = 0;
    plist_get_bool_val(node, &value);
    return PropertyList(value != 0);
  }
  case PLIST_DATE: {
    int32_t seconds = 0, micro = 0;
    plist_get_date_val(node, &seconds, &micro);
    if (seconds != std::numeric_limits<int32_t>::min() && seconds != std::numeric_limits<int32_t>::max()) {
      return PropertyList(PropertyList::Date{seconds + micro / 1e6});
    }
    // Beyond what the API's 32 bits of seconds hold: read the node's text.
    if (std::optional<PropertyList::Date> date = dateFromXmlText(xmlOfNode(node))) {
      return PropertyList(*date);
    }
    report(error, "unreadable date");
    return std::nullopt;
  }
  case PLIST_DATA: {
    char *raw = nullptr;
    uint64_t length = 0;
    plist_get_data_val(node, &raw, &length);
    const Malloced<char> bytes(raw);
    return PropertyList(PropertyList::Data{bytes != nullptr ? std::string(bytes.get(), length) : std::string()});
  }
  default:
    report(error, "kind of value outside the property-list model");
    return std::nullopt;
  }
}

// Frees a tree of any depth without recursing: plist_free recurses, which a
// hostile document nested deeply enough turns into a stack overflow.
void freeIteratively(plist_t root) {
  plist_t node = root;
  while (node != nullptr) {
    const plist_type type = plist_get_node_type(node);
    if (type == PLIST_ARRAY && plist_array_get_size(node) > 0) {
      node = plist_array_get_item(node, plist_array_get_size(node) - 1);
      continue;
    }
    if (type == PLIST_DICT && plist_dict_get_size(node) > 0) {
      plist_dict_iter iterator = nullptr;
      plist_dict_new_iter(node, &iterator);
      const Malloced<void> ownedIterator(iterator);
      char *rawKey = nullptr;
      plist_t child = nullptr;
      plist_dict_next_item(node, iterator, &rawKey, &child);
      const Malloced<char> key(rawKey);
      if (key == nullptr) {
        return; // cannot happen for a parsed tree; leak rather than crash
      }
      // Go down to the entry that removal by this key will find, which is
      // not the iterated one when the document repeats a key.
      node = plist_dict_get_item(node, key.get());
      continue;
    }
    // A leaf, or an emptied container: unlink it from its parent alone.
    plist_t parent = plist_get_parent(node);
    if (parent == nullptr) {
      plist_free(node);
      return;
    }
    if (plist_get_node_type(parent) == PLIST_ARRAY) {
      plist_array_item_remove(node);
    } else {
      char *rawKey = nullptr;
      plist_dict_get_item_key(node, &rawKey);
      const Malloced<char> key(rawKey);
      if (key == nullptr) {
        return; // cannot happen for a parsed tree; leak rather than crash
      }
      plist_dict_remove_item(parent, key.get());
    }
    node = parent;
  }
}

uint64_t bigEndian(const unsigned char *bytes, size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) {
    value = (value << 8) | bytes[i];
  }
  return value;
}

// Whether every path of the binary property list's object graph is at most
// kMaxDepth long (and the graph has no cycle), checked without recursing,
// before libplist's recursive reader sees it. A table it cannot follow is
// refused.
bool binaryDepthIsBounded(std::string_view data) {
  constexpr size_t kHeader = 8, kTrailer = 32;
  if (data.size() < kHeader + kTrailer) {
    return false;
  }
  const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
  const unsigned char *trailer = bytes + data.size() - kTrailer;
  const size_t offsetSize = trailer[6];
  const size_t refSize = trailer[7];
  const uint64_t count = bigEndian(trailer + 8, 8);
  const uint64_t top = bigEndian(trailer + 16, 8);
  const uint64_t tableStart = bigEndian(trailer + 24, 8);
  const size_t objectsEnd = data.size() - kTrailer;
  if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || count == 0 || top >= count ||
      tableStart < kHeader || tableStart > objectsEnd || count > (objectsEnd - tableStart) / offsetSize) {
    return false;
  }
  auto offsetOf = [&](uint64_t object) -> std::optional<size_t> {
    const uint64_t offset = bigEndian(bytes + tableStart + object * offsetSize, offsetSize);
    if (offset < kHeader || offset >= tableStart) {
      return std::nullopt;
    }
    return static_cast<size_t>(offset);
  };
  // The references an object holds, as [first, first + count * refSize).
  struct Refs {
    size_t first = 0;
    uint64_t count = 0;
  };
  auto refsOf = [&](uint64_t object) -> std::optional<Refs> {
    const std::optional<size_t> offset = offsetOf(object);
    if (!offset) {
      return std::nullopt;
    }
    const unsigned kind = bytes[*offset] >> 4;
    if (kind != 0xA && kind != 0xB && kind != 0xC && kind != 0xD) {
      return Refs{};
    }
    size_t position = *offset + 1;
    uint64_t items = bytes[*offset] & 0xF;
    if (items == 0xF) {
      if (position >= tableStart || (bytes[position] >> 4) != 0x1) {
        return std::nullopt;
      }
      const size_t width = size_t{1} << (bytes[position] & 0xF);
      if (width > 8 || tableStart - position - 1 < width) {
        return std::nullopt;
      }
      items = bigEndian(bytes + position + 1, width);
      position += 1 + width;
    }
    const uint64_t refs = kind == 0xD ? items * 2 : items;
    if (items > tableStart || refs > (tableStart - position) / refSize) {
      return std::nullopt;
    }
    return Refs{position, refs};
  };

  // Longest path by an iterative depth-first walk; each object is finished
  // once, so the cost is linear in the references.
  enum class Mark : unsigned char { unseen, open, done };
  std::vector<Mark> marks(count, Mark::unseen);
  std::vector<int> depths(count, 0);
  struct Frame {
    uint64_t object;
    Refs refs;
    uint64_t next;
  };
  std::vector<Frame> stack;
  auto open = [&](uint64_t object) {
    const std::optional<Refs> refs = refsOf(object);
    if (!refs || stack.size() >= static_cast<size_t>(kMaxDepth)) {
      return false;
    }
    marks[object] = Mark::open;
    stack.push_back({object, *refs, 0});
    return true;
  };
  if (!open(top)) {
    return false;
  }
  while (!stack.empty()) {
    Frame &frame = stack.back();
    if (frame.next == frame.refs.count) {
      marks[frame.object] = Mark::done;
      const int depth = depths[frame.object] + 1;
      stack.pop_back();
      if (!stack.empty()) {
        depths[stack.back().object] = std::max(depths[stack.back().object], depth);
      }
      continue;
    }
    const uint64_t child = bigEndian(bytes + frame.refs.first + frame.next * refSize, refSize);
    ++frame.next;
    if (child >= count || marks[child] == Mark::open) {
      return false;
    }
    if (marks[child] == Mark::done) {
      depths[frame.object] = std::max(depths[frame.object], depths[child] + 1);
      if (depths[frame.object] + static_cast<int>(stack.size()) > kMaxDepth) {
        return false;
      }
    } else if (!open(child)) {
      return false;
    }
  }
  return true;
}

} // namespace

std::optional<std::string> NSPropertyListSerialization::dataWithPropertyList(const PropertyList &plist,
                                                                             NSPropertyListFormat format,
                                                                             NSPropertyListWriteOptions /*options*/,
                                                                             std::string *error) {
  if (error != nullptr) {
    error->clear();
  }
  if (format != NSPropertyListXMLFormat_v1_0 && format != NSPropertyListBinaryFormat_v1_0) {
    report(error, "unsupported property-list format");
    return std::nullopt;
  }
  const Node root = toNode(plist, 1, error);
  if (root == nullptr) {
    return std::nullopt;
  }
  char *bytes = nullptr;
  uint32_t length = 0;
  if (format == NSPropertyListXMLFormat_v1_0) {
    plist_to_xml(root.get(), &bytes, &length);
  } else {
    plist_to_bin(root.get(), &bytes, &length);
  }
  const Malloced<char> owned(bytes);
  if (bytes == nullptr || length == 0) {
    report(error, "libplist could not write the document");
    return std::nullopt;
  }
  return std::string(bytes, length);
}

std::optional<PropertyList> NSPropertyListSerialization::propertyListWithData(std::string_view data,
                                                                              NSPropertyListReadOptions /*options*/,
                                                                              NSPropertyListFormat *format,
                                                                              std::string *error) {
  if (error != nullptr) {
    error->clear();
  }
  if (data.size() > std::numeric_limits<uint32_t>::max()) {
    report(error, "document too large");
    return std::nullopt;
  }
  const auto length = static_cast<uint32_t>(data.size());
  const bool binary = data.starts_with("bplist00");
  plist_t root = nullptr;
  if (binary) {
    if (!binaryDepthIsBounded(data)) {
      report(error, "malformed or too deeply nested binary property list");
      return std::nullopt;
    }
    plist_from_bin(data.data(), length, &root);
  } else {
    plist_from_xml(data.data(), length, &root);
  }
  if (root == nullptr) {
    report(error, "not a property list");
    return std::nullopt;
  }
  std::optional<PropertyList> object = fromNode(root, 1, error);
  if (object) {
    plist_free(root); // at most kMaxDepth deep: plist_free's recursion is safe
    if (format != nullptr) {
      *format = binary ? NSPropertyListBinaryFormat_v1_0 : NSPropertyListXMLFormat_v1_0;
    }
  } else {
    freeIteratively(root);
  }
  return object;
}

namespace platform {

std::string legacySaveText(const PropertyList &object) {
  std::optional<std::string> bytes =
      NSPropertyListSerialization::dataWithPropertyList(object, NSPropertyListXMLFormat_v1_0, 0);
  if (!bytes || !isValidUTF8(*bytes)) {
    return {};
  }
  return std::move(*bytes);
}

} // namespace platform
