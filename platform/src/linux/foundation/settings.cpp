/*
 * Answers each setting from the process environment at the moment of the call. Lookups go through
 * env, which supplies a default, and the paths build on one another: the cloud store lies under
 * the data path unless it has its own variable. Version comparison is separate and works on the
 * dotted parts as numbers.
 */
#include "settings.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace platform::settings {
namespace {

// A variable set to an empty text counts as unset, so the fallback covers both cases.
std::string env(const char *name, const std::string &fallback = {}) {
  const char *value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

std::string executableFolder() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) {
    return ".";
  }
  // readlink writes no terminating NUL, so the text is built from the returned length.
  std::string text(path, static_cast<size_t>(length));
  const auto slash = text.rfind('/');
  // /opt/game/host gives /opt/game, while /host gives / and not an empty text.
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : text.substr(0, slash));
}

std::vector<long> versionParts(const std::string &text) {
  std::vector<long> parts;
  std::stringstream stream(text);
  std::string piece;
  while (std::getline(stream, piece, '.')) {
    parts.push_back(std::strtol(piece.c_str(), nullptr, 10));
  }
  return parts;
}

} // namespace

std::string bundlePath() { return env("GAME_HOST_BUNDLE", executableFolder()); }

std::string dataPath() {
  if (auto data = env("GAME_HOST_DATA"); !data.empty()) {
    return data;
  }
  if (auto xdg = env("XDG_DATA_HOME"); !xdg.empty()) {
    return xdg + "/game-host";
  }
  return env("HOME", ".") + "/.local/share/game-host";
}

std::string cloudStorePath() { return env("GAME_HOST_CLOUD_STORE", dataPath() + "/cloud-kvstore.sqlite3"); }
std::string cloudAccount() { return env("GAME_HOST_CLOUD_ACCOUNT", "signed-in"); }
std::string player() { return env("GAME_HOST_PLAYER", "signed-in"); }
std::string systemVersion() { return env("GAME_HOST_SYSTEM_VERSION", "13.0"); }
std::string caFile() { return env("GAME_HOST_CA_FILE"); }

int compareVersions(const std::string &a, const std::string &b) {
  auto left = versionParts(a);
  auto right = versionParts(b);
  const size_t count = left.size() > right.size() ? left.size() : right.size();
  // Padding with zeros makes 13 equal to 13.0, and 13.0.1 greater than 13.
  left.resize(count, 0);
  right.resize(count, 0);
  for (size_t i = 0; i < count; ++i) {
    if (left[i] != right[i]) {
      return left[i] < right[i] ? -1 : 1;
    }
  }
  return 0;
}

} // namespace platform::settings
