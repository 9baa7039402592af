/*
 * Checks writing, reading and refusing of property lists in XML and binary form, and the UTF-8
 * check beside them. Values go through the serialiser and back and are compared as a whole, or the
 * XML text is compared byte for byte. Documents the writer cannot produce, such as cyclic, very
 * deep or damaged ones, are put together by hand or by libplist and given to the reader. Both
 * directions report failure by an empty result and an error text, and both stop at 512 levels of
 * nesting.
 */
#include "foundation/property_list.h"
#include "foundation/utf8.h"

#include <plist/plist.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

namespace {

using Dictionary = PropertyList::Dictionary;
using Array = PropertyList::Array;
using Data = PropertyList::Data;
using Date = PropertyList::Date;

constexpr const char *kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                "<plist version=\"1.0\">\n";

std::optional<std::string> xml(const PropertyList &object, std::string *error = nullptr) {
  return NSPropertyListSerialization::dataWithPropertyList(object, NSPropertyListXMLFormat_v1_0, 0, error);
}

std::optional<PropertyList> read(std::string_view bytes, std::string *error = nullptr) {
  return NSPropertyListSerialization::propertyListWithData(bytes, 0, nullptr, error);
}

// A binary document made by libplist itself, for shapes the model refuses.
std::string libplistBinary(plist_t root) {
  // libplist allocates this buffer, so it is copied into the string and then freed. The function
  // also takes over the root and frees it; callers must not use the node afterwards.
  char *bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &bytes, &length);
  std::string document(bytes, length);
  std::free(bytes);
  plist_free(root);
  return document;
}

std::string nestedArrays(int depth) {
  std::string document = "<plist version=\"1.0\">";
  for (int i = 0; i < depth; ++i) {
    document += "<array>";
  }
  for (int i = 0; i < depth; ++i) {
    document += "</array>";
  }
  return document + "</plist>";
}

// A binary document, written by hand, of `depth` arrays each holding the
// next `fanOut` times; with `cycle`, the innermost holds the outermost
// instead of nothing.
std::string arraysBinary(int depth, int fanOut, bool cycle) {
  // Writes the value in the given number of bytes, highest first: 258 in four bytes becomes 00 00
  // 01 02.
  auto bigEndian = [](std::string &out, uint64_t value, int width) {
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
      out.push_back(static_cast<char>((value >> shift) & 0xff));
    }
  };
  std::string document = "bplist00";
  std::vector<uint64_t> offsets;
  for (int i = 0; i < depth; ++i) {
    offsets.push_back(document.size());
    const bool last = i == depth - 1;
    if (last && !cycle) {
      document.push_back(static_cast<char>(0xA0));
    } else {
      // The high half of the marker says array and the low half gives the count, so the fan-out
      // must stay below 15, the value that announces a separate count.
      document.push_back(static_cast<char>(0xA0 | fanOut));
      for (int ref = 0; ref < fanOut; ++ref) {
        // References are object indexes. They take four bytes because the deepest test has 300000
        // arrays, more than two bytes can number.
        bigEndian(document, last ? 0 : static_cast<uint64_t>(i + 1), 4);
      }
    }
  }
  const uint64_t table = document.size();
  for (const uint64_t offset : offsets) {
    bigEndian(document, offset, 4);
  }
  // The trailer is 32 bytes: six of padding, the two sizes, then object count, index of the top
  // object and start of the offset table in eight bytes each.
  document.append(6, '\0');
  document.push_back(4); // offset size
  document.push_back(4); // reference size
  bigEndian(document, offsets.size(), 8);
  bigEndian(document, 0, 8);
  bigEndian(document, table, 8);
  return document;
}

std::string chainedArraysBinary(int depth, bool cycle = false) {
  return arraysBinary(depth, 1, cycle);
}
// The document stays tiny while its expansion explodes: 40 levels take 552 bytes, yet the
// innermost array is reached along 2^39 paths.
std::string doublingArraysBinary(int depth) {
  return arraysBinary(depth, 2, false);
}

