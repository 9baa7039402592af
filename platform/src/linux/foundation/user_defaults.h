// The standard user preferences (NSUserDefaults).
//
// The device's preferences are the dictionary stored in the property list
// <data>/preferences.plist (XML or binary; see settings.h for <data>), read
// once, on first use. A missing file, or one that is not a property list
// holding a dictionary, is an empty set of preferences; that is logged once.
// The preferences are only read here, never written.
//
// Every call may be made from any thread.
#pragma once

#include "foundation/property_list.h"

#include <memory>
#include <optional>
#include <string>

class NSUserDefaults {
public:
  static NSUserDefaults &standardUserDefaults();

  // The dictionary under `key`; none when there is none or it is of another
  // kind.
  std::optional<PropertyList::Dictionary> dictionaryForKey(const std::string &key) const;

  struct State;

private:
  NSUserDefaults();
  friend struct UserDefaultsAccess;

  std::shared_ptr<State> state_;
};
