/*
 * Runs the URL loader against the tests' local server and checks responses, failures, time-outs
 * and the thread that completions run on. Most tests go through fetch(), which starts a task on
 * the shared session, blocks the test's thread and returns what the completion was given. Two
 * tests start tasks themselves, to see whether completions overlap and what a throwing one does.
 * The fixture starts the server before the first transfer, as that also sets the process's trust
 * and proxy variables.
 */
#include "urlloading/urlloading.h"

#include "dispatch/dispatch.h"
#include "https_test_server.h"
#include "support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace {

using testsupport::HttpsTestServer;
using namespace std::chrono_literals;

HttpsTestServer &server() {
  return HttpsTestServer::shared();
}

struct Outcome {
  // A null pointer stands for a part that did not come: a failure carries the error alone, a
  // success leaves the error null.
  std::shared_ptr<const NSData> data;
  std::shared_ptr<const NSHTTPURLResponse> response;
  std::shared_ptr<const NSURLError> error;
  std::thread::id thread;
};

// Runs one task to its end; the test's thread only waits.
Outcome fetch(const NSURLRequest &request) {
  // Shared with the completion, which may still come after the wait below has given up; it then
  // sets a value that nobody reads.
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  NSURLSession::sharedSession()
      .dataTaskWithRequest(request,
                           [promise](auto data, auto response, auto error) {
                             promise->set_value({data, response, error, std::this_thread::get_id()});
                           })
      ->resume();
  if (future.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "no completion";
    // All three pointers are null here, so a test that asserts the part it needs stops there.
    return {};
  }
  return future.get();
}

Outcome fetch(const std::string &url) {
  // Text that is no URL is not caught here; the task itself has to report it, as the table of
  // failures expects for "not a url".
  return fetch(NSURLRequest(NSURL::URLWithString(url)));
}

// Compares names exactly, case included, so the tests also pin the spelling the loader kept.
std::optional<std::string> field(const NSHTTPHeaderFields &fields, const std::string &name) {
  for (const auto &[key, value] : fields) {
    if (key == name) {
      return value;
    }
  }
  return std::nullopt;
}

class UrlLoading : public testing::Test {
protected:
  static void SetUpTestSuite() { server(); } // before the session reads its trust
};

TEST(UrlParsing, TheParserDecidesWhatIsAUrl) {
  auto url = NSURL::URLWithString("HTTPS://127.0.0.1:8443/a%20b?x=1");
  ASSERT_TRUE(url);
  // The text stays as given, while the parts are worked out: the scheme is lower-cased, and the
  // path is decoded and loses its query, so /a%20b?x=1 becomes "/a b".
  EXPECT_EQ(url->absoluteString(), "HTTPS://127.0.0.1:8443/a%20b?x=1");
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->host(), "127.0.0.1");
  EXPECT_EQ(url->path(), "/a b");
  auto file = NSURL::URLWithString("file:///etc/hosts");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->scheme(), "file");
  EXPECT_EQ(file->host(), "");

  // Each fails for its own reason: empty text, no scheme, a port above 65535, a space in the host,
  // and no host at all, which only the file URL above may lack.
  for (const char *text : {"", "relative/path", "https://host:99999/", "http://exa mple.com/", "https://"}) {
    EXPECT_FALSE(NSURL::URLWithString(text)) << text;
  }
}

TEST(UrlRequests, HeaderFieldsAreOneValuePerNameInAnyCase) {
  auto request = NSMutableURLRequest::requestWithURL(nullptr);
  request.setValue("1", "X-First");
  request.setValue("2", "x-second");
  // Replaces the value of "X-First" but keeps the spelling used first, so two fields remain and
  // not three.
  request.setValue("3", "X-FIRST");
  EXPECT_EQ(request.allHTTPHeaderFields(), (NSHTTPHeaderFields{{"X-First", "3"}, {"x-second", "2"}}));
  EXPECT_EQ(request.valueForHTTPHeaderField("x-first"), "3");
  EXPECT_FALSE(request.valueForHTTPHeaderField("X-Third"));
  EXPECT_EQ(request.timeoutInterval(), 60);
}

TEST_F(UrlLoading, AnyHttpStatusIsAResponseWithItsFieldsAndBody) {
  auto outcome = fetch(server().url("/answer?status=404&body=missing&header=X-One:1&header=x-two:2"));
  ASSERT_TRUE(outcome.response);
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.response->statusCode(), 404);
  // Compares the whole set, so an unexpected field fails as well. The 7 is the length of
  // "missing".
  EXPECT_EQ(outcome.response->allHeaderFields(),
            (NSHTTPHeaderFields{{"X-One", "1"}, {"x-two", "2"}, {"Content-Length", "7"}}));
  ASSERT_TRUE(outcome.data);
  EXPECT_EQ(*outcome.data, "missing");
}

