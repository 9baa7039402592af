// bench_https_server FOLDER: the benchmarks' HTTPS server on 127.0.0.1.
//
// Makes a certificate authority and a certificate for IP 127.0.0.1 in FOLDER
// (with the openssl tool; FOLDER/ca.pem is the authority to trust), then
// listens and prints "ready PORT". Ends with the process that started it.
//
// HTTP/1.1 with keep-alive, one thread per connection, so that the server is
// never what a client's figure measures. Paths (GET):
//   /id/N                  "body-N"
//   /bytes/N               N bytes
//   /bytes/N?over=MS       N bytes in 16 pieces spread over MS milliseconds,
//                          as a slow network brings them
//   /connections   how many connections it has accepted, this one included
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The openssl tool is started with the server's own environment.
extern char **environ;

namespace {

// Runs the openssl tool in `folder`; false when it fails.
bool openssl(const std::string &folder, std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  std::vector<char *> argv;
  for (auto &arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Changes the directory of the child only, so that plain names such as ca.key and server.ext are
  // found in `folder`.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // The tests run from left to right, so nothing is waited for when the spawn has failed.
  return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool makeCertificates(const std::string &folder) {
  // With -nodes the keys are written unencrypted, so neither the tool nor
  // SSL_CTX_use_PrivateKey_file asks for a passphrase.
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  auto with = [&ec](std::vector<std::string> args) {
    // The options go after the subcommand: "req -x509 ..." becomes "req -newkey ec ... -x509 ...".
    args.insert(args.begin() + 1, ec.begin(), ec.end());
    return args;
  };
  FILE *ext = std::fopen((folder + "/server.ext").c_str(), "w");
  if (ext == nullptr) {
    return false;
  }
  std::fputs("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n", ext);
  std::fclose(ext);
  // Each step uses files of the ones before: the authority, then the server's key and request,
  // then the signature over that request. The first failure stops the chain.
  return openssl(folder, with({"req", "-x509", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                               "/CN=game-host benchmark authority", "-addext", "basicConstraints=critical,CA:TRUE",
                               "-addext", "keyUsage=critical,keyCertSign,cRLSign"})) &&
         openssl(folder, with({"req", "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"})) &&
         openssl(folder, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                          "-out", "server.pem", "-days", "2", "-extfile", "server.ext"});
}

// The bytes of every /bytes/N body, sent in pieces of this size.
const std::string &filler() {
  // One MiB, made on the first call. The connection threads share it, which is fine as the
  // language guards the initialisation and nobody writes to it afterwards.
  static const std::string bytes(1 << 20, 'x');
  return bytes;
}

bool sendAll(SSL *ssl, std::string_view bytes) {
  while (!bytes.empty()) {
    // SSL_write takes its length as an int, so longer data is cut into pieces of at most 1 MiB.
    const int piece = static_cast<int>(std::min<size_t>(bytes.size(), filler().size()));
    if (SSL_write(ssl, bytes.data(), piece) <= 0) {
      return false;
    }
    // On a blocking socket in the default mode, SSL_write reports success only once the whole
    // piece is written, so all of it can be dropped.
    bytes.remove_prefix(static_cast<size_t>(piece));
  }
  return true;
}

bool answer(SSL *ssl, int status, const std::string &body, size_t fillerLength = 0,
            std::chrono::milliseconds over = {}) {
  // The length must match the bytes sent exactly, because on a kept-alive connection the client
  // finds the end of the body by it.
  const size_t length = body.size() + fillerLength;
  std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
                     "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(length) +
                     "\r\n\r\n";
  if (fillerLength == 0) {
    return sendAll(ssl, head + body);
  }
  if (!sendAll(ssl, head)) {
    return false;
  }
  constexpr size_t kPaced = 16;
  // Rounded up, so that the last piece is the short one: 131072 bytes give pieces of 8192, and 100
  // bytes give 14 pieces of 7 and one of 2.
  const size_t pieceSize = over.count() > 0 ? (fillerLength + kPaced - 1) / kPaced : filler().size();
  for (size_t left = fillerLength; left > 0;) {
    if (over.count() > 0) {
      // The sleep comes before each piece, the first included; 2000 ms gives 125 ms each time.
      std::this_thread::sleep_for(over / kPaced);
    }
    const size_t piece = std::min({left, pieceSize, filler().size()});
    if (!sendAll(ssl, std::string_view(filler()).substr(0, piece))) {
      return false;
    }
    left -= piece;
  }
  return true;
}

// The whole text must be a number that fits: "", "12x", "-1" and an overflowing value all give
// false.
bool parseSize(std::string_view text, size_t &value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// Atomic because main counts up while connection threads read it.
std::atomic<long> gAccepted{0};

bool respond(SSL *ssl, std::string_view path) {
  size_t count = 0;
  if (path == "/connections") {
    return answer(ssl, 200, std::to_string(gAccepted.load()));
  }
  if (path.starts_with("/id/")) {
    return answer(ssl, 200, "body-" + std::string(path.substr(4)));
  }
  if (path.starts_with("/bytes/")) {
    // In "/bytes/131072?over=2000" the "?" is at 13, so 6 characters are taken from 7 on. Without
    // a "?" the count is huge and substr stops at the end of the path.
    const std::string_view size = path.substr(7, path.find('?') - 7);
    const size_t over = path.find("?over=");
    size_t milliseconds = 0;
    // A size or delay that does not parse falls through to the 404 below.
    if (parseSize(size, count) && (over == std::string_view::npos || parseSize(path.substr(over + 6), milliseconds))) {
      return answer(ssl, 200, "", count, std::chrono::milliseconds(milliseconds));
    }
  }
  return answer(ssl, 404, "unknown path");
}

bool asksToClose(std::string_view head) {
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // Header names may come in any case, hence the lower-case copy. The leading line break ties the
  // match to the start of a header line.
  return lower.find("\r\nconnection: close") != std::string::npos;
}

// Runs on a thread of its own and owns `fd`, which it closes at the end.
void serve(SSL_CTX *context, int fd) {
  const int on = 1;
  // Small answers are sent at once and not held back to be joined with later data.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  SSL *ssl = SSL_new(context);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    std::string received;
    char buffer[16 * 1024];
    for (bool open = true; open;) {
      size_t end;
      // Reads until the blank line that ends a request's head. Bytes of a following request may
      // already be in `received`, and then no read is needed.
      while ((end = received.find("\r\n\r\n")) == std::string::npos) {
        const int count = SSL_read(ssl, buffer, sizeof buffer);
        // Ends the connection when the client has gone, or when 64 KiB have been exceeded without
        // a complete head.
        if (count <= 0 || received.size() > 64 * 1024) {
          open = false;
          break;
        }
        received.append(buffer, static_cast<size_t>(count));
      }
      if (!open) {
        break;
      }
      const std::string_view head = std::string_view(received).substr(0, end + 2);
      const size_t space = head.find(' ');
      const size_t second = head.find(' ', space + 1);
      if (!head.starts_with("GET ") || second == std::string_view::npos) {
        answer(ssl, 404, "only GET");
        break;
      }
      // For "GET /id/1 HTTP/1.1" the spaces are at 3 and 9, so the path is the 5 characters from 4
      // on.
      open = respond(ssl, head.substr(space + 1, second - space - 1)) && !asksToClose(head);
      // `head` is a view into `received`, so the erase must come after its last use.
      received.erase(0, end + 4);
    }
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  // SSL_set_fd leaves the socket to the caller, so SSL_free does not close it.
  close(fd);
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  prctl(PR_SET_PDEATHSIG, SIGKILL); // ends with the benchmark that started it
  // The lowest priority, inherited by every connection's thread: when the
  // clients and the server compete for the processors, the clients win, so
  // the server's work does not show in the clients' figures.
  setpriority(PRIO_PROCESS, 0, 19);
  // Writing to a client that has gone would otherwise end the whole server; now the write fails
  // and only that connection ends.
  signal(SIGPIPE, SIG_IGN);
  const std::string folder = argv[1];
  if (!makeCertificates(folder)) {
    std::fprintf(stderr, "%s: openssl could not make the certificates\n", argv[0]);
    return 1;
  }
  SSL_CTX *context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr || SSL_CTX_use_certificate_chain_file(context, (folder + "/server.pem").c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, (folder + "/server.key").c_str(), SSL_FILETYPE_PEM) != 1) {
    ERR_print_errors_fp(stderr);
    return 1;
  }

  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port was left at 0, so bind picks a free one and getsockname puts it into `address` for
  // the line printed below.
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      listen(listener, 1024) != 0 || getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
    std::perror("listen");
    return 1;
  }
  std::printf("ready %d\n", ntohs(address.sin_port));
  // Output to a pipe is buffered, so without the flush the waiting benchmark would not see the
  // line. It is printed after listen, when clients can already connect.
  std::fflush(stdout);

  for (;;) {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd >= 0) {
      // Counted before the thread starts, so a /connections answer includes the connection that
      // asked.
      ++gAccepted;
      // Detached, as nothing joins it. All threads share `context`, which stays valid because this
      // loop never ends.
      std::thread(serve, context, fd).detach();
    }
  }
}
