// The device queries and the rating prompt, called as the scripts call them.
#include "dw-ios.h"

#include "foundation/log_testing.h"
#include "foundation/property_list.h"
#include "foundation/user_defaults_testing.h"
#include "storekit/store_review_testing.h"
#include "uikit/uikit.h"

#include "support.h"

#include <sys/utsname.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <vector>

namespace {

using Dictionary = PropertyList::Dictionary;

// Calls the text queries and the rating prompt directly, in the test's own process, and compares
// their results byte for byte. Text functions go through call(), which hands them a marked buffer
// with guard bytes behind it and returns the count with the buffer's contents, or through whole(),
// which cuts the contents to the count. Inputs are set through environment variables and a
// preferences file. These outlast a single call, so the tests set them before each use and clear
// the variables afterwards. This header is the fixed start of each exported document.
constexpr const char *kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                "<plist version=\"1.0\">\n";
// The marker is neither zero nor an ASCII character, so zero padding and plain text can both be
// told from bytes that were never written.
constexpr unsigned char kGuard = 0xA5;
constexpr size_t kGuardBytes = 8;

// A buffer of `capacity` bytes prefilled with a marker, with guard bytes
// behind it.
struct GuardedBuffer {
  // The whole buffer gets the marker, not only the guard. A function that leaves out the zero
  // padding would therefore show marker bytes in contents() instead of the expected zeros.
  explicit GuardedBuffer(size_t capacity) : capacity(capacity), bytes(capacity + kGuardBytes, kGuard) {}
  char *data() { return reinterpret_cast<char *>(bytes.data()); }
  // Built from the capacity and not from a closing zero, so zeros inside the buffer and texts
  // without a terminator are kept.
  std::string contents() const { return std::string(bytes.begin(), bytes.begin() + capacity); }
  bool guardIntact() const {
    for (size_t i = capacity; i < bytes.size(); ++i) {
      if (bytes[i] != kGuard) {
        return false;
      }
    }
    return true;
  }

  size_t capacity;
  std::vector<unsigned char> bytes;
};

// Runs one text function over a buffer of `capacity` and returns what the
// buffer holds, after checking that nothing beyond it was written.
template <typename Function> std::pair<size_t, std::string> call(Function function, size_t capacity) {
  GuardedBuffer buffer(capacity);
  // The function gets the capacity without the guard bytes, so a write of even one byte too many
  // lands in the guard.
  const auto count = function(buffer.data(), capacity);
  EXPECT_TRUE(buffer.guardIntact()) << "written beyond the capacity of " << capacity;
  // The locale query returns long and the others size_t. The cast gives the callers one type to
  // compare, and a negative count would become a huge number and fail.
  return {static_cast<size_t>(count), buffer.contents()};
}

std::string whole(size_t (*function)(char *, size_t)) {
  // 65536 bytes must be more than any text tested here, because a longer one would be cut without
  // notice and not come back whole.
  const auto [count, contents] = call(function, 1 << 16);
  return contents.substr(0, count);
}

TEST(CallerBuffer, CopiesAsStrncpyAndCountsAsStrnlen) {
  // Capacities count bytes, not characters. Four bytes therefore hold "h", the two bytes of "é"
  // and one "l", and two bytes end in the middle of "é", which is accepted as it is.
  const std::string text = "h\xc3\xa9llo"; // six bytes, "é" at 1 and 2
  struct Case {
    const char *name;
    const char *source;
    size_t capacity;
    size_t count;
    std::string contents;
  };
  const std::vector<Case> cases = {
      {"above the length", text.c_str(), 9, 6, text + std::string(3, '\0')},
      {"equal to the length", text.c_str(), 6, 6, text},
      {"below the length", text.c_str(), 4, 4, "h\xc3\xa9l"},
      {"cut inside a character", text.c_str(), 2, 2, "h\xc3"},
      {"capacity 0", text.c_str(), 0, 0, ""},
      {"no source text", nullptr, 4, 0, std::string(4, '\0')},
      {"empty source text", "", 3, 0, std::string(3, '\0')},
  };
  for (const Case &c : cases) {
    const auto [count, contents] =
        call([&](char *buffer, size_t capacity) { return dwCopyTextToBuffer(c.source, buffer, capacity); }, c.capacity);
    EXPECT_EQ(count, c.count) << c.name;
    EXPECT_EQ(contents, c.contents) << c.name;
  }
  // A null buffer gives 0 whatever the capacity says, and nothing is written. It stands outside
  // the table because call() always supplies a buffer.
  EXPECT_EQ(dwCopyTextToBuffer(text.c_str(), nullptr, 16), 0u);
}

TEST(DeviceQueries, LocaleComesWithItsCountSignExtended) {
  struct Case {
    const char *environment;
    size_t capacity;
    size_t count;
    std::string contents;
  };
  const std::vector<Case> cases = {
      {"de_DE.UTF-8", 8, 5, std::string("de_DE\0\0\0", 8)},
      {"de_DE.UTF-8", 3, 3, "de_"},
      {"\xff\xfe_DE.UTF-8", 4, 0, std::string(4, '\0')}, // not UTF-8: no C string to copy
  };
  for (const Case &c : cases) {
    // Set again before each call, replacing the value of the case before.
    setenv("LC_ALL", c.environment, 1);
    const auto [count, contents] = call(dw_get_current_locale, c.capacity);
    EXPECT_EQ(count, c.count) << testing::PrintToString(c.environment);
    EXPECT_EQ(contents, c.contents) << testing::PrintToString(c.environment);
  }
  // Checked at compile time, since call() casts the count to size_t and would hide a change of the
  // return type.
  static_assert(std::is_same_v<decltype(dw_get_current_locale(nullptr, 0)), long>);
  // The variable belongs to the whole process, so later tests would otherwise run with the last,
  // invalid locale.
  unsetenv("LC_ALL");
}

TEST(DeviceQueries, ModelIsTheMachineOfUname) {
  utsname system{};
  ASSERT_EQ(uname(&system), 0);
  EXPECT_EQ(whole(dw_get_device_model), system.machine);
  // One byte of room gets the first character and no closing zero.
  const auto [count, contents] = call(dw_get_device_model, 1);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(contents, std::string(system.machine, 1));
}

TEST(DeviceQueries, InitHidesTheStatusBar) {
  // The application object is shared, so the bar is made visible first. Otherwise a state left
  // from earlier could satisfy the check without any work by dw_init_ios.
  UIApplication::sharedApplication().setStatusBarHidden(false);
  dw_init_ios();
  EXPECT_TRUE(UIApplication::sharedApplication().statusBarHidden());
}

// Gives each test its own data folder through GAME_HOST_DATA. A test first calls store() or
// storeNothing(), which change the preferences file and have it reloaded, and then reads the
// export as raw text or through exported().
class LegacyPreferences : public testing::Test {
protected:
  void SetUp() override { setenv("GAME_HOST_DATA", data_.path().c_str(), 1); }
  void TearDown() override { unsetenv("GAME_HOST_DATA"); }