TEST(PropertyListWriting, XmlDocumentHasLibplistLayoutWithKeysInByteOrder) {
  // Insertion order differs from the expected output: by byte value the keys sort as B, _, a, b,
  // capitals first. The data is built with an explicit length because its first byte is zero.
  const PropertyList object = Dictionary{
      {"b", "text"},
      {"a", 7},
      {"B", Array{true, Dictionary{{"z", 1.5}, {"y", Dictionary{}}}}},
      {"_", Data{std::string("\x00\x01", 2)}},
  };
  EXPECT_EQ(xml(object), std::string(kHeader) + "<dict>\n"
                                                "\t<key>B</key>\n"
                                                "\t<array>\n"
                                                "\t\t<true/>\n"
                                                "\t\t<dict>\n"
                                                "\t\t\t<key>y</key>\n"
                                                "\t\t\t<dict/>\n"
                                                "\t\t\t<key>z</key>\n"
                                                "\t\t\t<real>1.5</real>\n"
                                                "\t\t</dict>\n"
                                                "\t</array>\n"
                                                "\t<key>_</key>\n"
                                                "\t<data>\n"
                                                "\tAAE=\n"
                                                "\t</data>\n"
                                                "\t<key>a</key>\n"
                                                "\t<integer>7</integer>\n"
                                                "\t<key>b</key>\n"
                                                "\t<string>text</string>\n"
                                                "</dict>\n"
                                                "</plist>\n");
}

TEST(PropertyListWriting, EmptyDictionaryAndBareTextAreDocumentsToo) {
  EXPECT_EQ(xml(Dictionary{}), std::string(kHeader) + "<dict/>\n</plist>\n");
  EXPECT_EQ(xml("a < b & c"), std::string(kHeader) + "<string>a &lt; b &amp; c</string>\n</plist>\n");
  EXPECT_EQ(platform::legacySaveText(Dictionary{}), std::string(kHeader) + "<dict/>\n</plist>\n");
}

TEST(PropertyListWriting, FailuresAreReportedNotWritten) {
  struct Case {
    const char *name;
    PropertyList object;
    NSPropertyListFormat format;
  };
  // The bad date lies just before the earliest one that can be written, -63113904000 seconds,
  // which the round trip tests accept.
  const std::vector<Case> cases = {
      {"text not UTF-8", "caf\xe9", NSPropertyListXMLFormat_v1_0},
      {"text with NUL", std::string("a\0b", 3), NSPropertyListXMLFormat_v1_0},
      {"key not UTF-8", Dictionary{{"\xff", 1}}, NSPropertyListXMLFormat_v1_0},
      {"nested bad text", Array{Dictionary{{"k", Array{"\xc3"}}}}, NSPropertyListXMLFormat_v1_0},
      {"date before year 1", Date{-7e10}, NSPropertyListXMLFormat_v1_0},
      {"date not finite", Date{std::numeric_limits<double>::infinity()}, NSPropertyListXMLFormat_v1_0},
      {"OpenStep format", Dictionary{}, NSPropertyListOpenStepFormat},
      {"binary text not UTF-8", Array{"\xe9"}, NSPropertyListBinaryFormat_v1_0},
  };
  for (const Case &c : cases) {
    std::string error;
    EXPECT_EQ(NSPropertyListSerialization::dataWithPropertyList(c.object, c.format, 0, &error), std::nullopt) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    // The legacy call takes no format, so only the XML cases apply to it; it reports failure as
    // empty text, not as an empty optional.
    if (c.format == NSPropertyListXMLFormat_v1_0) {
      EXPECT_EQ(platform::legacySaveText(c.object), "") << c.name;
    }
  }
}

