/*
 * Checks resource lookup in a bundle folder and the file existence query against real files. The
 * fixture builds a small tree in a temporary folder and names it as the bundle through an
 * environment variable. Lookups go through the main bundle and must give full paths inside that
 * folder, or nothing.
 */
#include "foundation/bundle.h"

#include "support.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace testsupport;

class Bundle : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("GAME_HOST_BUNDLE", dir.path().c_str(), 1);
    writeFile(dir / "b.love", "");
    writeFile(dir / "a.love", "");
    writeFile(dir / "intro.ogv", "");
    writeFile(dir / "intro", "");
    writeFile(dir / "sub" / "c.love", "");
    // This file sits beside the bundle and its name starts with the bundle's own: for a folder x
    // it is x-outside.ogv. A check that merely compared path prefixes as text would take it for a
    // file inside.
    writeFile(dir.path().parent_path() / (dir.path().filename().string() + "-outside.ogv"), "");
  }
  void TearDown() override {
    // It lies outside the temporary folder, so it is removed by name.
    fs::remove(dir.path().parent_path() / (dir.path().filename().string() + "-outside.ogv"));
    unsetenv("GAME_HOST_BUNDLE");
  }
  TempDir dir;
};

TEST_F(Bundle, ListsResourcesOfATypeInTheResourceFolderOnly) {
  const auto paths = NSBundle::mainBundle().pathsForResourcesOfType("love");
  // The order counts too: a comes before b although b was written first, and c in the subfolder is
  // not listed.
  EXPECT_EQ(paths, (std::vector<std::string>{(dir / "a.love").string(), (dir / "b.love").string()}));
  EXPECT_TRUE(NSBundle::mainBundle().pathsForResourcesOfType("zip").empty());
}

TEST_F(Bundle, FindsANamedResourceInsideTheBundleOnly) {
  struct Case {
    std::string name, type;
    std::optional<fs::path> expected;
  };
  const std::string outside = dir.path().filename().string() + "-outside";
  const Case cases[] = {
      {"intro", "ogv", dir / "intro.ogv"},
      {"intro.ogv", "", dir / "intro.ogv"},
      {"intro", "", dir / "intro"},
      {"sub/c", "love", dir / "sub" / "c.love"},
      {"", "ogv", std::nullopt},
      {"missing", "ogv", std::nullopt},
      {"sub", "", std::nullopt}, // a folder is no resource
      {"../" + outside, "ogv", std::nullopt},
      {"sub/../../" + outside, "ogv", std::nullopt},
      {(dir.path().parent_path() / outside).string(), "ogv", std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name + " / " + c.type);
    const auto found = NSBundle::mainBundle().pathForResource(c.name, c.type);
    if (c.expected) {
      ASSERT_TRUE(found);
      EXPECT_EQ(*found, c.expected->string());
    } else {
      // The streamed value is evaluated only when the check fails, that is, when there is a path
      // to dereference.
      EXPECT_FALSE(found) << *found;
    }
  }
}

TEST(FileManager, AnswersWhetherAPathExists) {
  TempDir dir;
  writeFile(dir / "f", "x");
  EXPECT_TRUE(NSFileManager::defaultManager().fileExistsAtPath((dir / "f").string()));
  EXPECT_TRUE(NSFileManager::defaultManager().fileExistsAtPath(dir.path().string()));
  EXPECT_FALSE(NSFileManager::defaultManager().fileExistsAtPath((dir / "g").string()));
  EXPECT_FALSE(NSFileManager::defaultManager().fileExistsAtPath(""));
}

} // namespace
