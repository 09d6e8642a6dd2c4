// A loopback HTTP peer that answers with exact bytes, for answers a real
// server would never send: a status line and then the end of the
// connection, a header block cut short, an answer a proxy makes up.
//
// Each accepted connection reads one request (its header block and a body
// of its Content-Length), records it, is sent the next scripted bytes (the
// last ones again once the script is used up) and is closed. A connection
// that sends no complete request (a TLS handshake, say) is recorded as a
// connection only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/fake_service.hpp"

namespace zephlar::testing {

class ScriptedHttpPeer {
 public:
  // Listening on 127.0.0.1 when the constructor returns, served by a thread
  // of its own.
  explicit ScriptedHttpPeer(std::vector<std::string> answers);
  // Stops and joins; open connections are dropped.
  ~ScriptedHttpPeer();
  ScriptedHttpPeer(const ScriptedHttpPeer&) = delete;
  ScriptedHttpPeer& operator=(const ScriptedHttpPeer&) = delete;

  std::uint16_t port() const;
  std::string base_url() const;  // "http://127.0.0.1:PORT"

  std::vector<RecordedRequest> requests() const;  // in arrival order
  std::size_t connections_accepted() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zephlar::testing
