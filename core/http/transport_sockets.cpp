#include "core/http/transport_sockets.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace zephlar::http::detail {
namespace {

// The address and port of `address` as libcurl prints them.
bool print(const sockaddr_storage& address, char (&ip)[INET6_ADDRSTRLEN], int& port) noexcept {
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    port = ntohs(in.sin_port);
    return inet_ntop(AF_INET, &in.sin_addr, ip, sizeof ip) != nullptr;
  }
  if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    port = ntohs(in6.sin6_port);
    return inet_ntop(AF_INET6, &in6.sin6_addr, ip, sizeof ip) != nullptr;
  }
  return false;
}

}  // namespace

// Room for the connections of a few transfers at once without growing.
ConnectionSockets::ConnectionSockets() { sockets_.reserve(16); }

void ConnectionSockets::opened(curl_socket_t fd) noexcept {
  // A record of the same number is of a socket closed unseen: its number
  // has been given out again.
  forget(fd);
  try {
    sockets_.push_back(Socket{fd});
  } catch (...) {
  }
}

void ConnectionSockets::forget(curl_socket_t fd) noexcept {
  for (auto& s : sockets_) {
    if (s.fd == fd) {
      s = sockets_.back();
      sockets_.pop_back();
      return;
    }
  }
}

int ConnectionSockets::on_close_socket(void* self, curl_socket_t fd) noexcept {
  static_cast<ConnectionSockets*>(self)->forget(fd);
  return ::close(fd);
}

bool ConnectionSockets::name(Socket& s) noexcept {
  sockaddr_storage local{};
  sockaddr_storage peer{};
  socklen_t local_size = sizeof local;
  socklen_t peer_size = sizeof peer;
  if (::getsockname(s.fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
      ::getpeername(s.fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
    return false;  // not connected (yet)
  }
  s.named = print(local, s.local_ip, s.local_port) && print(peer, s.peer_ip, s.peer_port);
  return s.named;
}

void ConnectionSockets::name_new() noexcept {
  for (auto& s : sockets_) {
    if (!s.named) name(s);
  }
}

bool ConnectionSockets::peer_has_spoken(const char* local_ip, int local_port, const char* peer_ip,
                                        int peer_port) noexcept {
  if (local_ip == nullptr || peer_ip == nullptr) return false;
  for (auto& s : sockets_) {
    if (!s.named && !name(s)) continue;
    if (s.local_port != local_port || s.peer_port != peer_port || std::strcmp(s.local_ip, local_ip) != 0 ||
        std::strcmp(s.peer_ip, peer_ip) != 0) {
      continue;
    }
    pollfd p{s.fd, POLLIN | POLLPRI | POLLRDHUP, 0};
    // A poll that fails tells nothing; the connection is used as libcurl
    // judged it.
    return ::poll(&p, 1, 0) > 0 && p.revents != 0;
  }
  return false;
}

}  // namespace zephlar::http::detail
