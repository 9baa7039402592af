/*
 * Holds one request's state, with each access made under the registry lock. A record starts
 * pending under a fresh id; success and failure both bring the count to 0, and the error code then
 * tells them apart. Each accessor locks for itself, so a caller whose reads must agree holds the
 * lock around them, as ZRequestManager::getRequestStatus does.
 */
#include "ZRequest.h"

#include "registry_lock.h"

#include <cstdio>

std::recursive_mutex &registryLock() {
  static auto *lock = new std::recursive_mutex;
  return *lock;
}

namespace {

int _lastId = 0; // guarded by the registry lock

} // namespace

int ZRequest::nextId() {
  Hold hold(registryLock());
  return ++_lastId;
}

std::string ZRequest::keyForId(int requestId) {
  // The longest 32-bit value, "-2147483648", takes 11 characters and a NUL, so 16 bytes suffice.
  char key[16];
  std::snprintf(key, sizeof key, "%i", requestId);
  return key;
}

ZRequest::ZRequest(int type) : _mId(nextId()), _mType(type), _mPending(1) {}

std::string ZRequest::getKey() const { return keyForId(mId()); }

void ZRequest::setErrorCode(int code, std::optional<std::string> msg) {
  // One hold covers all three writes; otherwise a status read could meet pending 0 with code 0 and
  // report success.
  Hold hold(registryLock());
  _mPending = 0;
  _mErrorCode = code;
  _mErrorMsg = std::move(msg);
}

void ZRequest::setDone() {
  Hold hold(registryLock());
  _mPending = 0;
}

void ZRequest::setPending(int n) {
  Hold hold(registryLock());
  _mPending = n;
}

void ZRequest::incPending() {
  Hold hold(registryLock());
  _mPending = _mPending + 1;
}

void ZRequest::decPending() {
  Hold hold(registryLock());
  _mPending = _mPending - 1;
  // A step after setDone or setErrorCode would take 0 to -1, which getRequestStatus reports as not
  // found.
  if (_mPending < 0) {
    _mPending = 0;
  }
}

int ZRequest::mId() const {
  Hold hold(registryLock());
  return _mId;
}
void ZRequest::setMId(int value) {
  Hold hold(registryLock());
  _mId = value;
}
int ZRequest::mType() const {
  Hold hold(registryLock());
  return _mType;
}
void ZRequest::setMType(int value) {
  Hold hold(registryLock());
  _mType = value;
}
int ZRequest::mPending() const {
  Hold hold(registryLock());
  return _mPending;
}
void ZRequest::setMPending(int value) {
  Hold hold(registryLock());
  _mPending = value;
}
int ZRequest::mErrorCode() const {
  Hold hold(registryLock());
  return _mErrorCode;
}
void ZRequest::setMErrorCode(int value) {
  Hold hold(registryLock());
  _mErrorCode = value;
}
std::optional<std::string> ZRequest::mErrorMsg() const {
  Hold hold(registryLock());
  return _mErrorMsg;
}
void ZRequest::setMErrorMsg(std::optional<std::string> value) {
  Hold hold(registryLock());
  _mErrorMsg = std::move(value);
}
std::optional<std::string> ZRequest::mExtraMsg() const {
  Hold hold(registryLock());
  return _mExtraMsg;
}
void ZRequest::setMExtraMsg(std::optional<std::string> value) {
  Hold hold(registryLock());
  _mExtraMsg = std::move(value);
}