  void store(const Dictionary &preferences) {
    testsupport::writeFile(data_ / "preferences.plist", *NSPropertyListSerialization::dataWithPropertyList(
                                                            preferences, NSPropertyListBinaryFormat_v1_0, 0));
    // The reload has to follow the write, so that the next query works on the new file and not on
    // values read before it.
    platform::user_defaults_testing::reload();
  }
  void storeNothing() {
    // Removing a file that does not exist is no error here, so this also works at the start of a
    // test, when nothing was stored yet.
    std::filesystem::remove(data_ / "preferences.plist");
    platform::user_defaults_testing::reload();
  }
  // The export, read back as a property list.
  Dictionary exported() {
    const std::optional<PropertyList> object =
        NSPropertyListSerialization::propertyListWithData(whole(dw_get_nsuserdefaults_data));
    // An ASSERT cannot be used in a function that returns a value. The failure is recorded here
    // and an empty dictionary returned, so the caller goes on without reading an absent object.
    EXPECT_TRUE(object && object->is<Dictionary>());
    return object && object->is<Dictionary>() ? *object->get<Dictionary>() : Dictionary{};
  }

  testsupport::TempDir data_;
};

TEST_F(LegacyPreferences, NoPreferencesGiveTheDocumentOfAnEmptyDictionary) {
  storeNothing();
  const std::string empty = std::string(kHeader) + "<dict/>\n</plist>\n";
  EXPECT_EQ(whole(dw_get_nsuserdefaults_data), empty);
  // Keys that hold no dictionary are the same as none.
  store({{"slot_0", "text"}, {"slot_1", 3}, {"global_data", PropertyList::Array{}}});
  EXPECT_EQ(whole(dw_get_nsuserdefaults_data), empty);
}

TEST_F(LegacyPreferences, OnlyGlobalDataGivesOneEntryInTheSerialisersForm) {
  // "unrelated" holds a dictionary too but must not appear in the output: the key decides as well
  // as the type of the value.
  store({{"global_data", Dictionary{{"volume", 0.5}, {"Lang", "de"}}}, {"unrelated", Dictionary{{"a", 1}}}});
  // The text is compared whole, including tabs and the order of the keys. "Lang" comes before
  // "volume" although it was given second.
  EXPECT_EQ(whole(dw_get_nsuserdefaults_data), std::string(kHeader) + "<dict>\n"
                                                                      "\t<key>global_data</key>\n"
                                                                      "\t<dict>\n"
                                                                      "\t\t<key>Lang</key>\n"
                                                                      "\t\t<string>de</string>\n"
                                                                      "\t\t<key>volume</key>\n"
                                                                      "\t\t<real>0.5</real>\n"
                                                                      "\t</dict>\n"
                                                                      "</dict>\n"
                                                                      "</plist>\n");
}

TEST_F(LegacyPreferences, KeysHoldingNoDictionaryAreLeftOutAndNestedOnesComeWhole) {
  // Covers the kinds of value that are easily lost on the way: dictionaries three levels deep, an
  // array, a date and binary data. The length 5 is given because the data ends in a zero byte that
  // a plain C string would drop.
  const Dictionary nested{
      {"progress", Dictionary{{"world", Dictionary{{"level", 12}, {"stars", PropertyList::Array{3, 2, 3}}}}}},
      {"saved", PropertyList::Date{6e8}},
      {"thumbnail", PropertyList::Data{std::string("\x89PNG\0", 5)}},
  };
  store({
      {"slot_0", "a text"},
      {"slot_1", 42},
      {"slot_2", nested},
      {"privacy_policy_token", Dictionary{{"accepted", true}}},
      {"other", Dictionary{{"not", "legacy"}}},
  });
  // Two of the five keys remain: slot_0 and slot_1 hold a text and a number, and "other" holds a
  // dictionary under a key that is not exported.
  EXPECT_EQ(exported(), (Dictionary{{"slot_2", nested}, {"privacy_policy_token", Dictionary{{"accepted", true}}}}));
}

TEST_F(LegacyPreferences, ABufferShorterThanTheTextGetsItsStart) {
  store({{"slot_0", Dictionary{{"level", 1}}}});
  const std::string text = whole(dw_get_nsuserdefaults_data);
  // The text must be longer than the 40 bytes asked for below, or the test would not cut anything.
  ASSERT_GT(text.size(), 40u);
  const auto [count, contents] = call(dw_get_nsuserdefaults_data, 40);
  EXPECT_EQ(count, 40u);
  // The short buffer must hold the start of the same document, with no byte given up for a closing
  // zero.
  EXPECT_EQ(contents, text.substr(0, 40));
}

TEST(RatingPrompt, AsksFromVersion10Point3AndLogsBelowIt) {
  struct Case {
    const char *version;
    bool available;
  };
  // The parts of a version must be compared as numbers. As text, "10.10" would sort before "10.3"
  // and "9.3.5" after it, and both cases would come out wrong.
  const std::vector<Case> cases = {{"13.0", true}, {"10.3", true}, {"10.10", true}, {"10.2", false}, {"9.3.5", false}};
  // The whole message: the ZLog prefix, then the fixed function text and message.
  const std::regex notAvailable(R"(\([0-9]+\.[0-9]{6}\) void skw_request_review\(void\) - )"
                                "SKStoreReviewController not available in this OS version");
  for (const Case &c : cases) {
    setenv("GAME_HOST_SYSTEM_VERSION", c.version, 1);
    // A new capture for each case, so that its lines hold only what this one call logged.
    platform::log_testing::Capture log;
    // The count of requests goes on through the whole process, so only its change is checked: one
    // more when the prompt is available, none when it is not.
    const int asked = platform::storekit_testing::reviewRequests();
    skw_request_review();
    EXPECT_EQ(platform::storekit_testing::reviewRequests(), asked + (c.available ? 1 : 0)) << c.version;
    // Available: only the platform's own record of the request, nothing of the host's.
    const std::vector<std::string> lines = log.lines();
    // Exactly one line in both cases, which also rules out a call that logs the request and the
    // refusal together. It must hold before lines[0] is read.
    ASSERT_EQ(lines.size(), 1u) << c.version;
    if (c.available) {
      EXPECT_TRUE(lines[0].starts_with("SKStoreReviewController: rating prompt requested")) << lines[0];
    } else {
      // regex_match has to cover the whole line, so any text before or after the expected message
      // fails. Only the digits of the time stamp may vary.
      EXPECT_TRUE(std::regex_match(lines[0], notAvailable)) << lines[0];
    }
  }
  unsetenv("GAME_HOST_SYSTEM_VERSION");
}

} // namespace
