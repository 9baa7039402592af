// The application bundle and the file manager.
#pragma once

#include <optional>
#include <string>
#include <vector>

class NSBundle {
public:
  // The bundle of the running program; its folder is the settings'
  // bundlePath, which is also the resource folder.
  static NSBundle &mainBundle();

  std::string resourcePath() const;

  // Paths of the resource folder's files whose extension is `type`; files
  // of `subpath` when it is given. Sorted by name.
  std::vector<std::string> pathsForResourcesOfType(const std::string &type,
                                                   const std::optional<std::string> &subpath = std::nullopt) const;

  // The path of the resource `name` with extension `type` (no extension when
  // `type` is empty), or none when no such regular file exists in the
  // resource folder (an absolute name or a ".." step names none).
  std::optional<std::string> pathForResource(const std::string &name, const std::string &type) const;
};

class NSFileManager {
public:
  static NSFileManager &defaultManager();

  bool fileExistsAtPath(const std::string &path) const;
};
