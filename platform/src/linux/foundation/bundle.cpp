/*
 * Turns resource names into paths under the settings' bundle folder and answers file checks. The
 * lookups ask for that folder anew at each call, and file system errors land in an error_code, so
 * a missing folder or file gives an empty list, none or false.
 */
#include "bundle.h"

#include "settings.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// A resource name names a file of the bundle: an absolute name or a ".."
// step would reach outside it.
bool isInsideBundle(const fs::path &relative) {
  if (relative.is_absolute()) {
    return false;
  }
  // Whole components are compared: "a..b/c" passes, while "a/../b" is refused even though it would
  // stay inside.
  for (const auto &step : relative) {
    if (step == "..") {
      return false;
    }
  }
  return true;
}

} // namespace

NSBundle &NSBundle::mainBundle() {
  static NSBundle bundle;
  return bundle;
}

std::string NSBundle::resourcePath() const { return platform::settings::bundlePath(); }

std::vector<std::string> NSBundle::pathsForResourcesOfType(const std::string &type,
                                                           const std::optional<std::string> &subpath) const {
  fs::path folder = resourcePath();
  if (subpath && !subpath->empty()) {
    folder /= *subpath;
  }
  std::vector<std::string> paths;
  std::error_code error;
  // A folder that cannot be opened yields no paths; an error midway ends the loop with those found
  // so far.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const auto &path = it->path();
    // Only the last extension counts: "a.b.json" matches "json" but not "b.json".
    if (path.has_extension() && path.extension().string() == "." + type) {
      paths.push_back(path.string());
    }
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::optional<std::string> NSBundle::pathForResource(const std::string &name, const std::string &type) const {
  const fs::path relative = type.empty() ? name : name + "." + type;
  // Must precede the join below, since joining an absolute path discards the folder.
  if (name.empty() || !isInsideBundle(relative)) {
    return std::nullopt;
  }
  const fs::path path = fs::path(resourcePath()) / relative;
  std::error_code error;
  if (!fs::is_regular_file(path, error)) {
    return std::nullopt;
  }
  return path.string();
}

NSFileManager &NSFileManager::defaultManager() {
  static NSFileManager manager;
  return manager;
}

bool NSFileManager::fileExistsAtPath(const std::string &path) const {
  std::error_code error;
  return !path.empty() && fs::exists(path, error);
}
