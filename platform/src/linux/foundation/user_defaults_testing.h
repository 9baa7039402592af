// Test control of the standard user preferences.
#pragma once

namespace platform::user_defaults_testing {

// Reads <data>/preferences.plist again, from the settings as they are now,
// as a fresh start of the process would (a missing or unreadable file is
// logged again).
void reload();

} // namespace platform::user_defaults_testing
