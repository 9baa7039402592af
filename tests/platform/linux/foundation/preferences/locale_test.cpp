/*
 * Checks how the current locale's identifier is derived from three environment variables. Each
 * case sets or unsets all three, then asks for the locale afresh, so the answer has to follow the
 * environment at every call.
 */
#include "foundation/locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// A null pointer means the variable is unset, while an empty string sets it to nothing; the lookup
// must pass over both.
struct Environment {
  const char *all;
  const char *messages;
  const char *lang;
};

void apply(const Environment &env) {
  const std::pair<const char *, const char *> variables[] = {
      {"LC_ALL", env.all}, {"LC_MESSAGES", env.messages}, {"LANG", env.lang}};
  for (const auto &[name, value] : variables) {
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
}

TEST(CurrentLocale, ComesFromTheFirstVariableSetWithoutCodesetOrModifier) {
  struct Case {
    Environment env;
    const char *identifier;
  };
  const std::vector<Case> cases = {
      {{"de_DE.UTF-8", "fr_FR", "it_IT"}, "de_DE"},
      {{nullptr, "fr_FR.ISO-8859-1", "it_IT"}, "fr_FR"},
      {{"", "", "pt_BR.UTF-8@modifier"}, "pt_BR"},
      {{nullptr, nullptr, "sr_RS@latin"}, "sr_RS"},
      {{nullptr, nullptr, "ja"}, "ja"},
      {{"C", "de_DE", nullptr}, "en_US_POSIX"},
      {{"C.UTF-8", nullptr, nullptr}, "en_US_POSIX"},
      {{nullptr, "POSIX", nullptr}, "en_US_POSIX"},
      {{nullptr, nullptr, ".UTF-8"}, "en_US_POSIX"},
      {{nullptr, nullptr, nullptr}, "en_US_POSIX"},
  };
  // The first variable with text decides, even when it is C: with de_DE behind it the answer is
  // still en_US_POSIX.
  for (const Case &c : cases) {
    apply(c.env);
    EXPECT_EQ(NSLocale::currentLocale().localeIdentifier(), c.identifier)
        << (c.env.all ? c.env.all : "-") << " " << (c.env.messages ? c.env.messages : "-") << " "
        << (c.env.lang ? c.env.lang : "-");
  }
  apply({nullptr, nullptr, nullptr});
}

} // namespace
