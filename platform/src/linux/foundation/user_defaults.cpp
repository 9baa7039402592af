/*
 * Serves preferences from an immutable dictionary snapshot, loaded when the shared object is
 * built. A lookup copies the shared pointer to the current snapshot under the lock and searches it
 * after the lock is released. A test reload publishes a new snapshot by replacing that pointer,
 * and the old one lives on until its last reader is done.
 */
#include "user_defaults.h"

#include "user_defaults_testing.h"

#include "dispatch/dispatch.h"
#include "foundation/log.h"
#include "foundation/settings.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

namespace {

using Dictionary = PropertyList::Dictionary;

// Never returns null: each failure gives an empty dictionary, so lookups need no null check.
std::shared_ptr<const Dictionary> readPreferences() {
  const std::string path = platform::settings::dataPath() + "/preferences.plist";
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    NSLog("NSUserDefaults: no preferences at %s, starting with none", path.c_str());
    return std::make_shared<const Dictionary>();
  }
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::string error = "the file could not be read";
  std::optional<PropertyList> root;
  if (!file.bad()) {
    root = NSPropertyListSerialization::propertyListWithData(bytes, 0, nullptr, &error);
  }
  // A root of another kind, such as an array, is cleared here so that it takes the same path as a
  // parse failure.
  if (root && !root->is<Dictionary>()) {
    root.reset();
    error = "it does not hold a dictionary";
  }
  if (!root) {
    NSLog("NSUserDefaults: ignoring the preferences at %s: %s", path.c_str(), error.c_str());
    return std::make_shared<const Dictionary>();
  }
  return std::make_shared<const Dictionary>(std::move(*root->get<Dictionary>()));
}

} // namespace

struct NSUserDefaults::State {
  mutable std::mutex lock; // guards preferences (the pointer, not what it points to)
  std::shared_ptr<const Dictionary> preferences = readPreferences();

  std::shared_ptr<const Dictionary> current() const {
    std::lock_guard hold(lock);
    return preferences;
  }
};

struct UserDefaultsAccess {
  static NSUserDefaults::State &state(NSUserDefaults &defaults) { return *defaults.state_; }
};

NSUserDefaults::NSUserDefaults() : state_(std::make_shared<State>()) {}

NSUserDefaults &NSUserDefaults::standardUserDefaults() {
  static dispatch_once_t once;
  static NSUserDefaults *shared = nullptr;
  // Concurrent first callers wait for the one construction. The object is never deleted, so
  // references to it stay valid during exit.
  dispatch_once(&once, [] { shared = new NSUserDefaults(); });
  return *shared;
}

std::optional<PropertyList::Dictionary> NSUserDefaults::dictionaryForKey(const std::string &key) const {
  // Holding the snapshot keeps the found entry valid even if a reload replaces the pointer
  // meanwhile.
  const std::shared_ptr<const Dictionary> preferences = state_->current();
  const auto found = preferences->find(key);
  if (found == preferences->end()) {
    return std::nullopt;
  }
  if (const Dictionary *dictionary = found->second.get<Dictionary>()) {
    return *dictionary;
  }
  return std::nullopt;
}

namespace platform::user_defaults_testing {

void reload() {
  NSUserDefaults::State &state = UserDefaultsAccess::state(NSUserDefaults::standardUserDefaults());
  // The file is read before the lock is taken, so lookups do not wait for it.
  std::shared_ptr<const Dictionary> fresh = readPreferences();
  std::lock_guard hold(state.lock);
  state.preferences = std::move(fresh);
}

} // namespace platform::user_defaults_testing
