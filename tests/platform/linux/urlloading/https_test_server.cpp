/*
 * Starts the Python server as a child process on first use and builds addresses for its four
 * ports. The script's first line of output must be the word "ready" and the ports in the order
 * trusted, untrusted, plain, refused; anything else ends in an exception. The environment is
 * changed only after that line has been read.
 */
#include "https_test_server.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace testsupport {

HttpsTestServer &HttpsTestServer::shared() {
  static HttpsTestServer server; // stopped, and its keys removed, when the process exits
  return server;
}

HttpsTestServer::HttpsTestServer() {
  process_ = std::make_unique<Process>(
      std::vector<std::string>{"/usr/bin/env", "python3", HTTPS_SERVER_SCRIPT, folder_.path().string()});
  std::string line;
  const bool ready = waitUntil([&] {
    const std::string out = process_->out();
    const auto end = out.find('\n');
    // No full line yet: go on waiting while the process runs, but stop at once if it has ended.
    // `line` then stays empty and the parsing below fails.
    if (end == std::string::npos) {
      return !process_->running();
    }
    line = out.substr(0, end);
    return true;
  });
  std::istringstream words(line);
  std::string word;
  if (!ready || !(words >> word >> trusted_ >> untrusted_ >> plain_ >> refused_) || word != "ready") {
    throw std::runtime_error("the HTTPS test server did not start: " + process_->err());
  }
  setenv("GAME_HOST_CA_FILE", caFile().c_str(), 1);
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  setenv("no_proxy", "127.0.0.1,localhost", 1);
}

std::string HttpsTestServer::url(const std::string &path) const {
  return "https://127.0.0.1:" + std::to_string(trusted_) + path;
}
std::string HttpsTestServer::untrustedUrl(const std::string &path) const {
  return "https://127.0.0.1:" + std::to_string(untrusted_) + path;
}
std::string HttpsTestServer::plainUrl(const std::string &path) const {
  return "http://127.0.0.1:" + std::to_string(plain_) + path;
}
std::string HttpsTestServer::refusedUrl() const {
  return "https://127.0.0.1:" + std::to_string(refused_) + "/";
}

} // namespace testsupport
