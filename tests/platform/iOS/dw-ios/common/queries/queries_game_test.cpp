// The device queries and the rating prompt as a game calls them: through
// ffi.C in the real game-host, with buffers the script makes.
#include "foundation/property_list.h"

#include "support.h"

#include <sys/utsname.h>

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace testsupport;
using Dictionary = PropertyList::Dictionary;

// Writes one "name=count:text" line per call into $TEST_RECORD, then ends.
constexpr const char *kGame = R"lua(
local ffi = require("ffi")
ffi.cdef[[
void dw_init_ios(void);
long dw_get_current_locale(char *buffer, size_t capacity);
size_t dw_get_device_model(char *buffer, size_t capacity);
size_t dw_get_nsuserdefaults_data(char *buffer, size_t capacity);
void skw_request_review(void);
]]
local C = ffi.C
local out = assert(io.open(os.getenv("TEST_RECORD"), "w"))

-- Calls `query` with `capacity` bytes of a buffer of capacity + 4, prefilled
-- with "#", and records the count, the capacity's bytes (zero, newline and
-- tab escaped as \0, \n, \t) and whether the 4 bytes behind the capacity
-- are untouched.
local function record(name, query, capacity)
  local buffer = ffi.new("char[?]", capacity + 4)
  ffi.fill(buffer, capacity + 4, 35)
  local count = query(buffer, capacity)
  local escapes = { ["\0"] = "\\0", ["\n"] = "\\n", ["\t"] = "\\t" }
  local bytes = ffi.string(buffer, capacity):gsub("[%z\n\t]", escapes)
  local guard = ffi.string(buffer + capacity, 4) == "####"
  out:write(("%s=%s:%s:%s\n"):format(name, tostring(tonumber(count)), bytes, tostring(guard)))
end

C.dw_init_ios()
record("locale", C.dw_get_current_locale, 8)
record("locale_short", C.dw_get_current_locale, 3)
record("locale_none", C.dw_get_current_locale, 0)
record("model", C.dw_get_device_model, 64)
record("prefs", C.dw_get_nsuserdefaults_data, 4096)
record("prefs_short", C.dw_get_nsuserdefaults_data, 10)
C.skw_request_review()
out:write("end\n")
out:close()
os.exit(0)
)lua";

// As the game escapes what it records.
std::string escaped(const std::string &bytes) {
  // Must escape the same three bytes as the script's gsub, or the comparisons fail for texts that
  // are correct. A zero byte becomes the two characters \0, so "de" with one zero behind it gives
  // four characters. A backslash is left as it is on both sides.
  std::string text;
  for (const char byte : bytes) {
    switch (byte) {
    case '\0':
      text += "\\0";
      break;
    case '\n':
      text += "\\n";
      break;
    case '\t':
      text += "\\t";
      break;
    default:
      text += byte;
    }
  }
  return text;
}

// The expected texts come from the same serialiser and XML format that the export is compared
// with, so the tests here check which entries are exported and how they are cut, not the XML
// itself. value() throws when no document could be made, which fails the test.
std::string xmlOf(const Dictionary &object) {
  return NSPropertyListSerialization::dataWithPropertyList(object, NSPropertyListXMLFormat_v1_0, 0).value();
}

// The records are keyed by the name in front of the first "=". The closing "end" line has none and
// is kept with an empty text, so its presence shows that the script got through all its calls.
struct GameRun {
  std::map<std::string, std::string> records;
  ProcessResult result;
};

