// The current locale (NSLocale).
#pragma once

#include <string>

class NSLocale {
public:
  // The locale of the environment, read at each call: the first of LC_ALL,
  // LC_MESSAGES and LANG that is set and not empty, without its codeset or
  // modifier ("de_DE.UTF-8" and "de_DE@euro" are "de_DE"). "C", "POSIX", or
  // none of them set, is "en_US_POSIX". Any thread.
  static NSLocale currentLocale();

  const std::string &localeIdentifier() const { return identifier_; }

private:
  explicit NSLocale(std::string identifier) : identifier_(std::move(identifier)) {}

  std::string identifier_;
};
