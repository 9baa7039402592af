#include "ubiquity.h"

#include "foundation/settings.h"

std::optional<std::string> ubiquityIdentityToken(const NSFileManager & /*manager*/) {
  if (platform::settings::cloudAccount() == "signed-out") {
    return std::nullopt;
  }
  // One account per device here; the store file is what devices share.
  return std::string("game-host.cloud-account");
}
