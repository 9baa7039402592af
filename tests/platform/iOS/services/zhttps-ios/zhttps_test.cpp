// The HTTPS service's exported functions, called as the scripts call them (on
// this test's main thread) against the real HTTPS test server.
#include "zhttps-ios.h"

#include "ZRequestManager.h"
#include "foundation/log_testing.h"
#include "https_test_server.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using testsupport::HttpsTestServer;
using namespace std::chrono_literals;

HttpsTestServer &server() {
  return HttpsTestServer::shared();
}

// Polls as a script does, until the request is no longer running.
int finalStatus(int id) {
  // Starting from pending means that a wait that runs out returns pending, which no caller expects
  // as a final status.
  int status = ZRequestStatusPending;
  // The lambda keeps the value it tests, so the status returned is the very one that ended the
  // wait and not a second read.
  testsupport::waitUntil([&] { return (status = zhttps_get_request_status(id)) != ZRequestStatusPending; }, 60s);
  return status;
}

// The odd starting length exposes a service that does not write the cell. Building the string from
// pointer and length keeps zero bytes inside the body, where a plain C string would stop.
std::string body(int id) {
  size_t length = 12345;
  const char *bytes = zhttps_get_https_response_data(id, &length);
  return std::string(bytes, length);
}

// A wrong status is reported with the url but does not stop the test, and the id comes back either
// way. The caller has to delete it.
int fetch(const std::string &url, const char *headers = "") {
  const int id = zhttps_create_request_https("", url.c_str(), headers);
  EXPECT_EQ(finalStatus(id), ZRequestStatusDone) << url;
  return id;
}

class Https : public testing::Test {
protected:
  // Runs once for the suite, not before each test, because another init would drop stored
  // responses. The tests share one set of tables, so each deals only with its own ids.
  static void SetUpTestSuite() {
    server();
    zhttps_init_service();
  }
};

TEST_F(Https, AnErrorStatusIsAnAnswerWithItsHeaderLinesAndBody) {
  const int id = fetch(server().url("/answer?status=404&body=missing&header=X-One:1"));
  EXPECT_EQ(zhttps_get_https_response_code(id), 404);
  // The whole text is compared, so the order, the missing space after the colon and the newline
  // after the last line all count. The length 7 is that of the word missing.
  EXPECT_STREQ(zhttps_get_https_response_headers(id), "X-One:1\nContent-Length:7\n");
  EXPECT_EQ(body(id), "missing");

  // One deletion removes both the request's record and its stored response, so all four getters
  // fall back to their answers for an unknown id.
  zhttps_delete_request(id);
  EXPECT_EQ(zhttps_get_request_status(id), ZRequestStatusNotFound);
  EXPECT_EQ(zhttps_get_https_response_code(id), -1);
  EXPECT_STREQ(zhttps_get_https_response_headers(id), "");
  EXPECT_EQ(body(id), "") << "the length cell is written even when nothing is stored";
}

TEST_F(Https, BodiesComeBackWholeWithTheirLength) {
  // The second body has 12 bytes: 1 zero, 4 letters, 2 zeros, 4 letters, 1 zero. The count is
  // passed to std::string because the text would otherwise end at its first byte.
  const struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {"/answer?status=200", ""},
      {"/nul", std::string("\0head\0\0tail\0", 12)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    const int id = fetch(server().url(c.path));
    EXPECT_EQ(body(id), c.expected);
    EXPECT_EQ(zhttps_get_https_response_code(id), 200);
    zhttps_delete_request(id);
  }
  // No request has the id -5, so this shows the answer for an id that was never handed out: a
  // readable empty text, never a null pointer.
  size_t length = 1;
  zhttps_get_https_response_data(-5, nullptr); // a null cell is not written
  EXPECT_STREQ(zhttps_get_https_response_data(-5, &length), "");
  EXPECT_EQ(length, 0u);
}