// Runs the host once and returns everything in memory, because the temporary folder is removed
// when this returns. Without preferences no file is written at all, which is a different case from
// a file holding an empty dictionary.
GameRun runGame(const std::string &systemVersion, const std::optional<Dictionary> &preferences) {
  TempDir dir;
  makeLoveArchive(
      dir / "bundle" / "game.love",
      {{"main.lua", kGame}, {"conf.lua", "function love.conf(t) t.window = false t.modules.audio = false end"}});
  if (preferences) {
    writeFile(dir / "data" / "preferences.plist",
              *NSPropertyListSerialization::dataWithPropertyList(*preferences, NSPropertyListXMLFormat_v1_0, 0));
  }
  const auto record = dir / "record.txt";
  // The locale and the system version are fixed through the environment, so the expected texts do
  // not depend on the machine that runs the test.
  Process host({gameHostPath().string()}, {{"GAME_HOST_BUNDLE", (dir / "bundle").string()},
                                           {"GAME_HOST_DATA", (dir / "data").string()},
                                           {"GAME_HOST_SYSTEM_VERSION", systemVersion},
                                           {"LC_ALL", "de_DE.UTF-8"},
                                           {"TEST_RECORD", record.string()}});
  GameRun run;
  run.result = host.wait();
  // Reading line by line works because the script escapes newlines: even a whole XML document
  // takes up one line.
  std::stringstream lines(readFile(record));
  for (std::string line; std::getline(lines, line);) {
    // Only the first "=" separates name and text. Later ones, such as those in the attributes of
    // the XML header, stay in the text.
    const auto equals = line.find('=');
    run.records[line.substr(0, equals)] = equals == std::string::npos ? "" : line.substr(equals + 1);
  }
  return run;
}

TEST(DeviceQueriesInTheHost, ScriptsReadEveryTextThroughTheirOwnBuffers) {
  const Dictionary slot{{"level", 3}};
  // slot_0 holds a text where a dictionary is needed, so the document expected below contains
  // slot_1 alone.
  const GameRun run = runGame("13.0", Dictionary{{"slot_1", slot}, {"slot_0", "not a dictionary"}});
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  ASSERT_TRUE(run.records.contains("end")) << run.result.err;

  // Each record reads count, bytes, guard. Five letters fit into eight bytes, so the count is 5,
  // three zeros fill the rest, and "true" means that nothing was written behind the capacity.
  EXPECT_EQ(run.records.at("locale"), "5:de_DE\\0\\0\\0:true");
  // With three bytes the text is cut and gets no closing zero, so the script has to rely on the
  // count.
  EXPECT_EQ(run.records.at("locale_short"), "3:de_:true");
  // Capacity 0 writes nothing: the middle part is empty and the guard directly at the start of the
  // buffer is untouched.
  EXPECT_EQ(run.records.at("locale_none"), "0::true");

  utsname system{};
  uname(&system);
  const std::string model = system.machine;
  // The count leaves out the zero padding. The machine name must be no longer than the script's 64
  // bytes, as the subtraction is unsigned and would wrap.
  EXPECT_EQ(run.records.at("model"),
            std::to_string(model.size()) + ":" + escaped(model + std::string(64 - model.size(), '\0')) + ":true");

  const std::string document = xmlOf(Dictionary{{"slot_1", slot}});
  // 4096 is the capacity the script uses for "prefs", and the two must be changed together. The
  // document has to fit in it for the padding to be computed.
  EXPECT_EQ(run.records.at("prefs"), std::to_string(document.size()) + ":" +
                                         escaped(document + std::string(4096 - document.size(), '\0')) + ":true");
  // The count is what was copied, 10, and not the full length that would have been needed.
  EXPECT_EQ(run.records.at("prefs_short"), "10:" + escaped(document.substr(0, 10)) + ":true");

  EXPECT_NE(run.result.err.find("SKStoreReviewController: rating prompt requested"), std::string::npos)
      << run.result.err;
  // The message for an unavailable prompt carries this function name, so its absence shows that
  // the other branch was not taken as well.
  EXPECT_EQ(run.result.err.find("skw_request_review"), std::string::npos) << run.result.err;
}

TEST(DeviceQueriesInTheHost, RatingPromptBefore10Point3LogsThatItIsNotAvailable) {
  // 10.2 is just below the first version that has the prompt, and no preferences file is written.
  const GameRun run = runGame("10.2", std::nullopt);
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  ASSERT_TRUE(run.records.contains("end")) << run.result.err;
  // The leading ")" closes the time stamp in front of the message. The stamp differs from run to
  // run, so the search starts after its digits.
  EXPECT_NE(run.result.err.find(
                ") void skw_request_review(void) - SKStoreReviewController not available in this OS version\n"),
            std::string::npos)
      << run.result.err;
  EXPECT_EQ(run.result.err.find("rating prompt requested"), std::string::npos);
  // No preferences: the document of an empty dictionary.
  const std::string empty = xmlOf(Dictionary{});
  // Only the count in front of the first colon is compared here.
  EXPECT_EQ(run.records.at("prefs").substr(0, run.records.at("prefs").find(':')), std::to_string(empty.size()));
}

} // namespace