TEST(PropertyListWriting, RefusesNestingDeeperThan512) {
  PropertyList deep = Array{};
  // The count starts at 1 because the empty array is already one level. 511 wraps make 512, the
  // deepest accepted, and the single wrap below makes 513.
  for (int level = 1; level < 512; ++level) {
    deep = Array{std::move(deep)};
  }
  EXPECT_TRUE(xml(deep).has_value());
  EXPECT_FALSE(xml(Array{deep}).has_value());
}

TEST(PropertyListRoundTrip, EveryKindSurvivesBothFormats) {
  // The values sit at edges: the score is 6442450945, too big for 32 bits, the tiny real is the
  // smallest positive double, and the data holds a zero byte and one that is not valid UTF-8.
  const PropertyList whole = Dictionary{
      {"dictionary", Dictionary{{"nested", Dictionary{{"deeper", "yes"}}}}},
      {"array", Array{1, "two", Array{}}},
      {"text", "Grüße, 世界 🎮"},
      {"empty text", ""},
      {"int64 min", std::numeric_limits<int64_t>::min()},
      {"int64 max", std::numeric_limits<int64_t>::max()},
      {"negative", -42},
      {"score", 2147483648LL * 3 + 1},
      {"real", 0.1},
      {"tiny real", 5e-324},
      {"true", true},
      {"false", false},
      {"date", Date{-31536000.0}},
      {"data", Data{std::string("\x00\xff\x7f", 3)}},
  };
  for (const NSPropertyListFormat format : {NSPropertyListXMLFormat_v1_0, NSPropertyListBinaryFormat_v1_0}) {
    const std::optional<std::string> bytes =
        NSPropertyListSerialization::dataWithPropertyList(whole, format, 0, nullptr);
    ASSERT_TRUE(bytes) << format;
    // Starts as a format that neither pass uses, so a reader that left it untouched would fail the
    // comparison.
    NSPropertyListFormat seen = NSPropertyListOpenStepFormat;
    std::string error;
    const std::optional<PropertyList> back =
        NSPropertyListSerialization::propertyListWithData(*bytes, 0, &seen, &error);
    ASSERT_TRUE(back) << format << ": " << error;
    EXPECT_EQ(seen, format);
    EXPECT_EQ(*back, whole) << format;
  }
}

TEST(PropertyListRoundTrip, ValuesBeyondLibplistsApiSurviveBothFormats) {
  // Integers above INT64_MAX, and dates more than 2^31 seconds from 2001.
  const std::vector<PropertyList> values = {
      std::numeric_limits<uint64_t>::max(), static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1,
      Date{-63113904000.0}, // 0001-01-01
      Date{1e10},           // in the year 2317
  };
  for (const NSPropertyListFormat format : {NSPropertyListXMLFormat_v1_0, NSPropertyListBinaryFormat_v1_0}) {
    for (const PropertyList &value : values) {
      const PropertyList object = Array{value};
      const auto bytes = NSPropertyListSerialization::dataWithPropertyList(object, format, 0);
      ASSERT_TRUE(bytes);
      EXPECT_EQ(read(*bytes), object) << format << ": " << testing::PrintToString(*bytes);
    }
  }
  // The text is checked as well, since the largest unsigned value and -1 share the same 64 bits. A
  // writer and a reader that both mixed them up could still agree with each other.
  EXPECT_NE(xml(std::numeric_limits<uint64_t>::max())->find("<integer>18446744073709551615</integer>"),
            std::string::npos);
  EXPECT_NE(xml(-1)->find("<integer>-1</integer>"), std::string::npos);
}

TEST(PropertyListRoundTrip, BinaryKeepsFractionsOfSeconds) {
  // A quarter is exact in binary floating point, so the comparison can be exact. XML dates are
  // written in whole seconds, so only the binary format is tried.
  const PropertyList date = Date{123456.25};
  const auto bytes = NSPropertyListSerialization::dataWithPropertyList(date, NSPropertyListBinaryFormat_v1_0, 0);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(read(*bytes), date);
}

