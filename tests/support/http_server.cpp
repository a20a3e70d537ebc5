#include "support/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

namespace launcher::test {

namespace {

// Folds ASCII letters only, whatever the locale. Header names ignore case in HTTP, so "range" has
// to match "Range".
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The result is a view into the caller's text and must not outlive it; blank input gives an empty
// view. A carriage return is stripped only at the end.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Any other status still gets a non-empty phrase; clients go by the number.
const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Aborts the whole test binary, so the helpers below can carry on after a check without passing
// errors back.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "test server: %s\n", what.c_str());
  std::abort();
}

// --- test certificates -------------------------------------------------------

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Takes `value` in OpenSSL's configuration syntax. The context names subject and issuer because
// "hash" and "keyid" are worked out from those certificates, so their keys must be set beforehand.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1) die("cannot add certificate extension");
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

// Without an issuer the certificate signs itself, and `issuer_key` must then be the private half
// of `key`.
Cert make_cert(EVP_PKEY* key, const char* common_name, long serial, X509* issuer, EVP_PKEY* issuer_key, bool ca,
               const std::optional<std::string>& revocation_list_url = std::nullopt) {
  Cert cert(X509_new());
  // The version field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour ago, so a clock slightly behind still accepts it, and for 30 days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 30);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  // For a self-signed certificate this copies its own subject, so the common name has to be added
  // first.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (ca) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // Copies the signer's subject key identifier, so the CA must be complete before a server
    // certificate is made.
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    // Clients match the address they connect to against this list. url() uses the numeric address,
    // hence the IP entry.
    add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    if (revocation_list_url) {
      add_extension(cert.get(), signer, NID_crl_distribution_points, ("URI:" + *revocation_list_url).c_str());
    }
  }
  // Signing comes last, as the signature covers all the fields and extensions set above. X509_sign
  // returns the signature's size, 0 on failure.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) die("cannot sign certificate");
  return cert;
}

// Writes the certificate if there is one and otherwise the key, so callers pass null for the
// other. The key is stored without a passphrase.
void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) die("cannot write " + path.string());
  const bool ok = cert != nullptr ? PEM_write_X509(f, cert) == 1
                                  : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(f);
  if (!ok) die("cannot write " + path.string());
}

// Shared by the server and its handlers' sleeps.
struct StopState {
  // Guards the socket and thread lists of HttpServer::Impl as well.
  std::mutex mutex;
  std::condition_variable cv;
  bool stopping = false;  // guarded by mutex
};

}  // namespace

// Returns a copy of the first match; later headers of the same name are not seen.
std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

// Write results are ignored: if the client has gone, the body is simply not delivered.
void HttpConnection::respond(int status, std::string_view body,
                             const std::vector<std::pair<std::string, std::string>>& headers) {
  respond_head(status, body.size(), headers);
  write(body);
}

// With no length given, the header is left out and the client takes the closing of the connection
// as the end of the body. That works because serve answers one request per connection.
void HttpConnection::respond_head(int status, std::optional<std::uint64_t> content_length,
                                  const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  if (content_length) head += "Content-Length: " + std::to_string(*content_length) + "\r\n";
  head += "Connection: close\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  write(head);
}

// Reads just the first number: "bytes=500-" and "bytes=500-599" both give 500. A missing header,
// another unit, a suffix range such as "bytes=-500" or a number too large for 64 bits leaves 0.
std::uint64_t range_start(const HttpRequest& request) {
  auto range = request.header("Range");
  std::uint64_t start = 0;
  if (range && range->starts_with("bytes=")) std::from_chars(range->data() + 6, range->data() + range->size(), start);
  return start;
}

// Answers from the start offset to the end of the body and ignores a requested end. For 10 bytes,
// "bytes=4-" gives 206 with 6 bytes and "bytes 4-9/10", an offset of 10 gives 416, and offset 0
// gives a plain 200.
void respond_with_ranges(const HttpRequest& request, HttpConnection& connection, std::string_view body) {
  std::uint64_t start = range_start(request);
  if (start == 0) return connection.respond(200, body);
  // Has to come before substr, which throws for a start beyond the end.
  if (start >= body.size()) return connection.respond(416, "");
  connection.respond(206, body.substr(start),
                     {{"Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(body.size() - 1) + "/" +
                                            std::to_string(body.size())}});
}

