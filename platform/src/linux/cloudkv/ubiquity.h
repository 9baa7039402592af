// The file manager's ubiquity identity token: the identity of the cloud
// account that the device is signed in to (GAME_HOST_CLOUD_ACCOUNT).
#pragma once

#include "foundation/bundle.h"

#include <optional>
#include <string>

// An opaque token: equal tokens name the same account. None when no account
// is signed in. Read from the settings at each call.
std::optional<std::string> ubiquityIdentityToken(const NSFileManager &manager);
