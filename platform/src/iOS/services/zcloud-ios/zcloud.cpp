#include "zcloud.h"

#include "ZCloud.h"
#include "ZRequestManager.h"
#include "key_list.h"

#include "cloudkv/key_value_store.h"
#include "cloudkv/ubiquity.h"
#include "dispatch/dispatch.h"
#include "foundation/bundle.h"
#include "foundation/log.h"
#include "foundation/notification_center.h"
#include "foundation/property_list.h"
#include "foundation/utf8.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char *kInitializeFunction = "_Bool zcloud_initialize()";
constexpr const char *kSyncFunction = "int zcloud_create_request_sync_slots(const char *, const char *)_block_invoke";
constexpr const char *kPushFunction =
    "int zcloud_create_request_push_slot(const char *, int, const char *, _Bool)_block_invoke";
constexpr const char *kDeleteFunction = "int zcloud_create_request_delete_file(const char *)_block_invoke";

constexpr const char *kNoStore = "could not get default store";

// A text argument as the service keeps it: a null pointer is the empty text,
// and bytes that are not UTF-8 are no text at all.
using platform::stringWithUTF8String;

// A list argument as a work item keeps it, to be split when the work runs.
std::string copyOfList(const char *list) {
  return list != nullptr ? list : "";
}

void failRequest(ZRequest &request, const char *function, const char *message) {
  ZLog(function, "%s", message);
  request.setErrorCode(ZRequestErrorCloud, std::string(message));
}

// Runs a work item on a queue thread. Nothing it throws may end the process;
// a request whose work broke off fails instead of staying pending for good.
void runWorkItem(const char *function, ZRequest &request, const std::function<void()> &work) {
  try {
    work();
  } catch (const std::exception &e) {
    failRequest(request, function, e.what());
  } catch (...) {
    failRequest(request, function, "the request broke off");
  }
}

// A create function that could not post its work: the request, if it was
// registered, fails at once so that its status does not stay pending.
int abandonRequest(const std::shared_ptr<ZRequest> &request) noexcept {
  if (!request) {
    return 0; // never an id: its status reads -1
  }
  try {
    request->setErrorCode(ZRequestErrorCloud, std::string("could not start the request"));
  } catch (...) {
  }
  return request->mId();
}

void post(dispatch_block_t block) {
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), std::move(block));
}

void syncSlots(ZRequest &request, const std::vector<std::string> &slotKeys,
               const std::vector<std::string> &legacyKeys) {
  NSUbiquitousKeyValueStore *store = NSUbiquitousKeyValueStore::defaultStore();
  if (store == nullptr) {
    failRequest(request, kSyncFunction, kNoStore);
    return;
  }
  // Store reads and serialising run outside the monitor; the pass's changes
  // reach the cache at once, in one short hold of it.
  ZCloud::Pass pass(ZCloud::shared());
  for (const std::string &key : slotKeys) {
    if (key.empty()) {
      continue;
    }
    std::optional<std::string> text = store->stringForKey(key);
    pass.visited();
    if (text) {
      pass.cache(key, std::move(*text));
    } else {
      pass.drop(key);
    }
  }
  for (const std::string &key : legacyKeys) {
    if (key.empty()) {
      continue;
    }
    const std::optional<PropertyList> object = store->objectForKey(key);
    pass.visited();
    if (!object) {
      pass.drop(key);
      continue;
    }
    // Empty only when serialising failed: a document never is.
    std::string text = platform::legacySaveText(*object);
    if (text.empty()) {
      ZLog(kSyncFunction, "error serializing legacy save to xml. ignoring...");
      continue;
    }
    pass.cache(key, std::move(text));
  }
  pass.apply();
  request.decPending();
}

void pushSlot(ZRequest &request, const std::optional<std::string> &key, const std::optional<std::string> &text) {
  NSUbiquitousKeyValueStore *store = NSUbiquitousKeyValueStore::defaultStore();
  if (store == nullptr) {
    failRequest(request, kPushFunction, kNoStore);
    return;
  }
  if (!key || !text) {
    failRequest(request, kPushFunction, "slot key or text is not valid UTF-8");
    return;
  }
  store->setString(*text, *key);
  if (!store->synchronize()) {
    ZLog(kPushFunction, "error syncrhonizing store");
  }
  request.decPending();
}

void deleteSlot(ZRequest &request, const std::optional<std::string> &key) {
  NSUbiquitousKeyValueStore *store = NSUbiquitousKeyValueStore::defaultStore();
  if (store == nullptr) {
    failRequest(request, kDeleteFunction, kNoStore);
    return;
  }
  if (!key) {
    failRequest(request, kDeleteFunction, "slot key is not valid UTF-8");
    return;
  }
  // A pass of its own, so that no pass that read the slot before its removal
  // from the store can cache it again after its removal from the cache.
  ZCloud::Pass pass(ZCloud::shared());
  store->removeObjectForKey(*key);
  if (!store->synchronize()) {
    ZLog(kDeleteFunction, "error syncrhonizing store");
  }
  pass.drop(*key);
  pass.apply();
  request.decPending();
}

} // namespace

