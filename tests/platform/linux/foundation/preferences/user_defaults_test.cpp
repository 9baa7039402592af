/*
 * Checks reading of the preferences file into the shared defaults object. The fixture points the
 * data folder at a temporary one, a test writes preferences.plist there, and a reload makes the
 * defaults read it again. The object outlives each test, so what it holds is whatever was loaded
 * last, and a test must load before it asks.
 */
#include "foundation/log_testing.h"
#include "foundation/property_list.h"
#include "foundation/user_defaults.h"
#include "foundation/user_defaults_testing.h"

#include "support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Dictionary = PropertyList::Dictionary;
using testsupport::TempDir;

class UserDefaults : public testing::Test {
protected:
  void SetUp() override {
    // This has to come before the first use of the defaults, since that use already reads from the
    // folder.
    setenv("GAME_HOST_DATA", data_.path().c_str(), 1);
    defaults(); // made (and read) on first use; each test then reloads
  }
  void TearDown() override { unsetenv("GAME_HOST_DATA"); }

  // The serialised result is dereferenced unchecked, so the root must be something the writer
  // accepts.
  void writePreferences(const PropertyList &root, NSPropertyListFormat format) {
    testsupport::writeFile(data_ / "preferences.plist",
                           *NSPropertyListSerialization::dataWithPropertyList(root, format, 0));
  }
  void load() { platform::user_defaults_testing::reload(); }
  NSUserDefaults &defaults() { return NSUserDefaults::standardUserDefaults(); }

  TempDir data_;
};

TEST_F(UserDefaults, ReadsXmlAndBinaryPreferencesAndAnswersOnlyDictionaries) {
  const Dictionary slot{{"level", 4}, {"inventory", PropertyList::Array{"sword", "map"}}};
  const Dictionary root{{"slot_0", slot}, {"name", "Ada"}, {"volume", 0.5}};
  for (const NSPropertyListFormat format : {NSPropertyListXMLFormat_v1_0, NSPropertyListBinaryFormat_v1_0}) {
    writePreferences(root, format);
    load();
    EXPECT_EQ(defaults().dictionaryForKey("slot_0"), slot) << format;
    // A key that holds text or a number gives the same answer as a key that is absent.
    EXPECT_EQ(defaults().dictionaryForKey("name"), std::nullopt) << format;
    EXPECT_EQ(defaults().dictionaryForKey("volume"), std::nullopt) << format;
    EXPECT_EQ(defaults().dictionaryForKey("absent"), std::nullopt) << format;
  }
}

TEST_F(UserDefaults, MissingOrUnreadableFileIsAnEmptySetLoggedOnce) {
  struct Case {
    const char *name;
    std::optional<std::string> contents; // none: no file
    const char *logged;
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt, "no preferences at"},
      {"garbage", "not a property list", "ignoring the preferences at"},
      {"root not a dictionary",
       *NSPropertyListSerialization::dataWithPropertyList(PropertyList::Array{Dictionary{}},
                                                          NSPropertyListXMLFormat_v1_0, 0),
       "does not hold a dictionary"},
  };
  for (const Case &c : cases) {
    // Clears the file left by the case before; removing one that is not there is no error.
    std::filesystem::remove(data_ / "preferences.plist");
    if (c.contents) {
      testsupport::writeFile(data_ / "preferences.plist", *c.contents);
    }
    // The capture starts before the load so that it catches the line logged there. The three
    // lookups that follow must add none, which leaves exactly one.
    platform::log_testing::Capture log;
    load();
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(defaults().dictionaryForKey("slot_0"), std::nullopt) << c.name;
    }
    const auto lines = log.matching("NSUserDefaults");
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_NE(lines[0].find(c.logged), std::string::npos) << c.name << ": " << lines[0];
  }
}

TEST_F(UserDefaults, ReadersOnManyThreadsSeeWholePreferences) {
  const Dictionary slot{{"level", 9}};
  writePreferences(Dictionary{{"slot_1", slot}}, NSPropertyListXMLFormat_v1_0);
  load();
  std::vector<std::thread> readers;
  std::vector<int> seen(4, 0);
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // An empty answer compares unequal to the slot, so one lookup that hit a half-replaced set
        // would leave the count below 500. Each thread writes its own element, so the counters
        // need no lock.
        seen[t] += defaults().dictionaryForKey("slot_1") == slot ? 1 : 0;
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    // The file does not change, so the old and the new set are equal and readers must find the
    // slot at any moment.
    load(); // replaces the whole set while they read
  }
  for (auto &reader : readers) {
    reader.join();
  }
  EXPECT_EQ(seen, std::vector<int>(4, 500));
}

} // namespace
