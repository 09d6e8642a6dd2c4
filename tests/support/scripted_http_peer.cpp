/*
 * Runs the peer on one io_context driven by one thread. The accept loop numbers each connection
 * under the mutex, picks its scripted answer by that number, and spawns a serve coroutine. The
 * coroutine reads one request head plus a Content-Length body, records it, writes the answer,
 * half-closes and drains. The test thread reads the records and the counter through requests() and
 * connections_accepted(), under the same mutex the server thread writes them under.
 */
#include "tests/support/scripted_http_peer.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

#include "tests/support/loopback_acceptor.hpp"

namespace zephlar::testing {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Strips spaces and tabs from the front, and spaces, tabs and a stray '\r' from the back: "
// \tapplication/json\r" gives "application/json".
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The request line and headers of `head` (which ends in the empty line).
RecordedRequest parse_head(std::string_view head) {
  RecordedRequest r;
  bool first = true;
  while (!head.empty()) {
    const auto end = head.find("\r\n");
    const std::string_view line = head.substr(0, end);
    // With no CRLF left, the rest is taken as the last line and the loop ends.
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 2);
    if (line.empty()) break;
    if (first) {
      first = false;
      const auto a = line.find(' ');
      const auto b = line.find(' ', a + 1);
      r.method = std::string(line.substr(0, a));
      r.target = std::string(line.substr(a + 1, b == std::string_view::npos ? std::string_view::npos : b - a - 1));
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trimmed(line.substr(colon + 1))));
  }
  return r;
}

}  // namespace

// io is declared before acceptor, and the acceptor is built on io in the initialiser list, so that
// member order must stay.
struct ScriptedHttpPeer::Impl {
  explicit Impl(std::vector<std::string> script) : answers(std::move(script)), acceptor(open_loopback_acceptor(io)) {}

  asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      // An accept error, such as the acceptor being torn down, ends the loop.
      if (ec) co_return;
      std::string answer;
      {
        const std::lock_guard lock(mutex);
        const std::size_t index = accepted++;
        // The answer index sticks at the last one: with two answers, connections 0, 1 and 2 get
        // answers 0, 1 and 1. An empty script sends nothing before the half-close.
        if (!answers.empty()) answer = answers[std::min(index, answers.size() - 1)];
      }
      asio::co_spawn(io, serve(std::move(socket), std::move(answer)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket, std::string answer) {
    boost::system::error_code ec;
    std::string received;
    // head_size counts up to and including the blank line, and received may already hold body
    // bytes read past it.
    const std::size_t head_size = co_await asio::async_read_until(socket, asio::dynamic_buffer(received), "\r\n\r\n",
                                                                  asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    RecordedRequest request = parse_head(std::string_view(received).substr(0, head_size));
    std::size_t length = 0;
    // A value strtoull cannot read counts as 0. Body bytes beyond the length are kept, not cut.
    if (const auto value = request.header("Content-Length")) length = std::strtoull(value->c_str(), nullptr, 10);
    request.body = received.substr(head_size);
    if (request.body.size() < length) {
      const std::size_t missing = length - request.body.size();
      std::string rest(missing, '\0');
      co_await asio::async_read(socket, asio::buffer(rest), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      request.body += rest;
    }
    {
      const std::lock_guard lock(mutex);
      recorded.push_back(std::move(request));
    }
    co_await asio::async_write(socket, asio::buffer(answer), asio::redirect_error(asio::use_awaitable, ec));
    // FIN after the answer tells the client the answer is complete.
    socket.shutdown(tcp::socket::shutdown_send, ec);
    // Closed once the client has closed its side (or on stop), so that
    // the answer is never lost to a reset.
    char sink[256];
    // Reads and discards until an error, normally the end of stream once the client closes.
    while (!ec) {
      co_await socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
    }
  }

  const std::vector<std::string> answers;
  asio::io_context io;
  tcp::acceptor acceptor;
  std::thread thread;
  mutable std::mutex mutex;
  std::size_t accepted = 0;
  std::vector<RecordedRequest> recorded;
};

ScriptedHttpPeer::ScriptedHttpPeer(std::vector<std::string> answers)
    : impl_(std::make_unique<Impl>(std::move(answers))) {
  // Spawned before run() starts, so the context has work and run() does not return at once.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

ScriptedHttpPeer::~ScriptedHttpPeer() {
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t ScriptedHttpPeer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string ScriptedHttpPeer::base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }

// A copy made under the lock, so the caller can read it while the server thread appends.
std::vector<RecordedRequest> ScriptedHttpPeer::requests() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::size_t ScriptedHttpPeer::connections_accepted() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

}  // namespace zephlar::testing
