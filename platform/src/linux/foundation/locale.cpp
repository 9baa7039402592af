/*
 * Derives the locale identifier from the process environment.
 */
#include "locale.h"

#include <cstdlib>

NSLocale NSLocale::currentLocale() {
  std::string name;
  for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char *value = std::getenv(variable); value != nullptr && *value != '\0') {
      name = value;
      break;
    }
  }
  // Without either mark the whole name is kept; "C.UTF-8" becomes "C" and so ends as en_US_POSIX.
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") {
    return NSLocale("en_US_POSIX");
  }
  return NSLocale(std::move(name));
}