TEST_F(UrlLoading, BodiesComeWholeAndDecoded) {
  auto nul = fetch(server().url("/nul"));
  ASSERT_TRUE(nul.data);
  // The length is passed because the text holds NUL bytes, at which a plain literal would end: 1 +
  // 4 + 2 + 4 + 1 = 12.
  EXPECT_EQ(*nul.data, std::string("\0head\0\0tail\0", 12));

  auto gzip = fetch(server().url("/gzip"));
  ASSERT_TRUE(gzip.data);
  std::string expected;
  for (int i = 0; i < 64; ++i) {
    expected += "decoded ";
  }
  EXPECT_EQ(*gzip.data, expected);

  auto plain = fetch(server().plainUrl("/id/7"));
  ASSERT_TRUE(plain.data);
  EXPECT_EQ(*plain.data, "body-7");
}

TEST_F(UrlLoading, RepeatedResponseFieldsAreJoined) {
  auto outcome = fetch(server().url("/repeat"));
  ASSERT_TRUE(outcome.response);
  EXPECT_EQ(field(outcome.response->allHeaderFields(), "X-Dup"), "a, b");
}

TEST_F(UrlLoading, RedirectsAreFollowedToTheLastResponse) {
  // %26 is an encoded &, which keeps the header part inside the value of "to"; a bare & would make
  // it a parameter of /redirect.
  const std::string target = server().plainUrl("/answer?status=201%26header=X-Final:yes");
  auto outcome = fetch(server().url("/redirect?to=" + target));
  ASSERT_TRUE(outcome.response);
  EXPECT_EQ(outcome.response->statusCode(), 201);
  EXPECT_EQ(field(outcome.response->allHeaderFields(), "X-Final"), "yes");
  // Location belongs to the redirect's own response, so its absence shows that the fields of the
  // two were not mixed.
  EXPECT_FALSE(field(outcome.response->allHeaderFields(), "Location"));
}

TEST_F(UrlLoading, NoFieldBreaksALineOnTheWire) {
  auto request = NSMutableURLRequest::requestWithURL(NSURL::URLWithString(server().url("/headers")));
  // Carriage returns and line feeds are dropped on sending and the rest closes up: this value goes
  // out as "aX-Injected: 1", and the name below as "X-Name".
  request.setValue("a\r\nX-Injected: 1", "X-Value");
  request.setValue("b", "X-Na\rme");
  // Nothing is left of this name without its line breaks, so the whole field is left out. An empty
  // value, as below, is still sent.
  request.setValue("dropped", "\r\n");
  request.setValue("", "X-Empty");
  EXPECT_EQ(request.valueForHTTPHeaderField("X-Value"), "a\r\nX-Injected: 1"); // the request keeps what it was given

  auto outcome = fetch(request);
  ASSERT_TRUE(outcome.data);
  const std::string &received = *outcome.data;
  EXPECT_NE(received.find("X-Value:aX-Injected: 1\n"), std::string::npos) << received;
  EXPECT_NE(received.find("X-Name:b\n"), std::string::npos) << received;
  EXPECT_NE(received.find("X-Empty:\n"), std::string::npos) << received;
  EXPECT_EQ(received.find("dropped"), std::string::npos) << received;
  // The text may stand within the line of X-Value but must not begin a line, where it would be a
  // field of its own.
  EXPECT_EQ(received.find("\nX-Injected"), std::string::npos) << received;
}

TEST_F(UrlLoading, FailuresCarryThePlatformsCodes) {
  const struct {
    std::string url;
    long code;
  } cases[] = {
      {server().refusedUrl(), NSURLErrorCannotConnectToHost},
      {server().untrustedUrl("/id/1"), NSURLErrorServerCertificateUntrusted},
      {"https://localhost:" + std::to_string(server().port()) + "/id/1", NSURLErrorServerCertificateUntrusted},
      {"https://" + server().plainUrl("/").substr(7), NSURLErrorSecureConnectionFailed},
      {"https://no-such-host.invalid/", NSURLErrorCannotFindHost},
      {server().url("/loop"), NSURLErrorHTTPTooManyRedirects},
      {server().url("/close"), NSURLErrorNetworkConnectionLost},
      {server().plainUrl("/http09"), NSURLErrorBadServerResponse},
      {"file:///etc/hosts", NSURLErrorUnsupportedURL},
      {"ftp://127.0.0.1/", NSURLErrorUnsupportedURL},
      {server().url("/redirect?to=file:///etc/hosts"), NSURLErrorUnsupportedURL},
      {"not a url", NSURLErrorUnsupportedURL},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.url);
    auto outcome = fetch(c.url);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain(), NSURLErrorDomain);
    EXPECT_EQ(outcome.error->code(), c.code);
    EXPECT_FALSE(outcome.error->localizedDescription().empty());
    // Holds for the redirect cases too: the responses met on the way are not handed over with the
    // error.
    EXPECT_FALSE(outcome.data);
    EXPECT_FALSE(outcome.response);
  }
}

