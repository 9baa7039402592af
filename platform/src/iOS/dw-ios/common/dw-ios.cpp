#include "dw-ios.h"

#include "foundation/locale.h"
#include "foundation/log.h"
#include "foundation/property_list.h"
#include "foundation/settings.h"
#include "foundation/user_defaults.h"
#include "foundation/utf8.h"
#include "storekit/store_review.h"
#include "uikit/uikit.h"

#include <sys/utsname.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// The preferences that earlier releases stored, in the order they are read.
constexpr const char *kLegacyPreferenceKeys[] = {"slot_0", "slot_1", "slot_2", "privacy_policy_token", "global_data"};

std::string legacyPreferencesText() {
  NSUserDefaults &defaults = NSUserDefaults::standardUserDefaults();
  PropertyList::Dictionary legacy;
  for (const char *key : kLegacyPreferenceKeys) {
    if (std::optional<PropertyList::Dictionary> stored = defaults.dictionaryForKey(key)) {
      legacy.insert_or_assign(key, std::move(*stored));
    }
  }
  // Empty when serialising fails, which the caller is not told.
  return platform::legacySaveText(PropertyList(std::move(legacy)));
}

} // namespace

size_t dwCopyTextToBuffer(const char *text, char *buffer, size_t capacity) noexcept {
  if (buffer == nullptr || capacity == 0) {
    return 0;
  }
  std::strncpy(buffer, text != nullptr ? text : "", capacity);
  return strnlen(buffer, capacity);
}

void dw_init_ios(void) {
  try {
    UIApplication::sharedApplication().setStatusBarHidden(true);
  } catch (...) {
  }
}

long dw_get_current_locale(char *buffer, size_t capacity) {
  size_t count = 0;
  try {
    const std::string identifier = NSLocale::currentLocale().localeIdentifier();
    // As a UTF-8 C string; an identifier that is not UTF-8 has none, and
    // comes back as empty text.
    count = dwCopyTextToBuffer(platform::isValidUTF8(identifier) ? identifier.c_str() : nullptr, buffer, capacity);
  } catch (...) {
    count = dwCopyTextToBuffer(nullptr, buffer, capacity);
  }
  // The count goes through 32 signed bits on its way out, as it always has.
  return static_cast<long>(static_cast<int32_t>(count));
}

size_t dw_get_device_model(char *buffer, size_t capacity) {
  // Zeroed, so that a failed uname gives empty text rather than garbage.
  struct utsname system {};
  uname(&system);
  return dwCopyTextToBuffer(system.machine, buffer, capacity);
}

size_t dw_get_nsuserdefaults_data(char *buffer, size_t capacity) {
  try {
    const std::string text = legacyPreferencesText();
    return dwCopyTextToBuffer(text.c_str(), buffer, capacity);
  } catch (...) {
    return dwCopyTextToBuffer(nullptr, buffer, capacity);
  }
}

void skw_request_review(void) {
  try {
    if (platform::settings::compareVersions(platform::settings::systemVersion(), "10.3") >= 0) {
      SKStoreReviewController::requestReview();
      return;
    }
    ZLog("void skw_request_review(void)", "SKStoreReviewController not available in this OS version");
  } catch (...) {
  }
}
