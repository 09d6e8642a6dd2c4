/*
 * A loopback HTTP/1.1 server, optionally over TLS, built on blocking sockets with one thread per
 * connection, that answers each request at once and closes open connections when a test asks. The
 * acceptor thread polls the listener and a stop pipe; each accepted connection gets a list
 * element, a wake pipe and a thread. That thread parses requests out of its buffer, records them,
 * and replies with a configured redirect or a JSON body numbering the request.
 * close_idle_connections sets the close mode, wakes every connection and waits until none is open;
 * the destructor sets stopping, shuts the sockets down and joins every thread. All shared state is
 * guarded by one mutex.
 */
#include "tests/support/idle_closing_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "tests/support/fake_service_tls.hpp"

namespace zephlar::testing {
namespace {

// Deleters let unique_ptr free the OpenSSL objects on every path, including the throws in
// server_context.
struct SslCtxDeleter {
  void operator()(SSL_CTX* c) const noexcept { SSL_CTX_free(c); }
};
struct SslDeleter {
  void operator()(SSL* s) const noexcept { SSL_free(s); }
};
struct BioDeleter {
  void operator()(BIO* b) const noexcept { BIO_free(b); }
};
struct X509Deleter {
  void operator()(X509* x) const noexcept { X509_free(x); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};

// BIO_new_mem_buf reads the string's bytes in place, so the string has to outlive the BIO; here
// the BIOs die when server_context returns.
std::unique_ptr<BIO, BioDeleter> memory_bio(const std::string& pem) {
  return std::unique_ptr<BIO, BioDeleter>(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

// SSL_CTX_use_certificate and SSL_CTX_use_PrivateKey take their own references, so the context
// stays usable after cert and key are freed at return.
std::unique_ptr<SSL_CTX, SslCtxDeleter> server_context() {
  const TlsIdentity& id = tls_identity();
  std::unique_ptr<SSL_CTX, SslCtxDeleter> ctx(SSL_CTX_new(TLS_server_method()));
  const auto cert_bio = memory_bio(id.server_certificate_pem);
  const auto key_bio = memory_bio(id.server_key_pem);
  if (!ctx || !cert_bio || !key_bio) throw std::runtime_error("TLS set-up failed");
  const std::unique_ptr<X509, X509Deleter> cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  const std::unique_ptr<EVP_PKEY, KeyDeleter> key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  if (!cert || !key || SSL_CTX_use_certificate(ctx.get(), cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1) {
    throw std::runtime_error("TLS identity could not be loaded");
  }
  return ctx;
}

// Writes to a connection whose peer has gone fail with EPIPE instead of
// ending the test process.
void block_sigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Starts after the first CRLF, so the request line is skipped. The name is matched without regard
// to case, and strtoull skips the space after the colon. The last header has no CRLF after it, so
// npos minus pos takes the rest of the head. For example "Content-Length: 5" gives 5; no such
// header means no body.
std::optional<std::size_t> content_length(std::string_view head) {
  std::size_t pos = 0;
  while ((pos = head.find("\r\n", pos)) != std::string_view::npos) {
    pos += 2;
    const std::string_view line = head.substr(pos, head.find("\r\n", pos) - pos);
    constexpr std::string_view name = "content-length:";
    if (line.size() < name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size(); ++i) {
      same = same && std::tolower(static_cast<unsigned char>(line[i])) == name[i];
    }
    if (same) return std::strtoull(std::string(line.substr(name.size())).c_str(), nullptr, 10);
  }
  return std::nullopt;
}

}  // namespace

struct IdleClosingServer::Impl {
  // The wake pipe lets other threads break the connection thread out of poll; number is the
  // 1-based accept order, copied into each request it carries.
  struct Connection {
    int fd = -1;  // closed by the connection's own thread, under the mutex
    int wake[2] = {-1, -1};
    std::unique_ptr<SSL, SslDeleter> ssl;
    std::size_t number = 0;
    std::thread thread;
  };

  explicit Impl(bool with_tls) : tls(with_tls) {
    if (tls) context = server_context();
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener, 64) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::pipe2(stop_pipe, O_CLOEXEC) != 0) {
      throw std::runtime_error("the idle-closing server could not listen");
    }
    port = ntohs(address.sin_port);
    acceptor = std::thread([this] { accept_loop(); });
  }

  // stopping is set under the lock so the acceptor refuses late connections and woken threads
  // leave. The acceptor is joined before the list is walked, so the list no longer grows while the
  // connection threads are joined.
  ~Impl() {
    {
      const std::lock_guard lock(mutex);
      stopping = true;
      for (auto& c : connections) {
        // Ends a handshake or read the thread may be blocked in.
        if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
        static_cast<void>(::write(c.wake[1], "s", 1));
      }
    }
    static_cast<void>(::write(stop_pipe[1], "s", 1));
    acceptor.join();
    for (auto& c : connections) {
      c.thread.join();
      ::close(c.wake[0]);
      ::close(c.wake[1]);
    }
    ::close(listener);
    ::close(stop_pipe[0]);
    ::close(stop_pipe[1]);
  }

  void accept_loop() {
    block_sigpipe();
    for (;;) {
      pollfd fds[2] = {{listener, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
      // A poll error or any event on the stop pipe ends accepting.
      if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0) return;
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const std::lock_guard lock(mutex);
      if (stopping) {
        ::close(fd);
        return;
      }
      // A std::list keeps c's address stable for the thread's lambda while later connections are
      // added. open is counted before the thread starts, so a close request already sees it.
      Connection& c = connections.emplace_back();
      c.fd = fd;
      c.number = ++accepted;
      if (::pipe2(c.wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
      ++open;
      c.thread = std::thread([this, &c] { serve(c); });
    }
  }

  void serve(Connection& c) {
    block_sigpipe();
    std::optional<Close> how;
    // When the TLS handshake fails, how stays empty, so the socket is closed plainly and not
    // counted as closed on request.
    if (!tls || handshake(c)) how = serve_requests(c);
    close_connection(c, how);
  }

  bool handshake(Connection& c) {
    c.ssl.reset(SSL_new(context.get()));
    return c.ssl && SSL_set_fd(c.ssl.get(), c.fd) == 1 && SSL_accept(c.ssl.get()) == 1;
  }

  // Serves requests until the peer goes (nullopt) or a close is asked for.
  std::optional<Close> serve_requests(Connection& c) {
    std::string pending;
    char buffer[16384];
    for (;;) {
      while (const auto request = take_request(pending)) answer(c, *request);
      // Bytes that OpenSSL has already decrypted would not wake poll, so poll runs only when none
      // are buffered.
      if (!c.ssl || SSL_pending(c.ssl.get()) == 0) {
        pollfd fds[2] = {{c.fd, POLLIN, 0}, {c.wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) return std::nullopt;
        // A wake byte ends serving only when stopping or when a close has been asked for;
        // otherwise the loop goes back to polling.
        if (fds[1].revents != 0) {
          char byte;
          static_cast<void>(::read(c.wake[0], &byte, 1));
          const std::lock_guard lock(mutex);
          if (stopping) return std::nullopt;
          if (asked) return *asked;
          continue;
        }
      }
      const int n = c.ssl ? SSL_read(c.ssl.get(), buffer, sizeof buffer)
                          : static_cast<int>(::recv(c.fd, buffer, sizeof buffer, 0));
      // End of stream or an error counts as the peer going and returns nullopt.
      if (n <= 0) return std::nullopt;
      pending.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // A whole request at the front of `pending`, taken off it.
  std::optional<Request> take_request(std::string& pending) {
    // Returns nothing until the head and its Content-Length bytes have all arrived, leaving
    // partial data in pending. For example, "GET /a HTTP/1.1\r\nHost: x\r\n\r\n" has head_end 24
    // and length 0, so 28 bytes are erased and path is "/a" (path keeps any query).
    const auto head_end = pending.find("\r\n\r\n");
    if (head_end == std::string::npos) return std::nullopt;
    const std::string_view head(pending.data(), head_end);
    const std::size_t length = content_length(head).value_or(0);
    if (pending.size() < head_end + 4 + length) return std::nullopt;
    Request r;
    const auto first_space = head.find(' ');
    const auto second_space = head.find(' ', first_space + 1);
    r.method = std::string(head.substr(0, first_space));
    r.path = std::string(head.substr(first_space + 1, second_space - first_space - 1));
    r.body = pending.substr(head_end + 4, length);
    pending.erase(0, head_end + 4 + length);
    return r;
  }

  // Choosing the reply and recording happen under one lock, so the number in the body equals the
  // request's 1-based position in recorded. Redirects match the exact target, and a failed send
  // drops the rest of the reply silently.
  void answer(Connection& c, Request request) {
    request.connection = c.number;
    std::string reply;
    {
      const std::lock_guard lock(mutex);
      const auto redirect = redirects.find(request.path);
      if (redirect != redirects.end()) {
        reply = "HTTP/1.1 307 Temporary Redirect\r\nLocation: " + redirect->second + "\r\nContent-Length: 0\r\n\r\n";
      } else {
        const std::string body = "{\"request\":" + std::to_string(recorded.size() + 1) + "}";
        reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n\r\n" + body;
      }
      recorded.push_back(std::move(request));
    }
    std::size_t sent = 0;
    while (sent < reply.size()) {
      const int n = c.ssl ? SSL_write(c.ssl.get(), reply.data() + sent, static_cast<int>(reply.size() - sent))
                          : static_cast<int>(::send(c.fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL));
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  void close_connection(Connection& c, std::optional<Close> how) {
    // close_notify goes out before the socket closes; SO_LINGER with a zero timeout makes close
    // send RST instead of FIN, and any other mode ends with a plain FIN.
    if (how == Close::close_notify_then_fin && c.ssl) SSL_shutdown(c.ssl.get());
    if (how == Close::reset) {
      const linger abort_on_close{1, 0};
      ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
    }
    // The fd is closed and set to -1 under the lock, so the destructor and close_idle_connections
    // never use a closed descriptor. The notify wakes close_idle_connections.
    const std::lock_guard lock(mutex);
    ::close(c.fd);
    c.fd = -1;
    --open;
    if (how) ++closed_on_request;
    changed.notify_all();
  }

  const bool tls;
  std::unique_ptr<SSL_CTX, SslCtxDeleter> context;
  int listener = -1;
  int stop_pipe[2] = {-1, -1};
  std::uint16_t port = 0;
  std::thread acceptor;

  mutable std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  std::optional<Close> asked;
  std::list<Connection> connections;  // a list: each thread holds its own element
  std::size_t accepted = 0;
  std::size_t open = 0;
  std::size_t closed_on_request = 0;
  std::map<std::string, std::string> redirects;
  std::vector<Request> recorded;
};

IdleClosingServer::IdleClosingServer(bool tls) : impl_(std::make_unique<Impl>(tls)) {}

IdleClosingServer::~IdleClosingServer() = default;

std::string IdleClosingServer::base_url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

void IdleClosingServer::redirect(const std::string& path, const std::string& location) {
  const std::lock_guard lock(impl_->mutex);
  impl_->redirects[path] = location;
}

// Waits with no timeout until open reaches zero, including connections whose peers left meanwhile.
// It returns only the closes made on request during this call, then clears the asked mode so later
// wakes do not close anything.
std::size_t IdleClosingServer::close_idle_connections(Close how) {
  std::unique_lock lock(impl_->mutex);
  impl_->asked = how;
  const std::size_t before = impl_->closed_on_request;
  for (auto& c : impl_->connections) {
    if (c.fd >= 0) static_cast<void>(::write(c.wake[1], "c", 1));
  }
  impl_->changed.wait(lock, [&] { return impl_->open == 0; });
  impl_->asked.reset();
  return impl_->closed_on_request - before;
}

std::vector<IdleClosingServer::Request> IdleClosingServer::requests() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::size_t IdleClosingServer::connections_accepted() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

}  // namespace zephlar::testing
