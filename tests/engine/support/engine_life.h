// Test support for the engine stand-in: temporary game folders and .love
// archives, and one engine life driven the way the host's SDL_main drives
// it (new state, standard libraries, preload of "love", `arg`, require
// "love" with _exe = true, require "love.boot", call of the boot function).
#pragma once

#include <lua.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace engine_test {

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::filesystem::path &path() const { return path_; }
  std::filesystem::path operator/(const std::string &name) const { return path_ / name; }

private:
  std::filesystem::path path_;
};

// Relative path -> contents.
using Files = std::map<std::string, std::string>;

// Writes the files under `root`, making folders as needed.
void writeFiles(const std::filesystem::path &root, const Files &files);

// Writes a zip archive (entries stored, not compressed) holding the files.
void writeZip(const std::filesystem::path &archive, const Files &files);

std::string readFile(const std::filesystem::path &path);

// What the boot function returned.
struct LifeResult {
  int type = LUA_TNONE; // LUA_TNONE when it returned nothing
  double number = 0;
  std::string text;
  bool raised = false; // the boot function raised an error (it never should)
  std::string error;   // the error, when a step raised one

  bool isNumber(double value) const { return type == LUA_TNUMBER && number == value; }
};

// The host's `arg` table: index -> text.
using Args = std::map<int, std::string>;

// Runs one engine life. `beforeBoot` runs after "love" and "love.boot" were
// required and before the boot function is called (register test functions
// there). The state is closed before this returns.
LifeResult runLife(const Args &arg, const std::function<void(lua_State *)> &beforeBoot = {});

// arg as the host builds it for a game at `source` (optionally fused).
Args hostArgs(const std::string &source, bool fused = false);

} // namespace engine_test