// A binary document of a few objects written by hand, the first the top,
// with one-byte offsets and references.
std::string smallBinary(const std::vector<std::string> &objects) {
  std::string document = "bplist00";
  std::string table;
  for (const std::string &object : objects) {
    // The offset is noted before the object is appended. It has to fit in one byte, so the objects
    // must start within the first 256 bytes.
    table.push_back(static_cast<char>(document.size()));
    document += object;
  }
  const size_t tableStart = document.size();
  document += table;
  document.append(6, '\0');
  document += "\x01\x01";
  for (const uint64_t value : {uint64_t{objects.size()}, uint64_t{0}, uint64_t{tableStart}}) {
    for (int shift = 56; shift >= 0; shift -= 8) {
      document.push_back(static_cast<char>((value >> shift) & 0xff));
    }
  }
  return document;
}

TEST(PropertyListReading, RefusesWhatIsNotAPropertyListOfTheModel) {
  using namespace std::string_literals;
  // The dictionary takes over the UID node, and the helper that serialises it below frees both.
  plist_t uid = plist_new_dict();
  plist_dict_set_item(uid, "archived", plist_new_uid(3));
  // A valid document to cut: without its last five bytes the trailer is incomplete, though the
  // objects before it are whole.
  const std::string goodBinary =
      *NSPropertyListSerialization::dataWithPropertyList(Array{1, 2, 3}, NSPropertyListBinaryFormat_v1_0, 0);
  struct Case {
    const char *name;
    std::string bytes;
  };
  // The NUL cases need string literals with the s suffix, since a plain literal would end at the
  // first zero byte. In the last case the first object is a dictionary with one entry whose key is
  // object 1 and whose value is object 2, the marker for true.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"garbage", "not a property list"},
      {"unclosed", "<plist version=\"1.0\"><dict><key>a</key><string>b</string>"},
      {"text not UTF-8", "<plist version=\"1.0\"><string>caf\xe9</string></plist>"},
      {"key not UTF-8", "<plist version=\"1.0\"><dict><key>\xc0\xaf</key><true/></dict></plist>"},
      {"binary UID", libplistBinary(uid)},
      {"binary truncated", goodBinary.substr(0, goodBinary.size() - 5)},
      {"binary header only", "bplist00"},
      {"XML nested 513 deep", nestedArrays(513)},
      {"XML nested 200000 deep", nestedArrays(200000)},
      // libplist would abort the process reading these.
      {"XML text with NUL", "<plist version=\"1.0\"><string>a\0b</string></plist>"s},
      {"XML key with NUL", "<plist version=\"1.0\"><dict><key>k\0</key><true/></dict></plist>"s},
      {"binary UTF-16 text with U+0000", smallBinary({"\x62\0A\0\0"s})},
      {"binary UTF-16 key with U+0000", smallBinary({"\xD1\x01\x02", "\x61\0\0"s, "\x09"})},
  };
  for (const Case &c : cases) {
    std::string error;
    EXPECT_EQ(read(c.bytes, &error), std::nullopt) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
  // The counterparts that must pass: one level less than the refused nesting, and the same small
  // dictionary with k as its key. They show that the depth and the zero character cause the
  // refusals, not the shape of the documents.
  EXPECT_TRUE(read(nestedArrays(512)));
  EXPECT_EQ(read(smallBinary({"\xD1\x01\x02", "\x61\0k"s, "\x09"})), PropertyList(Dictionary{{"k", true}}));
}

TEST(PropertyListReading, DeepOrCyclicBinaryIsRefusedBeforeLibplistRecursesIntoIt) {
  EXPECT_TRUE(read(chainedArraysBinary(512)));
  // The first depth is one past the limit; the second is deep enough to exhaust a thread's stack
  // if a parser recursed once per level.
  for (const int depth : {513, 300000}) {
    std::string error;
    EXPECT_EQ(read(chainedArraysBinary(depth), &error), std::nullopt) << depth;
    EXPECT_FALSE(error.empty());
  }
  // Here array 0 holds 1, 1 holds 2 and 2 holds 0 again. There are only three objects, so a check
  // on the object count would not notice that the walk has no end.
  EXPECT_EQ(read(chainedArraysBinary(3, /*cycle=*/true)), std::nullopt);
}

