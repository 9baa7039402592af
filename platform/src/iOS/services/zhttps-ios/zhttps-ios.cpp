#include "zhttps-ios.h"

#include "ZRequestManager.h"
#include "Zhttps.h"
#include "foundation/log.h"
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

// The platform's whitespaceCharacterSet as it meets such a text: space, tab
// and the no-break space (0xCA in Mac OS Roman). Neither carriage return nor
// line feed is in it.
bool isWhitespace(char c) {
  return c == ' ' || c == '\t' || static_cast<unsigned char>(c) == 0xCA;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isWhitespace(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && isWhitespace(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// Each piece between line feeds that holds a ":" sets one field: the trimmed
// text before the first ":" is the name, the trimmed rest the value. A later
// piece replaces an earlier value of the same name in any letter case.
void setHeaderLines(NSMutableURLRequest &request, std::string_view text) {
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    const std::string_view piece = text.substr(start, end - start);
    start = end + 1;
    const size_t colon = piece.find(':');
    if (colon == std::string_view::npos) {
      continue;
    }
    request.setValue(std::string(trimmed(piece.substr(colon + 1))), std::string(trimmed(piece.substr(0, colon))));
  }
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
    request.setErrorCode(ZRequestErrorHttps, std::nullopt);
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
  try {
    request = ZRequestManager::shared().createRequestWithType(ZRequestTypeHttps);
  } catch (...) {
    return ZRequestStatusNotFound;
  }
  const int requestId = request->mId();
  std::string urlText;
  try {
    urlText = eightBitText(url);
    auto urlRequest = NSMutableURLRequest::requestWithURL(NSURL::URLWithString(urlText));
    setHeaderLines(urlRequest, eightBitText(headers));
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
