// The sockets of one engine's connections, so that a connection taken from
// the pool can be looked at before a request is written on it. libcurl names
// the connection a request is about to go out on only by its addresses; this
// finds the socket behind them.
//
// Used on the engine's thread only: libcurl opens, closes and hands over
// sockets inside the engine's calls into it.
#pragma once

#include <curl/curl.h>
#include <netinet/in.h>

#include <vector>

namespace zephlar::http::detail {

class ConnectionSockets {
 public:
  ConnectionSockets();

  // Records a socket libcurl opened for a connection. A socket that cannot
  // be recorded for want of memory is only never looked at.
  void opened(curl_socket_t fd) noexcept;

  // Closes a socket of a connection libcurl is done with; set as libcurl's
  // close callback, with the sockets as its data.
  static int on_close_socket(void* self, curl_socket_t fd) noexcept;

  // Notes the addresses of the sockets connected since the last call: once
  // the server has reset a connection, its socket no longer tells its
  // peer's address. Called as a new connection is about to carry its first
  // request.
  void name_new() noexcept;

  // Whether the server has sent anything, its end of the stream or a reset
  // included, on the connection between these addresses (libcurl's names of
  // them). An idle HTTP/1.1 connection has nothing to read: a byte there is
  // a TLS close_notify or other goodbye, and the connection is dead even
  // where it looks alive. False when the socket is not known.
  bool peer_has_spoken(const char* local_ip, int local_port, const char* peer_ip, int peer_port) noexcept;

 private:
  struct Socket {
    curl_socket_t fd = CURL_SOCKET_BAD;
    bool named = false;  // once connected: its addresses below
    int local_port = 0;
    int peer_port = 0;
    char local_ip[INET6_ADDRSTRLEN] = {};
    char peer_ip[INET6_ADDRSTRLEN] = {};
  };

  static bool name(Socket& s) noexcept;
  void forget(curl_socket_t fd) noexcept;

  std::vector<Socket> sockets_;
};

}  // namespace zephlar::http::detail
