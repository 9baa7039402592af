#include "property_list.h"

#include "utf8.h"

#include <plist/plist.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Deeper documents are refused: the conversions below recurse, and so do
// libplist's readers, its XML writer and its free.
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

// libplist's binary reader recurses as deep as the tree and copies out an
// object each time it is referred to, and both readers free a half-built
// tree recursively when they fail. Before a document reaches them, these
// checks bound how deep, and for binary documents how large, the tree can
// grow, without recursing themselves.

// Whether the XML document's elements nest at most kMaxDepth levels below
// <plist>. Each element needs a '<', so a document with few of them passes
// as it is; beyond that it must be in the plain form that libplist and the
// platform write: comments, processing instructions and the DOCTYPE (without
// an internal subset) only before the first element, and quotes inside tags
// only in pairs.
bool xmlDepthIsBounded(std::string_view data) {
  constexpr size_t kLevels = kMaxDepth + 1; // with <plist> itself
  if (static_cast<size_t>(std::count(data.begin(), data.end(), '<')) <= kLevels) {
    return true;
  }
  size_t depth = 0;
  bool inProlog = true;
  for (size_t position = data.find('<'); position != std::string_view::npos; position = data.find('<', position)) {
    const std::string_view rest = data.substr(position);
    if (rest.starts_with("<?") || rest.starts_with("<!")) {
      const std::string_view end = rest.starts_with("<?") ? "?>" : rest.starts_with("<!--") ? "-->" : ">";
      const size_t close = rest.find(end, 2);
      if (!inProlog || close == std::string_view::npos ||
          (end == ">" && rest.substr(0, close).find('[') != std::string_view::npos)) {
        return false;
      }
      position += close + end.size();
      continue;
    }
    const size_t close = rest.find('>');
    if (close == std::string_view::npos) {
      return false;
    }
    const std::string_view tag = rest.substr(0, close + 1);
    if (std::count(tag.begin(), tag.end(), '"') % 2 != 0 || tag.find('\'') != std::string_view::npos ||
        tag.find('<', 1) != std::string_view::npos) {
      return false;
    }
    inProlog = false;
    if (tag[1] == '/') {
      depth -= depth > 0 ? 1 : 0;
    } else if (tag[tag.size() - 2] != '/' && ++depth > kLevels) {
      return false;
    }
    position += close + 1;
  }
  return true;
}

uint64_t bigEndian(const unsigned char *bytes, size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) {
    value = (value << 8) | bytes[i];
  }
  return value;
}

// Whether the binary document's object graph, read from its offset table,
// has no cycle, no path longer than kMaxDepth objects, no UTF-16 text that
// holds U+0000, and does not grow much beyond one node per reference once
// shared objects are copied out. A table that cannot be followed is refused.
bool binaryTreeIsBounded(std::string_view data) {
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
  // The references an object holds: count of them from `first` on.
  struct Refs {
    size_t first = 0;
    uint64_t count = 0;
  };
  auto refsOf = [&](uint64_t object) -> std::optional<Refs> {
    const uint64_t offset = bigEndian(bytes + tableStart + object * offsetSize, offsetSize);
    if (offset < kHeader || offset >= tableStart) {
      return std::nullopt;
    }
    const unsigned kind = bytes[offset] >> 4;
    const bool utf16Text = kind == 0x6;
    if (!utf16Text && kind != 0xA && kind != 0xB && kind != 0xC && kind != 0xD) {
      return Refs{};
    }
    size_t position = offset + 1;
    uint64_t items = bytes[offset] & 0xF;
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
    if (items > tableStart) {
      return std::nullopt;
    }
    // libplist's reader aborts the process on a text or key holding U+0000.
    if (utf16Text) {
      if (items > (tableStart - position) / 2) {
        return std::nullopt;
      }
      for (uint64_t unit = 0; unit < items; ++unit) {
        if (bytes[position + 2 * unit] == 0 && bytes[position + 2 * unit + 1] == 0) {
          return std::nullopt;
        }
      }
      return Refs{};
    }
    const uint64_t refs = kind == 0xD ? items * 2 : items;
    if (refs > (tableStart - position) / refSize) {
      return std::nullopt;
    }
    return Refs{position, refs};
  };

  // Depth-first, without recursion; each object is finished once, so the
  // cost is linear in the references. Per object: the longest path below it
  // and the size of its copied-out tree (saturating).
  constexpr uint64_t kHuge = uint64_t{1} << 62;
  enum class Mark : unsigned char { unseen, open, done };
  std::vector<Mark> marks(count, Mark::unseen);
  std::vector<int> heights(count, 0);
  std::vector<uint64_t> sizes(count, 1);
  uint64_t references = 0;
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
    references += refs->count;
    stack.push_back({object, *refs, 0});
    return true;
  };
  auto addChild = [&](uint64_t parent, uint64_t child) {
    heights[parent] = std::max(heights[parent], heights[child] + 1);
    sizes[parent] = std::min(kHuge, sizes[parent] + sizes[child]);
  };
  if (!open(top)) {
    return false;
  }
  while (!stack.empty()) {
    Frame &frame = stack.back();
    if (frame.next == frame.refs.count) {
      marks[frame.object] = Mark::done;
      const uint64_t finished = frame.object;
      stack.pop_back();
      if (!stack.empty()) {
        addChild(stack.back().object, finished);
      }
      continue;
    }
    const uint64_t child = bigEndian(bytes + frame.refs.first + frame.next * refSize, refSize);
    ++frame.next;
    if (child >= count || marks[child] == Mark::open) {
      return false;
    }
    if (marks[child] == Mark::done) {
      addChild(frame.object, child);
      if (heights[frame.object] + stack.size() > static_cast<size_t>(kMaxDepth)) {
        return false;
      }
    } else if (!open(child)) {
      return false;
    }
  }
  return sizes[top] <= 2 * references + 1024;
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
  // NUL is no character of XML; libplist would keep it inside a text or key
  // and then abort the process when it is read.
  if (!binary && data.find('\0') != std::string_view::npos) {
    report(error, "XML property list holds a NUL byte");
    return std::nullopt;
  }
  plist_t root = nullptr;
  if (binary ? !binaryTreeIsBounded(data) : !xmlDepthIsBounded(data)) {
    report(error, binary ? "malformed, too deep or too repetitive binary property list"
                         : "XML property list nested too deeply, or not plainly enough to tell");
    return std::nullopt;
  }
  if (binary) {
    plist_from_bin(data.data(), length, &root);
  } else {
    plist_from_xml(data.data(), length, &root);
  }
  if (root == nullptr) {
    report(error, "not a property list");
    return std::nullopt;
  }
  const Node owned(root);
  std::optional<PropertyList> object = fromNode(root, 1, error);
  if (object && format != nullptr) {
    *format = binary ? NSPropertyListBinaryFormat_v1_0 : NSPropertyListXMLFormat_v1_0;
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
