// The tests' HTTPS server (https_server.py): real TLS on 127.0.0.1 with
// certificates made for this run.
#pragma once

#include "support.h"

#include <memory>
#include <string>

namespace testsupport {

class HttpsTestServer {
public:
  // The server of this test process, started on first use. Starting it also
  // makes this process trust its authority (GAME_HOST_CA_FILE) and reach
  // 127.0.0.1 without a proxy, so call it before the first transfer.
  static HttpsTestServer &shared();

  // https://127.0.0.1:<port><path>, with a certificate the authority signed.
  std::string url(const std::string &path) const;
  // The same paths behind a self-signed certificate.
  std::string untrustedUrl(const std::string &path) const;
  // The same paths over plain HTTP.
  std::string plainUrl(const std::string &path) const;
  // https:// to a port that refuses connections.
  std::string refusedUrl() const;
  // The port of url(), and the authority that signed its certificate.
  int port() const { return trusted_; }
  fs::path caFile() const { return folder_.path() / "ca.pem"; }

private:
  HttpsTestServer();

  TempDir folder_;
  std::unique_ptr<Process> process_;
  int trusted_ = 0, untrusted_ = 0, plain_ = 0, refused_ = 0;
};

} // namespace testsupport
