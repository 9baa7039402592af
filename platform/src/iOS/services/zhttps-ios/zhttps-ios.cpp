#include "zhttps-ios.h"

#include "ZRequestManager.h"
#include "Zhttps.h"
#include "foundation/log.h"
#include "header_lines.h"
#include "urlloading/urlloading.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

constexpr const char *emptyText = "";

constexpr const char *createFunction = "int zhttps_create_request_https(const char *, const char *, const char *)";
constexpr const char *completionFunction =
    "int zhttps_create_request_https(const char *, const char *, const char *)_block_invoke";

// The URL and header texts are read as 8-bit text, as the platform's default
// C-string encoding (Mac OS Roman) reads them: one character per byte, never
// decoded as UTF-8. Bytes outside ASCII go on the wire unchanged.
std::string eightBitText(const char *text) {
  return text != nullptr ? std::string(text) : std::string();
}

std::string failureMessage(long code, const std::string &url) {
  const int value = static_cast<int>(code);
  const int length = std::snprintf(nullptr, 0, "code:%i url:%s", value, url.c_str());
  std::string message(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  std::snprintf(message.data(), message.size() + 1, "code:%i url:%s", value, url.c_str());
  return message;
}

void failRequest(ZRequest &request, long code, const std::string &url, const char *function) {
  try {
    const std::string message = failureMessage(code, url);
    request.setErrorCode(ZRequestErrorHttps, message);
    ZLog(function, "HTTPS error: %s", message.c_str());
  } catch (...) {
    try {
      request.setErrorCode(ZRequestErrorHttps, std::nullopt);
    } catch (...) {
    }
  }
}

// The session's completion, on the session's thread. The response and the
// body are filed before the request is done, so a script that reads status 0
// finds both; the service's lock is released before the registry is called.
void complete(const std::shared_ptr<ZRequest> &request, const std::string &url, std::shared_ptr<const NSData> data,
              std::shared_ptr<const NSHTTPURLResponse> response, const std::shared_ptr<const NSURLError> &error) {
  try {
    if (error) {
      failRequest(*request, error->code(), url, completionFunction);
      return;
    }
    Zhttps::shared().storeResponse(request->getKey(), std::move(response), std::move(data));
    request->decPending();
  } catch (...) {
    request->setErrorCode(ZRequestErrorHttps, std::nullopt);
  }
}

} // namespace

extern "C" {

int zhttps_init_service(void) {
  try {
    ZRequestManager::shared();
    Zhttps::shared().replaceTables();
  } catch (...) {
  }
  return 1;
}

int zhttps_create_request_https(const char *, const char *url, const char *headers) {
  std::shared_ptr<ZRequest> request;
  int requestId = ZRequestStatusNotFound;
  try {
    request = ZRequestManager::shared().createRequestWithType(ZRequestTypeHttps);
    requestId = request->mId();
  } catch (...) {
    return requestId;
  }
  std::string urlText;
  try {
    urlText = eightBitText(url);
    auto urlRequest = NSMutableURLRequest::requestWithURL(NSURL::URLWithString(urlText));
    zhttps::setHeaderLines(urlRequest, eightBitText(headers));
    auto completion = [request, urlText](std::shared_ptr<const NSData> data,
                                         std::shared_ptr<const NSHTTPURLResponse> response,
                                         std::shared_ptr<const NSURLError> error) {
      complete(request, urlText, std::move(data), std::move(response), error);
    };
    // The service keeps no reference to the task: a transfer is never
    // cancelled, and it ends even when its request was deleted meanwhile.
    NSURLSession::sharedSession().dataTaskWithRequest(urlRequest, std::move(completion))->resume();
  } catch (...) {
    // Nothing was started, so nothing else will finish the request.
    failRequest(*request, NSURLErrorUnknown, urlText, createFunction);
  }
  return requestId;
}

int zhttps_get_request_status(int requestId) {
  try {
    return ZRequestManager::shared().getRequestStatus(requestId);
  } catch (...) {
    return ZRequestStatusNotFound;
  }
}

void zhttps_delete_request(int requestId) {
  try {
    ZRequestManager::shared().deleteRequest(requestId);
  } catch (...) {
  }
  zhttps_delete_https_response(requestId);
}

void zhttps_delete_https_response(int requestId) {
  try {
    Zhttps::shared().removeResponse(ZRequest::keyForId(requestId));
  } catch (...) {
  }
}

int zhttps_get_https_response_code(int requestId) {
  try {
    return Zhttps::shared().responseCode(ZRequest::keyForId(requestId));
  } catch (...) {
    return -1;
  }
}

const char *zhttps_get_https_response_headers(int requestId) {
  try {
    return Zhttps::shared().responseHeaders(ZRequest::keyForId(requestId)).value_or(emptyText);
  } catch (...) {
    return emptyText;
  }
}

const char *zhttps_get_https_response_data(int requestId, size_t *length) {
  size_t count = 0;
  const char *bytes = emptyText;
  try {
    if (auto body = Zhttps::shared().responseData(ZRequest::keyForId(requestId))) {
      count = body->size();
      bytes = body->data();
    }
  } catch (...) {
  }
  if (length != nullptr) {
    *length = count;
  }
  return bytes;
}

} // extern "C"