// Keys and certificates are new on each call. The CA's key is written out too, because
// make_revocation_list signs with it later.
TestPki make_test_pki(const std::filesystem::path& folder, const std::optional<std::string>& revocation_list_url) {
  std::filesystem::create_directories(folder);
  Key ca_key(EVP_EC_gen("P-256"));
  Key server_key(EVP_EC_gen("P-256"));
  if (!ca_key || !server_key) die("cannot generate keys");
  // Serial numbers of their own: Wine remembers revocation verdicts in its
  // prefix by serial number, for every later process.
  std::random_device random;
  // The shift binds tighter than the XOR, so two 32-bit draws combine into at most 63 bits.
  // Dropping two leaves 61, which fits a 64-bit long, and adding 1 rules out zero.
  const auto serial = [&] { return static_cast<long>((std::uint64_t{random()} << 31 ^ random()) >> 2) + 1; };
  Cert ca = make_cert(ca_key.get(), "DunMarrow test CA", serial(), nullptr, ca_key.get(), true);
  Cert server = make_cert(server_key.get(), "localhost", serial(), ca.get(), ca_key.get(), false, revocation_list_url);
  TestPki pki{folder / "ca.pem", folder / "ca.key", folder / "server.pem", folder / "server.key"};
  write_pem(pki.ca_cert, ca.get(), nullptr);
  write_pem(pki.ca_key, nullptr, ca_key.get());
  write_pem(pki.server_cert, server.get(), nullptr);
  write_pem(pki.server_key, nullptr, server_key.get());
  return pki;
}

// Returns the list in DER form, signed by the CA read back from its files. With `server_revoked`
// false it is a valid list without entries.
std::string make_revocation_list(const TestPki& pki, bool server_revoked) {
  // Hands back an owning raw pointer, which each caller wraps at once. Both PEM readers used here
  // take the same four arguments.
  auto read_pem = [](const std::filesystem::path& path, auto read) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) die("cannot read " + path.string());
    auto* value = read(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (value == nullptr) die("cannot read " + path.string());
    return value;
  };
  Cert ca(read_pem(pki.ca_cert, PEM_read_X509));
  Key ca_key(read_pem(pki.ca_key, PEM_read_PrivateKey));
  std::unique_ptr<X509_CRL, decltype(&X509_CRL_free)> list(X509_CRL_new(), X509_CRL_free);
  std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> last(X509_gmtime_adj(nullptr, -3600), ASN1_TIME_free);
  std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> next(X509_gmtime_adj(nullptr, 3600L * 24), ASN1_TIME_free);
  // Here too the version counts from zero, so 1 means a v2 list. The issuer name must equal the
  // CA's subject for a client to match list and certificate.
  if (!list || !last || !next || X509_CRL_set_version(list.get(), 1) != 1 ||
      X509_CRL_set_issuer_name(list.get(), X509_get_subject_name(ca.get())) != 1 ||
      X509_CRL_set1_lastUpdate(list.get(), last.get()) != 1 || X509_CRL_set1_nextUpdate(list.get(), next.get()) != 1) {
    die("cannot make a revocation list");
  }
  if (server_revoked) {
    Cert server(read_pem(pki.server_cert, PEM_read_X509));
    X509_REVOKED* entry = X509_REVOKED_new();
    // A certificate is identified in the list by its serial number. X509_CRL_add0_revoked takes
    // ownership of the entry, so it is not freed here.
    if (entry == nullptr || X509_REVOKED_set_serialNumber(entry, X509_get_serialNumber(server.get())) != 1 ||
        X509_REVOKED_set_revocationDate(entry, last.get()) != 1 || X509_CRL_add0_revoked(list.get(), entry) != 1) {
      die("cannot revoke the server certificate");
    }
  }
  // Sorted before signing, since the order of the entries is part of the signed bytes.
  if (X509_CRL_sort(list.get()) != 1 || X509_CRL_sign(list.get(), ca_key.get(), EVP_sha256()) == 0) {
    die("cannot sign the revocation list");
  }
  unsigned char* der = nullptr;
  // Given a null pointer, OpenSSL allocates the buffer itself, which is why OPENSSL_free releases
  // it below.
  const int length = i2d_X509_CRL(list.get(), &der);
  if (length <= 0) die("cannot encode the revocation list");
  std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return bytes;
}