TEST(PropertyListReading, HostileXmlIsRefusedBeforeLibplistRecursesIntoIt) {
  std::string unclosed = "<plist version=\"1.0\">";
  for (int i = 0; i < 300000; ++i) {
    unclosed += "<array>";
  }
  std::string hiddenCloses = "<plist version=\"1.0\">";
  for (int i = 0; i < 1000; ++i) {
    // The closing tags are inside comments and close nothing. A scan that counted them would see a
    // depth of one where the parser meets 1000.
    hiddenCloses += "<array><!-- </array> -->";
  }
  std::string quotedCloses = "<plist version=\"1.0\">";
  for (int i = 0; i < 1000; ++i) {
    // The same trick with the closing tag inside an attribute value.
    quotedCloses += "<array x=\"</array>\">";
  }
  for (const std::string &document : {unclosed, hiddenCloses, quotedCloses}) {
    EXPECT_EQ(read(document), std::nullopt) << document.substr(0, 60);
  }
  // Comments are fine where they cannot hide much.
  EXPECT_EQ(read("<?xml version=\"1.0\"?><!-- saved --><plist version=\"1.0\"><!-- a --><true/></plist>"),
            PropertyList(true));
}

TEST(PropertyListReading, SharedBinaryObjectsAreReadUnlessTheyMultiply) {
  // libplist's writer stores equal values once and refers to them.
  const PropertyList repeated = Array(10000, PropertyList(Dictionary{{"name", "same"}, {"level", 1}}));
  const auto bytes = NSPropertyListSerialization::dataWithPropertyList(repeated, NSPropertyListBinaryFormat_v1_0, 0);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(read(*bytes), repeated);
  // Each level an array holding the next one twice: 2^40 nodes copied out.
  EXPECT_EQ(read(doublingArraysBinary(40)), std::nullopt);
}

TEST(PropertyListThreads, SerialiseAndParseOnManyThreadsAtOnce) {
  const PropertyList object = Dictionary{{"slot", Dictionary{{"level", 3}, {"name", "Ada"}}}, {"when", Date{1e8}}};
  const std::string expected = *xml(object);
  std::vector<std::thread> threads;
  // One counter per thread, written by that thread alone and read after the joins, so no lock is
  // needed.
  std::vector<int> good(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const auto bytes = xml(object);
        // A round counts only if the text matches the one made before the threads started and also
        // parses back to the same object. State shared between calls would show up as a total
        // below 200.
        if (bytes == expected && read(*bytes) == object) {
          ++good[t];
        }
      }
    });
  }
  for (auto &thread : threads) {
    thread.join();
  }
  EXPECT_EQ(good, std::vector<int>(8, 200));
}

TEST(Utf8, ValidatesAsThePlatformDecodes) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The cases come in pairs around the limits: F4 8F BF BF is the last code point and F4 90 80 80
  // the one after it. C0 AF and E0 80 AF both spell a slash in more bytes than it needs, and ED A0
  // 80 is U+D800.
  const std::vector<Case> cases = {
      {"", true},
      {"plain", true},
      {"\xc3\xa9", true},
      {"\xf0\x9f\x8e\xae", true},
      {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
      {"\xc3", false},             // cut short
      {"\x80", false},             // stray continuation
      {"\xc0\xaf", false},         // overlong
      {"\xe0\x80\xaf", false},     // overlong
      {"\xed\xa0\x80", false},     // surrogate
      {"\xf4\x90\x80\x80", false}, // above U+10FFFF
      {"\xff", false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(platform::isValidUTF8(c.text), c.valid) << testing::PrintToString(c.text);
  }
}

} // namespace