// The "x-" fields that reached the server, as "name:value" in arrival order.
std::vector<std::string> receivedTestFields(const char *headers) {
  const int id = fetch(server().url("/headers"), headers);
  const std::string received = body(id);
  zhttps_delete_request(id);
  std::vector<std::string> fields;
  size_t start = 0;
  // Each pass takes the text up to the next newline; anything after the last newline is ignored.
  for (size_t end; (end = received.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = received.substr(start, end - start);
    std::string name = line.substr(0, line.find(':'));
    // Only the copy used for the comparison is lowered. The line itself is kept as received, so
    // the cases also check the spelling of the name.
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    // Lines with an empty name are kept as well, so a nameless field that got through would appear
    // as an extra entry and fail the case.
    if (name.rfind("x-", 0) == 0 || name.empty()) {
      fields.push_back(line);
    }
  }
  return fields;
}

TEST_F(Https, HeaderLinesAsTheServerReceivesThem) {
  // Lines are split at newlines only, and each at its first colon, so X-Colons keeps a:b: c as its
  // value. Lines with no colon or no name are dropped. For names that differ only in case, the
  // later value wins under the first spelling: x-same and X-SAME arrive as x-same:second. A lone
  // carriage return does not start a new field, so X-Evil stays part of the value of X-Split.
  const struct {
    const char *text;
    std::vector<std::string> received;
  } cases[] = {
      // Each value but the last keeps its carriage return, which never goes on the wire.
      {"X-A: 1\r\nX-B: 2\r\nX-C: 3", {"X-A:1", "X-B:2", "X-C:3"}},
      {"X-Colons: a:b: c", {"X-Colons:a:b: c"}},
      {" \tX-Trim \t:\t v a l \t ", {"X-Trim:v a l"}},
      {"X-Nbsp:\xcav\xca", {"X-Nbsp:v"}}, // 0xCA: the no-break space of the 8-bit encoding
      {"X-Empty:", {"X-Empty:"}},
      {"no colon\n\n:\n: nameless\nX-Kept: yes\n", {"X-Kept:yes"}},
      {"", {}},
      {nullptr, {}},
      {"x-same: first\nX-SAME: second", {"x-same:second"}},
      {"X-Split: a\rX-Evil: b", {"X-Split:aX-Evil: b"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
    EXPECT_EQ(receivedTestFields(c.text), c.received);
  }
}

TEST_F(Https, TransportFailuresFailTheRequestAndLogOneLine) {
  testsupport::TempDir folder;
  // The file really exists, so the file cases cannot fail merely because there was nothing to
  // read.
  const auto secret = folder / "secret.txt";
  testsupport::writeFile(secret, "must not be read");
  const std::string fileUrl = "file://" + secret.string();
  const struct {
    std::string url;
    int code;
  } cases[] = {
      {server().refusedUrl(), -1004},
      {server().untrustedUrl("/id/1"), -1202},
      {fileUrl, -1002},
      {server().url("/redirect?to=" + fileUrl), -1002},
      {"not a url", -1002},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.url);
    // Each case gets its own capture, which is what lets the check below ask for exactly one line.
    platform::log_testing::Capture log;
    const int id = zhttps_create_request_https("", c.url.c_str(), "X-A: 1");
    EXPECT_EQ(finalStatus(id), ZRequestErrorHttps);
    EXPECT_EQ(zhttps_get_https_response_code(id), -1);
    EXPECT_STREQ(zhttps_get_https_response_headers(id), "");
    EXPECT_EQ(body(id), "");
    // The url in the line is the one the caller asked for. In the redirect case that is the
    // server's address with its query, not the file address it leads to.
    const std::string expected = "int zhttps_create_request_https(const char *, const char *, const char *)"
                                 "_block_invoke - HTTPS error: code:" +
                                 std::to_string(c.code) + " url:" + c.url;
    // The request fails first and logs after, so the line may come a moment later.
    EXPECT_TRUE(testsupport::waitUntil([&] { return !log.matching("HTTPS error").empty(); }, 10s));
    const auto lines = log.matching("HTTPS error");
    // Stops the test on a wrong count, since the next check reads lines[0].
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(expected), std::string::npos) << lines[0];
    zhttps_delete_request(id);
  }
  // Null for all three texts still yields an id, and the request fails through its status like any
  // other.
  const int nullUrl = zhttps_create_request_https(nullptr, nullptr, nullptr);
  EXPECT_EQ(finalStatus(nullUrl), ZRequestErrorHttps);
}

// Status and response live in different places: the request's record survives the second init and
// still reads done, while its code and body are gone.
TEST_F(Https, ASecondInitDropsWhatWasStored) {
  const int id = fetch(server().url("/id/1"));
  ASSERT_EQ(zhttps_get_https_response_code(id), 200);
  EXPECT_EQ(zhttps_init_service(), 1);
  EXPECT_EQ(zhttps_get_request_status(id), ZRequestStatusDone);
  EXPECT_EQ(zhttps_get_https_response_code(id), -1);
  EXPECT_EQ(body(id), "");
  zhttps_delete_request(id);
}

TEST_F(Https, ARequestDeletedWhileRunningStillFilesItsLateResponse) {
  const int id = zhttps_create_request_https("", server().url("/delay?ms=500").c_str(), "");
  // The request must still be running here. Had it already finished, the deletion would take its
  // response along and the wait below could never succeed.
  ASSERT_EQ(zhttps_get_request_status(id), ZRequestStatusPending);
  zhttps_delete_request(id);
  EXPECT_EQ(zhttps_get_request_status(id), ZRequestStatusNotFound);

  // The code turns to 200 although the status stays not found, so the response is filed by id
  // without asking whether the request is still registered.
  ASSERT_TRUE(testsupport::waitUntil([&] { return zhttps_get_https_response_code(id) == 200; }));
  EXPECT_EQ(body(id), "late");
  EXPECT_EQ(zhttps_get_request_status(id), ZRequestStatusNotFound);
  zhttps_delete_request(id); // no longer registered, but its entries go
  EXPECT_EQ(zhttps_get_https_response_code(id), -1);
  EXPECT_EQ(body(id), "");
}

TEST_F(Https, DeleteWorksOnAnyServicesRequests) {
  // The shared pointer keeps the record alive after the deletion, so its id can still be read in
  // the last check.
  auto other = ZRequestManager::shared().createRequestWithType(ZRequestTypeCloudWrite);
  ASSERT_EQ(zhttps_get_request_status(other->mId()), ZRequestStatusPending);
  zhttps_delete_request(other->mId());
  EXPECT_EQ(zhttps_get_request_status(other->mId()), ZRequestStatusNotFound);
}

// The main thread reads and deletes finished requests while the session
// thread is still delivering the others' completions.
TEST_F(Https, FiveHundredRequestsInFlightEachGetTheirOwnBody) {
  constexpr int count = 500;
  std::map<int, int> requests; // id to its number
  for (int i = 0; i < count; ++i) {
    requests[zhttps_create_request_https("", server().url("/id/" + std::to_string(i)).c_str(), "")] = i;
  }
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!requests.empty() && std::chrono::steady_clock::now() < deadline) {
    for (auto entry = requests.begin(); entry != requests.end();) {
      // The pair is copied out of the map, so id and number do not depend on the entry that is
      // erased at the end of the pass.
      const auto [id, number] = *entry;
      const int status = zhttps_get_request_status(id);
      if (status == ZRequestStatusPending) {
        ++entry;
        continue;
      }
      EXPECT_EQ(status, ZRequestStatusDone) << number;
      EXPECT_EQ(zhttps_get_https_response_code(id), 200) << number;
      EXPECT_EQ(body(id), "body-" + std::to_string(number));
      // The headers are copied before the request is deleted. The newline in the search text
      // matters: without it, X-Id:1 would also be found in X-Id:10.
      const std::string headers = zhttps_get_https_response_headers(id);
      EXPECT_NE(headers.find("X-Id:" + std::to_string(number) + "\n"), std::string::npos) << headers;
      zhttps_delete_request(id);
      // erase returns the next entry, which keeps the walk valid; a pending request is stepped
      // over and looked at again in the next round.
      entry = requests.erase(entry);
    }
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(requests.empty()) << requests.size() << " requests never finished";
}

} // namespace