// The handler, TLS context, descriptors and port are set before the acceptor starts and stay
// unchanged until all threads are joined, so threads read them without a lock.
struct HttpServer::Impl {
  HttpHandler handler;
  // Null means plain HTTP.
  SSL_CTX* tls = nullptr;
  int listen_fd = -1;
  // The acceptor polls the first end; the destructor writes to the second.
  int wake_pipe[2] = {-1, -1};
  std::uint16_t port = 0;
  // Atomic because connection threads count while a test may be reading.
  std::atomic<std::size_t> requests{0};

  StopState stop;
  std::list<int> open_sockets;     // guarded by stop.mutex
  std::list<std::thread> threads;  // guarded by stop.mutex
  std::thread acceptor;

  void accept_loop();
  void serve(int fd);
};

namespace {

// The handler's side of one connection. It borrows the socket, TLS session and stop state; serve
// owns and releases the first two.
class Connection final : public HttpConnection {
 public:
  Connection(int fd, SSL* ssl, StopState& stop) : fd_(fd), ssl_(ssl), stop_(stop) {}

  // Loops because one send may take only part of the bytes. False means the connection is no
  // longer usable, and some of the bytes may have gone out.
  bool write(std::string_view bytes) override {
    while (!bytes.empty()) {
      long n = 0;
      if (ssl_ != nullptr) {
        n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
      } else {
        // The flag turns a broken pipe into an error return. SSL_write takes no such flag, which
        // is why the constructor ignores SIGPIPE.
        n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      }
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // True after the full duration, false once the server is stopping. The condition is tested
  // before waiting, so a sleep begun during shutdown returns at once.
  bool sleep_for(std::chrono::milliseconds duration) override {
    std::unique_lock lock(stop_.mutex);
    return !stop_.cv.wait_for(lock, duration, [&] { return stop_.stopping; });
  }

 private:
  int fd_;
  SSL* ssl_;
  StopState& stop_;
};

// Reads the request head (up to the blank line) from a plain or TLS socket.
std::optional<std::string> read_head(int fd, SSL* ssl) {
  std::string data;
  char buffer[4096];
  // Searches all the data so far, since the blank line may be split between two reads.
  while (data.find("\r\n\r\n") == std::string::npos) {
    // Checked before each read, so a head can grow to at most 65536 + 4096 bytes.
    if (data.size() > 65536) return std::nullopt;
    const long n = ssl != nullptr ? SSL_read(ssl, buffer, sizeof buffer) : ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  // Drops the blank line and whatever arrived behind it, so a request body does not reach the
  // handler.
  return data.substr(0, data.find("\r\n\r\n"));
}

// "GET /a HTTP/1.1" gives method "GET" and target "/a". The version is not looked at, but the
// space before it must be there.
std::optional<HttpRequest> parse_request(std::string_view head) {
  HttpRequest request;
  std::size_t end = head.find("\r\n");
  std::string_view line = head.substr(0, end);
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = line.find(' ', sp1 == std::string_view::npos ? 0 : sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return std::nullopt;
  request.method = std::string(line.substr(0, sp1));
  request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  // read_head cut off the final line break, so the last header is the one where no further break
  // is found.
  while (end != std::string_view::npos) {
    const std::size_t start = end + 2;
    end = head.find("\r\n", start);
    line = head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    request.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return request;
}

}  // namespace

void HttpServer::Impl::accept_loop() {
  for (;;) {
    // Polls without a timeout, so the pipe is what gets an idle acceptor to return.
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(stop.mutex);
    // The destructor may have set the flag after the poll and already gone through the open
    // sockets. One added now would not be shut down, and its thread could block the join.
    if (stop.stopping) {
      ::close(fd);
      return;
    }
    // Socket and thread are listed under one lock, so serve cannot remove the socket before it is
    // in the list. Finished threads stay listed until the destructor joins them.
    open_sockets.push_back(fd);
    threads.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpServer::Impl::serve(int fd) {
  SSL* ssl = nullptr;
  bool ready = true;
  if (tls != nullptr) {
    ssl = SSL_new(tls);
    SSL_set_fd(ssl, fd);
    ready = SSL_accept(ssl) == 1;  // a client refusing our certificate ends here
  }
  if (ready) {
    if (auto head = read_head(fd, ssl)) {
      if (auto request = parse_request(*head)) {
        // Counted before the handler runs, so a client that has its answer finds its request
        // included. Failed handshakes and unparsable heads do not count.
        ++requests;
        Connection connection(fd, ssl, stop);
        handler(*request, connection);
      }
    }
  }
  if (ssl != nullptr) {
    // A closing message is sent only on a session whose handshake succeeded. SSL_free leaves the
    // socket open, as SSL_set_fd does not hand over ownership.
    if (ready) SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  ::shutdown(fd, SHUT_WR);
  {
    // Removal and close share the lock with the destructor's shutdown loop. Otherwise that loop
    // could hit a descriptor number already reused for something else.
    std::lock_guard lock(stop.mutex);
    open_sockets.remove(fd);
    ::close(fd);
  }
}

HttpServer::HttpServer(HttpHandler handler, std::optional<TestPki> pki) : impl_(std::make_unique<Impl>()) {
  // A client that hangs up mid-answer must not kill the test binary.
  std::signal(SIGPIPE, SIG_IGN);
  impl_->handler = std::move(handler);
  if (pki) {
    impl_->tls = SSL_CTX_new(TLS_server_method());
    if (impl_->tls == nullptr || SSL_CTX_use_certificate_chain_file(impl_->tls, pki->server_cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(impl_->tls, pki->server_key.c_str(), SSL_FILETYPE_PEM) != 1) {
      die("cannot load the server certificate");
    }
  }
  impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl_->listen_fd < 0) die("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 lets the kernel pick a free one, which getsockname reads back below, so servers in
  // parallel tests do not collide.
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl_->listen_fd, 64) != 0 ||
      ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    die("cannot listen on 127.0.0.1");
  }
  impl_->port = ntohs(addr.sin_port);
  if (::pipe2(impl_->wake_pipe, O_CLOEXEC) != 0) die("pipe failed");
  // Started last, when all the acceptor uses is in place. Clients connecting earlier wait in the
  // listen queue.
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

// Blocks until each handler has returned. One that ignores a false result from write or sleep_for
// holds this up.
HttpServer::~HttpServer() {
  {
    std::lock_guard lock(impl_->stop.mutex);
    impl_->stop.stopping = true;
    // Wake handlers blocked in a read or write; sleeping ones wake on the condition.
    for (int fd : impl_->open_sockets) ::shutdown(fd, SHUT_RDWR);
  }
  impl_->stop.cv.notify_all();
  const char byte = 0;
  (void)!::write(impl_->wake_pipe[1], &byte, 1);
  // Joined first: once the acceptor has ended, nothing adds to the thread list any more.
  impl_->acceptor.join();
  std::list<std::thread> threads;
  {
    std::lock_guard lock(impl_->stop.mutex);
    // The list is moved out so that the joins run without the mutex. Each serve thread needs it to
    // remove its socket, so joining under the lock would deadlock.
    threads.swap(impl_->threads);
  }
  for (std::thread& t : threads) t.join();
  ::close(impl_->listen_fd);
  ::close(impl_->wake_pipe[0]);
  ::close(impl_->wake_pipe[1]);
  // Freed only after the joins, since connection threads create their sessions from it.
  if (impl_->tls != nullptr) SSL_CTX_free(impl_->tls);
}

std::uint16_t HttpServer::port() const { return impl_->port; }

// `path` is appended as it is, so it should begin with "/".
std::string HttpServer::url(std::string_view path) const {
  return std::string(impl_->tls != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port) +
         std::string(path);
}

std::size_t HttpServer::request_count() const { return impl_->requests.load(); }

}  // namespace launcher::test
