/*
 * Files each request's shared record under its decimal key, answers status from it and changes
 * records in bulk. The creator keeps its own pointer and finishes the record through it, without
 * going through the table. Deleting therefore drops only the table's reference, and a late
 * completion still has a valid record to write to.
 */
#include "ZRequestManager.h"

#include "dispatch/dispatch.h"
#include "registry_lock.h"

ZRequestManager &ZRequestManager::shared() {
  static dispatch_once_t pred;
  static ZRequestManager *_shared = nullptr;
  dispatch_once(&pred, [] { _shared = new ZRequestManager; });
  return *_shared;
}

std::shared_ptr<ZRequest> ZRequestManager::createRequestWithType(int type) {
  // Held from drawing the id until the record is filed; the record's own locking nests inside,
  // which the re-entrant mutex allows.
  Hold hold(registryLock());
  auto request = std::make_shared<ZRequest>(type);
  requests[request->getKey()] = request;
  return request;
}

int ZRequestManager::getRequestStatus(int requestId) const {
  Hold hold(registryLock());
  const auto entry = requests.find(ZRequest::keyForId(requestId));
  if (entry == requests.end()) {
    return ZRequestStatusNotFound;
  }
  const ZRequest &request = *entry->second;
  const int pending = request.mPending();
  // The count is tested before the code: pending 1 with code 9201 still answers 1, and only
  // pending 0 lets 9201 through.
  if (pending > 0) {
    return ZRequestStatusPending;
  }
  // decPending stops at 0, so a negative count comes from a value set directly.
  if (pending != 0) {
    return ZRequestStatusNotFound;
  }
  if (const int code = request.mErrorCode(); code != 0) {
    return code;
  }
  return ZRequestStatusDone;
}

void ZRequestManager::deleteRequest(int requestId) {
  const std::string key = ZRequest::keyForId(requestId);
  // Declared before the hold because locals are destroyed in reverse order.
  std::shared_ptr<ZRequest> dropped; // freed after the lock is released
  Hold hold(registryLock());
  if (auto entry = requests.find(key); entry != requests.end()) {
    dropped = std::move(entry->second);
    requests.erase(entry);
  }
}

// Both callables run under the lock and must not add or remove table entries, which could
// invalidate the loop's iterator.
template <typename Match, typename Change> void ZRequestManager::markWhere(Match match, Change change) {
  Hold hold(registryLock());
  for (auto &[key, request] : requests) {
    if (match(*request)) {
      change(*request);
    }
  }
}

void ZRequestManager::markRequestsDoneByType(int type) {
  // A request that failed earlier keeps its code, so its status remains that code.
  markWhere([type](const ZRequest &r) { return r.mType() == type; }, [](ZRequest &r) { r.setDone(); });
}

void ZRequestManager::markRequestsErrorByType(int type, int code, const std::optional<std::string> &msg) {
  // Finished requests match too: one that answered 0 answers `code` afterwards.
  markWhere([type](const ZRequest &r) { return r.mType() == type; },
            [&](ZRequest &r) { r.setErrorCode(code, msg); });
}

void ZRequestManager::markPendingRequestsErrorByType(int type, int code, const std::optional<std::string> &msg) {
  markWhere([type](const ZRequest &r) { return r.mType() == type && r.mPending() > 0; },
            [&](ZRequest &r) { r.setErrorCode(code, msg); });
}

void ZRequestManager::markRequestsDoneByExtra(const std::optional<std::string> &extra) {
  // Two empty optionals compare equal, so without this return every record lacking an extra text
  // would match.
  if (!extra) {
    return;
  }
  markWhere([&](const ZRequest &r) { return r.mExtraMsg() == extra; }, [](ZRequest &r) { r.setDone(); });
}

void ZRequestManager::markRequestsErrorByExtra(const std::optional<std::string> &extra, int code,
                                               const std::optional<std::string> &msg) {
  if (!extra) {
    return;
  }
  markWhere([&](const ZRequest &r) { return r.mExtraMsg() == extra; },
            [&](ZRequest &r) { r.setErrorCode(code, msg); });
}

std::shared_ptr<void> ZRequestManager::delegate() const { return delegate_; }
void ZRequestManager::setDelegate(std::shared_ptr<void> delegate) { delegate_ = std::move(delegate); }
