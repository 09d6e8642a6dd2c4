// A loopback HTTP/1.1 server, plain or TLS, that keeps connections alive
// between requests and closes the idle ones when told to, the way front ends
// do once a connection has sat idle for their time-out: with a TLS
// close_notify and then FIN, with FIN alone, or with a reset.
//
// Every request is answered 200 with a small JSON body, unless its path has
// a redirect set, which is answered 307 with that Location. Each connection
// is served by a thread of its own, blocked in poll() between requests, so
// that the close happens exactly when the test asks for it and the test
// knows when it is done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zephlar::testing {

class IdleClosingServer {
 public:
  enum class Close {
    close_notify_then_fin,  // TLS only: the alert, then the end of the stream
    fin,                    // the end of the stream, no alert
    reset,                  // a TCP reset
  };

  struct Request {
    std::string method;
    std::string path;
    std::string body;
    std::size_t connection = 0;  // numbered from 1 in the order accepted
  };

  // Listening on 127.0.0.1 when the constructor returns. With `tls`, the
  // certificate is the fake service's (its root is
  // FakeService::root_certificate_pem()).
  explicit IdleClosingServer(bool tls);
  // Stops, closing what is open, and joins every thread.
  ~IdleClosingServer();
  IdleClosingServer(const IdleClosingServer&) = delete;
  IdleClosingServer& operator=(const IdleClosingServer&) = delete;

  std::string base_url() const;  // "http(s)://127.0.0.1:PORT"

  // Answers `path` with a 307 to `location` from now on.
  void redirect(const std::string& path, const std::string& location);

  // Closes every open connection, each once it is between requests, the
  // way given, and returns when all are closed: what the server sends to
  // close them has been handed to the loopback by then. Returns how many
  // it closed.
  std::size_t close_idle_connections(Close how);

  std::vector<Request> requests() const;  // in arrival order
  std::size_t connections_accepted() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zephlar::testing