bool zcloud_initialize(void) {
  ZCloud *started = nullptr;
  try {
    ZCloud &cloud = ZCloud::shared();
    started = &cloud;
    // The token only tells whether an account is signed in.
    if (!ubiquityIdentityToken(NSFileManager::defaultManager())) {
      ZLog(kInitializeFunction, "could not get iCloud ubiquity token. zcloud could not be initialized.");
      cloud.setAvailable(false);
      return false;
    }

    // Registered before the first synchronisation and never removed, so
    // changes from outside are mirrored even when this start-up fails.
    NSUbiquitousKeyValueStore *store = NSUbiquitousKeyValueStore::defaultStore();
    NSNotificationCenter::defaultCenter().addObserver(
        &cloud, [&cloud](const NSNotification &notification) { cloud.storeDidChange(notification); },
        std::string(NSUbiquitousKeyValueStoreDidChangeExternallyNotification), store);

    if (store == nullptr || !store->synchronize()) {
      ZLog(kInitializeFunction, "error syncrhonizing store");
      cloud.setAvailable(false);
      return false;
    }

    char marker[32];
    std::snprintf(marker, sizeof marker, "%ld", random());
    store->setString("random", marker);
    (void)store->synchronize();

    cloud.setAvailable(true);
    cloud.setLastUpdate(NSDate::distantPast());
    return true;
  } catch (const std::exception &e) {
    ZLog(kInitializeFunction, "%s", e.what());
  } catch (...) {
  }
  // A start-up that broke off failed like any other.
  if (started != nullptr) {
    started->setAvailable(false);
  }
  return false;
}

void zcloud_shutdown(void) {
  try {
    ZCloud::shared().setAvailable(false);
  } catch (...) {
  }
}

bool zcloud_get_status(void) {
  try {
    return ZCloud::shared().available();
  } catch (...) {
    return false;
  }
}

void zcloud_do_signin(void) {}

void zcloud_do_signout(void) {}

const char *zcloud_get_cached_file(const char *key) {
  try {
    if (key == nullptr) {
      return "";
    }
    const auto text = stringWithUTF8String(key);
    return text ? ZCloud::shared().cachedFile(*text) : "";
  } catch (...) {
    return "";
  }
}

double zcloud_get_last_sync(void) {
  try {
    const auto lastUpdate = ZCloud::shared().lastUpdate();
    return lastUpdate ? lastUpdate->timeIntervalSince1970 : 0.0;
  } catch (...) {
    return 0.0;
  }
}

int zcloud_create_request_sync_slots(const char *slot_keys, const char *legacy_keys) {
  std::shared_ptr<ZRequest> request;
  try {
    request = ZRequestManager::shared().createRequestWithType(ZRequestTypeCloudSync);
    post([request, slotKeys = copyOfList(slot_keys), legacyKeys = copyOfList(legacy_keys)] {
      runWorkItem(kSyncFunction, *request,
                  [&] { syncSlots(*request, zcloud::keyList(slotKeys.c_str()), zcloud::keyList(legacyKeys.c_str())); });
    });
    return request->mId();
  } catch (...) {
    return abandonRequest(request);
  }
}

int zcloud_create_request_push_slot(const char *key, int /*unused_int*/, const char *text, bool /*unused_bool*/) {
  std::shared_ptr<ZRequest> request;
  try {
    request = ZRequestManager::shared().createRequestWithType(ZRequestTypeCloudWrite);
    post([request, key = stringWithUTF8String(key), text = stringWithUTF8String(text)] {
      runWorkItem(kPushFunction, *request, [&] { pushSlot(*request, key, text); });
    });
    return request->mId();
  } catch (...) {
    return abandonRequest(request);
  }
}

int zcloud_create_request_delete_file(const char *key) {
  std::shared_ptr<ZRequest> request;
  try {
    request = ZRequestManager::shared().createRequestWithType(ZRequestTypeCloudWrite);
    post([request, key = stringWithUTF8String(key)] {
      runWorkItem(kDeleteFunction, *request, [&] { deleteSlot(*request, key); });
    });
    return request->mId();
  } catch (...) {
    return abandonRequest(request);
  }
}

int zcloud_get_request_status(int request_id) {
  try {
    return ZRequestManager::shared().getRequestStatus(request_id);
  } catch (...) {
    return ZRequestStatusNotFound;
  }
}

void zcloud_delete_request(int request_id) {
  try {
    ZRequestManager::shared().deleteRequest(request_id);
  } catch (...) {
  }
}