TEST_F(UrlLoading, TheIdleTimeOutRestartsWhenDataArrives) {
  auto silent = NSMutableURLRequest::requestWithURL(NSURL::URLWithString(server().url("/delay?ms=5000")));
  // Far below the 5 seconds the server stays silent.
  silent.setTimeoutInterval(0.3);
  auto timedOut = fetch(silent);
  ASSERT_TRUE(timedOut.error);
  EXPECT_EQ(timedOut.error->code(), NSURLErrorTimedOut);

  // Six bytes 150 ms apart take longer than the time-out, but never idle for it.
  auto dripping = NSMutableURLRequest::requestWithURL(NSURL::URLWithString(server().url("/drip?chunks=6&ms=150")));
  // The whole body takes about 6 x 150 = 900 ms, past the 500 ms limit, while each gap stays well
  // under it.
  dripping.setTimeoutInterval(0.5);
  auto outcome = fetch(dripping);
  EXPECT_FALSE(outcome.error) << outcome.error->code();
  ASSERT_TRUE(outcome.data);
  EXPECT_EQ(*outcome.data, "dddddd");
}

TEST_F(UrlLoading, CompletionsRunOneAtATimeOnTheSessionThread) {
  constexpr int count = 40;
  // The completions take these by reference, so the test has to wait for all of them before it
  // returns.
  std::atomic<int> inside{0}, overlaps{0}, done{0}, onMain{0};
  std::mutex threadsLock;
  std::set<std::thread::id> threads;
  for (int i = 0; i < count; ++i) {
    NSURLSession::sharedSession()
        .dataTaskWithRequest(NSURLRequest(NSURL::URLWithString(server().url("/id/" + std::to_string(i)))),
                             [&](auto, auto, auto) {
                               // fetch_add gives the value before the addition; anything but 0
                               // means another completion is still inside.
                               if (inside.fetch_add(1) != 0) {
                                 ++overlaps;
                               }
                               onMain += platform::isMainThread() ? 1 : 0;
                               {
                                 std::lock_guard hold(threadsLock);
                                 threads.insert(std::this_thread::get_id());
                               }
                               // Stretches each completion, so that two running side by side would
                               // very likely meet.
                               std::this_thread::sleep_for(1ms);
                               inside.fetch_sub(1);
                               // Comes last: once the count reaches 40, no completion touches the
                               // test's variables any more.
                               ++done;
                             })
        ->resume();
  }
  ASSERT_TRUE(testsupport::waitUntil([&] { return done == count; }));
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(onMain, 0);
  std::lock_guard hold(threadsLock);
  EXPECT_EQ(threads.size(), 1u);
}

TEST_F(UrlLoading, ACompletionMayStartATaskAndAThrowingOneStopsNothing) {
  auto second = std::make_shared<std::promise<std::string>>();
  auto future = second->get_future();
  NSURLSession::sharedSession()
      .dataTaskWithRequest(NSURLRequest(NSURL::URLWithString(server().url("/id/1"))),
                           [second](auto, auto, auto) {
                             // Started from inside a completion, on the session's own thread, so
                             // the session must accept new work while it is delivering.
                             NSURLSession::sharedSession()
                                 .dataTaskWithRequest(
                                     NSURLRequest(NSURL::URLWithString(server().url("/id/2"))),
                                     [second](auto data, auto, auto) { second->set_value(data ? *data : ""); })
                                 ->resume();
                             // Thrown after the second task was started. "body-2" can arrive only
                             // if the session survives the exception, and the fetch of "body-3"
                             // shows that it still takes new tasks afterwards.
                             throw std::runtime_error("a faulty handler");
                           })
      ->resume();
  ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(future.get(), "body-2");
  auto after = fetch(server().url("/id/3"));
  ASSERT_TRUE(after.data);
  EXPECT_EQ(*after.data, "body-3");
}

} // namespace
