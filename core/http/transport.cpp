#include "core/http/transport.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <list>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "core/http/body_pool.hpp"
#include "core/http/root_store.hpp"
#include "core/process_life.hpp"

namespace zephlar::http {
namespace {

// ---------------------------------------------------------------------------
// Owning handles for the libcurl objects.

struct EasyDeleter {
  void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const noexcept { curl_multi_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};
struct CurlStringDeleter {
  void operator()(char* s) const noexcept { curl_free(s); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// libcurl's global state is set up once per process and never torn down:
// other parts of the host may use libcurl too. The process's exit and fork
// hooks are set up with it.
CURLcode global_init() { return static_cast<CURLcode>(life::set_up_process()); }

// ---------------------------------------------------------------------------
// Failure classes.

HttpError::Kind kind_of(CURLcode rc) noexcept {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError::Kind::timeout;
    // No connection to talk HTTP over: name resolution, TCP, the proxy, or
    // the TLS handshake including the check of the peer's certificate.
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_PROXY:
      return HttpError::Kind::connect;
    default:
      return HttpError::Kind::other;
  }
}

// Short enough to be held without allocating, so it can always be made.
HttpError out_of_memory_error() noexcept {
  return HttpError{HttpError::Kind::other, CURLE_OUT_OF_MEMORY, "Out of memory"};
}

// An error with a message; the out-of-memory error when the message cannot
// be copied.
HttpError error_or_oom(HttpError::Kind kind, int code, std::string_view message) noexcept {
  try {
    return HttpError{kind, code, std::string(message)};
  } catch (...) {
    return out_of_memory_error();
  }
}

// Transfers started once the process has begun to exit, or held by an
// engine then, end with this: nothing may reach OpenSSL any more.
HttpError exiting_error() noexcept {
  return error_or_oom(HttpError::Kind::other, CURLE_ABORTED_BY_CALLBACK, life::exiting_message);
}

HttpError make_error(CURLcode rc, const char* errbuf) noexcept {
  std::string_view message = errbuf != nullptr && errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.remove_suffix(1);
  return error_or_oom(kind_of(rc), static_cast<int>(rc), message);
}

bool istarts_with(std::string_view s, std::string_view prefix) noexcept {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char a = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
    if (a != prefix[i]) return false;
  }
  return true;
}

// Redirects followed by one transfer, beyond which it fails.
constexpr unsigned max_redirects = 10;

long timeout_ms(std::chrono::nanoseconds timeout) noexcept {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
  // 0 would mean "no limit" to libcurl.
  return static_cast<long>(std::clamp<std::chrono::milliseconds::rep>(ms, 1, LONG_MAX));
}

// The upper-case HTTP_PROXY is honoured for http URLs like the lower-case
// one, which takes precedence. libcurl itself reads only the lower-case
// form; in a CGI environment (REQUEST_METHOD set) the upper-case variable
// may have been filled from a client's "Proxy:" header, so it is ignored
// there.
const char* upper_case_http_proxy() noexcept {
  if (std::getenv("http_proxy") != nullptr) return nullptr;
  if (std::getenv("REQUEST_METHOD") != nullptr) return nullptr;
  const char* value = std::getenv("HTTP_PROXY");
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Easy handles of finished transfers, set back to their defaults and used
// again: a fresh handle costs its allocation and set-up on every request.
// (Its receive buffer is allocated and freed by each transfer all the same;
// see prepare.) The connections themselves belong to the engines, not to the
// handles.

class EasyPool {
 public:
  EasyPool() { idle_.reserve(max_idle); }

  // An idle handle, or a new one; null when none can be made.
  EasyHandle take() noexcept {
    {
      const std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        EasyHandle h = std::move(idle_.back());
        idle_.pop_back();
        return h;
      }
    }
    return EasyHandle(curl_easy_init());
  }

  // Keeps `h`, no longer in any multi handle, for a later transfer, or
  // frees it when enough are kept. Its options are set back to their
  // defaults first, so it points at nothing of the transfer that used it.
  void give_back(EasyHandle h) noexcept {
    if (!h) return;
    curl_easy_reset(h.get());
    const std::lock_guard lock(mutex_);
    // Room was reserved up front: pushing never allocates.
    if (idle_.size() < max_idle) idle_.push_back(std::move(h));
  }

  std::mutex& fork_lock() noexcept { return mutex_; }

 private:
  static constexpr std::size_t max_idle = 64;
  std::mutex mutex_;
  std::vector<EasyHandle> idle_;
};

// What the engines of one transport share. Listed for fork: the caller
// threads of a child take its locks, which the forking thread holds over the
// fork so that no thread that is gone holds them there.
struct Transport::Shared final : life::Member {
  Shared() : life::Member(false) {}
  ~Shared() { delist(); }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  using life::Member::enlist;

  void lock_for_fork() noexcept override {
    pick_mutex.lock();
    roots_mutex.lock();
    easy_handles.fork_lock().lock();
    bodies.fork_lock().lock();
  }
  void unlock_after_fork() noexcept override {
    bodies.fork_lock().unlock();
    easy_handles.fork_lock().unlock();
    roots_mutex.unlock();
    pick_mutex.unlock();
  }

  // The store of `roots_pem`, parsed when the first TLS connection needs it
  // (a client that speaks plain HTTP never pays for it) and shared with
  // every transport of the process built with the same roots; null when it
  // cannot be built, which fails that connection. Any engine's thread.
  X509_STORE* root_store() noexcept {
    const std::lock_guard lock(roots_mutex);
    if (!roots) {
      try {
        if (auto built = RootStore::for_bundle(roots_pem)) roots = std::move(built).value();
      } catch (...) {
        // No memory: the next connection tries again.
      }
    }
    return roots ? roots->get() : nullptr;
  }

  long timeout_ms = 0;
  std::size_t max_body_bytes = http::max_body_bytes;
  std::string roots_pem;
  std::mutex roots_mutex;
  std::shared_ptr<const RootStore> roots;
  BodyPool bodies;
  EasyPool easy_handles;
  std::mutex pick_mutex;  // one transfer at a time picks its engine
};

// ---------------------------------------------------------------------------
// One transfer: its easy handle and everything the handle points at. It is
// built on the caller's thread and then belongs to one engine's thread. The
// lists that hold transfers move them by splicing, which never allocates, so
// a transfer is never lost for want of memory once it has been handed over.

struct Transfer;
using TransferList = std::list<std::unique_ptr<Transfer>>;

struct Transfer {
  // Why the transfer's own callbacks stopped it.
  enum class Abort : unsigned char { none, replay, body_too_large, out_of_memory };

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  // The handle goes back to the pool before the strings and lists it points
  // at are gone; once the process exits it is left as it is.
  ~Transfer() {
    if (life::exiting()) static_cast<void>(easy.release());
    if (shared != nullptr) shared->easy_handles.give_back(std::move(easy));
  }

  TransferList::iterator self;          // its place in whichever list holds it
  Transport::Shared* shared = nullptr;  // its transport's, which outlives the transfer
  EasyHandle easy;
  HeaderList headers;
  std::string url;   // of the hop under way
  std::string body;  // of the request, kept for redirects that send it again
  std::string content_type;
  bool sends_body = false;  // by the hop under way; a GET sends neither body nor type
  // The time-out counts from here, across all its hops.
  std::chrono::steady_clock::time_point started;
  char errbuf[CURL_ERROR_SIZE] = {};

  // The header block being received.
  int block_status = 0;
  bool block_has_location = false;  // with a value
  // The hop's answer is a redirect to follow, with the code
  // `redirect_status`; its body is read and dropped.
  bool following = false;
  int redirect_status = 0;
  std::size_t dropped_body_bytes = 0;
  // Requests started by the hop under way (see on_prereq), and redirects
  // followed by the transfer.
  unsigned requests_started = 0;
  unsigned redirects_followed = 0;
  Abort abort = Abort::none;

  // Holds the result being built, and the caller's handler.
  std::shared_ptr<Transport::Completion> completion;
  std::shared_ptr<Transport::CancelToken> cancel;

  TransferResult& result() noexcept { return completion->result; }

  std::size_t body_bound() const noexcept { return shared != nullptr ? shared->max_body_bytes : max_body_bytes; }

  void set_cancelled() noexcept {
    auto& r = result();
    r.cancelled = true;
    if (!r.error) r.error = error_or_oom(HttpError::Kind::other, CURLE_ABORTED_BY_CALLBACK, "Transfer cancelled");
  }

  // Records how the transfer library ended the transfer.
  void set_outcome(CURLcode rc) noexcept {
    auto& r = result();
    switch (abort) {
      case Abort::replay:
        r.error = error_or_oom(HttpError::Kind::other, CURLE_SEND_ERROR,
                               "Connection closed after the request was sent; it is not sent again");
        return;
      case Abort::body_too_large:
        r.error = error_or_oom(HttpError::Kind::other, CURLE_FILESIZE_EXCEEDED, "Answer body too large");
        return;
      case Abort::out_of_memory:
        r.error = out_of_memory_error();
        return;
      case Abort::none:
        break;
    }
    if (rc == CURLE_OK) {
      // The transfer library also ends a transfer well when the connection
      // closes right after a status line or in the middle of the headers;
      // only a header block that ended (its empty line arrived) is an
      // answer. Anything less is a broken connection.
      if (!r.answered) {
        r.error = error_or_oom(HttpError::Kind::other, CURLE_RECV_ERROR,
                               "Connection closed before the answer's headers were complete");
      }
      return;
    }
    r.error = make_error(rc, errbuf);
    // A proxy that answers the tunnel's CONNECT with an error: no
    // connection to the server was made.
    long tunnel = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_HTTP_CONNECTCODE, &tunnel);
    if (r.error->kind == HttpError::Kind::other && tunnel != 0 && (tunnel < 200 || tunnel > 299)) {
      r.error->kind = HttpError::Kind::connect;
    }
  }

  // Called as each request is about to go out on its connection. Each hop
  // (the first request, and one per redirect followed) sends its request
  // once. A second one is the transfer library sending it again on a fresh
  // connection because a kept-alive one died before an answer came; the
  // server may well have acted on the first copy (executed a swap, say), so
  // the transfer fails instead and the request loop decides whether to try
  // again.
  static int on_prereq(void* self, char*, char*, int, int) noexcept {
    auto& t = *static_cast<Transfer*>(self);
    if (++t.requests_started > 1) {
      t.abort = Abort::replay;
      return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
  }

  // Opens the socket of each new connection. One opened after the hop's
  // request went out can only be for sending that request again; it is
  // refused before any connection or handshake is made, with the same
  // outcome as above.
  static curl_socket_t on_open_socket(void* self, curlsocktype, curl_sockaddr* address) noexcept {
    auto& t = *static_cast<Transfer*>(self);
    if (t.requests_started > 0) {
      t.abort = Abort::replay;
      return CURL_SOCKET_BAD;
    }
    // Not inherited by programs the host starts.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) noexcept {
    auto& t = *static_cast<Transfer*>(self);
    return t.header_line(std::string_view(data, size * count)) ? size * count : 0;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) noexcept {
    auto& t = *static_cast<Transfer*>(self);
    const std::size_t n = size * count;
    if (t.following) {
      // The body of a redirect: read to keep the connection, then dropped,
      // under the same bound as an answer's.
      if (n > t.body_bound() - t.dropped_body_bytes) return t.stop_body(Abort::body_too_large);
      t.dropped_body_bytes += n;
      return n;
    }
    std::string& body = t.result().body;
    if (n > t.body_bound() - body.size()) return t.stop_body(Abort::body_too_large);
    try {
      body.append(data, n);
    } catch (...) {
      return t.stop_body(Abort::out_of_memory);
    }
    return n;
  }

  // Ends the transfer from the body callback, handing back what was read.
  std::size_t stop_body(Abort why) noexcept {
    abort = why;
    std::string().swap(result().body);
    return CURL_WRITEFUNC_ERROR;
  }

  // 1xx answers come with header blocks of their own, before the hop's
  // answer; the hop's block ends either in a redirect to follow or in the
  // answer of the transfer. False stops the transfer.
  bool header_line(std::string_view line) noexcept {
    if (line.starts_with("HTTP/")) {
      block_status = 0;
      block_has_location = false;
      const auto space = line.find(' ');
      if (space != std::string_view::npos) {
        int code = 0;
        std::size_t i = space + 1;
        for (int digits = 0; digits < 3 && i < line.size() && line[i] >= '0' && line[i] <= '9'; ++digits, ++i) {
          code = code * 10 + (line[i] - '0');
        }
        block_status = code;
      }
    } else if (line == "\r\n" || line == "\n") {
      if (block_status < 200) return true;
      if (is_followed_redirect(block_status) && block_has_location) {
        // Without a Location (or with an empty one) the redirect is the
        // answer.
        following = true;
        redirect_status = block_status;
        return true;
      }
      return final_header_block_ended();
    } else if (istarts_with(line, "location:") && has_value(line.substr(9))) {
      block_has_location = true;
    }
    return true;
  }

  static bool has_value(std::string_view rest) noexcept {
    return rest.find_first_not_of(" \t\r\n") != std::string_view::npos;
  }

  // The codes HTTP defines as redirects to another URL. 300 (a choice for
  // the user), 304 (a cache's answer), 305 and 306 (no longer used) and
  // codes HTTP does not define are answers, whatever Location they carry.
  static bool is_followed_redirect(int status) noexcept {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  }

  bool final_header_block_ended() noexcept {
    auto& r = result();
    r.answered = true;
    r.status = static_cast<std::uint16_t>(block_status);
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length <= 0) {
      return true;
    }
    if (static_cast<std::uint64_t>(length) > body_bound()) {
      abort = Abort::body_too_large;
      return false;
    }
    // Room for the whole body when its length is announced, instead of a
    // chain of regrowths and copies for large answers. Only a saving: when
    // memory is short the body grows as it comes.
    const auto size = static_cast<std::size_t>(length);
    try {
      if (r.body.empty() && shared != nullptr) {
        r.body = shared->bodies.take(size);
      } else {
        r.body.reserve(size);
      }
    } catch (...) {
    }
    return true;
  }
};

struct Transport::CancelToken {
  std::weak_ptr<Engine> engine;  // the one the transfer is handed to
  std::atomic<bool> requested{false};
};

namespace {
std::optional<HttpError> follow_redirect(Transfer& t) noexcept;
}  // namespace

// ---------------------------------------------------------------------------
// One engine: a multi handle, its connection pool and its thread.

class Transport::Engine final : public life::Member {
 public:
  Engine(std::shared_ptr<Shared> shared, MultiHandle multi)
      : life::Member(true), shared_(std::move(shared)), multi_(std::move(multi)) {}
  ~Engine() { delist(); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  using life::Member::enlist;

  void wake_for_exit() noexcept override { wake(); }
  void wake_for_fork() noexcept override { wake(); }

  // Starts the engine's thread, which keeps the engine alive until it ends.
  // Throws std::system_error when it cannot be started.
  static void start_thread(const std::shared_ptr<Engine>& engine) {
    engine->threads_.add();
    try {
      engine->thread = std::thread([engine] {
        engine->run();
        engine->threads_.finished();
      });
    } catch (...) {
      engine->threads_.not_started();
      throw;
    }
  }

  // Stops the thread and waits for it. Nothing is done to an engine
  // inherited from the parent process (its thread is not in this one, and
  // its connections are the parent's): it is kept, untouched, for good.
  void request_stop_unless_inherited(const std::shared_ptr<Engine>& self) noexcept {
    if (inherited()) {
      self_ = self;
      return;
    }
    request_stop();
  }
  void join_unless_inherited() noexcept {
    if (inherited() || !thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else if (threads_.wait_finished_or_parked()) {
      thread.join();
    } else {
      // Parked by the exit hook, with everything it holds.
      thread.detach();
    }
  }

  // Transfers handed over and not yet delivered back.
  std::size_t load() const noexcept { return load_.load(std::memory_order_relaxed); }

  // Counts a transfer about to be handed over, until it is delivered back
  // or dropped.
  void claim() noexcept { load_.fetch_add(1, std::memory_order_relaxed); }
  void unclaim() noexcept { load_.fetch_sub(1, std::memory_order_relaxed); }

  // Takes the one transfer of `one`, claimed before. Once the engine has
  // parked for exit the transfer ends there and then.
  // The engine's thread is woken only when it sleeps (or is about to):
  // one that is awake takes the transfer on its next turn anyway, and each
  // needless wake-up would cost it a write, a read and a turn of its loop.
  void submit(TransferList& one) noexcept {
    {
      const std::lock_guard lock(mutex_);
      if (!parked_) {
        incoming_.splice(incoming_.end(), one);
      }
    }
    if (!one.empty()) {
      one.front()->result().error = exiting_error();
      deliver(one, one.begin());
      return;
    }
    if (sleeping_.load()) wake();
  }

  // A cancel token of one of its transfers was set.
  void cancel_requested() noexcept {
    cancel_pending_.store(true);
    wake();
  }

  void request_stop() noexcept {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
  }

  // Once the engine has parked, a transfer handed over ends at once.
  bool parked() noexcept {
    const std::lock_guard lock(mutex_);
    return parked_;
  }

  void wake() noexcept { curl_multi_wakeup(multi_.get()); }

  void run() noexcept;

  std::thread thread;

 private:
  void add_incoming() noexcept;
  void cancel_requested_transfers() noexcept;
  void read_finished() noexcept;
  void keep_connections_for(std::size_t in_use) noexcept;
  void stop_everything() noexcept;
  [[noreturn]] void park_for_exit() noexcept;

  // Posts the transfer's completion and frees the transfer. When the post
  // finds no memory, the transfer waits in `undelivered_` and is posted
  // again on a later turn.
  void deliver(TransferList& from, TransferList::iterator it) noexcept {
    const auto& completion = (*it)->completion;
    // Counted off before the caller can run: a caller that goes on with its
    // next request must find this engine, and its connection, free again.
    load_.fetch_sub(1, std::memory_order_relaxed);
    try {
      completion->post(completion);
    } catch (...) {
      load_.fetch_add(1, std::memory_order_relaxed);
      undelivered_.splice(undelivered_.end(), from, it);
      return;
    }
    from.erase(it);
  }

  void deliver_again() noexcept {
    while (!undelivered_.empty()) {
      const std::size_t before = undelivered_.size();
      deliver(undelivered_, undelivered_.begin());
      // Still no memory: the rest waits for the next turn too.
      if (undelivered_.size() == before) return;
    }
  }

  // Bounds the connections kept idle, whatever the peak of concurrency.
  static constexpr std::size_t max_kept_connections = 1024;

  // Outlives every transfer, whose handle goes back to its pool.
  const std::shared_ptr<Shared> shared_;
  MultiHandle multi_;
  std::atomic<std::size_t> load_{0};
  std::atomic<bool> cancel_pending_{false};
  // Set while the engine's thread waits, or is about to, for readiness;
  // see submit and run.
  std::atomic<bool> sleeping_{false};

  std::mutex mutex_;
  TransferList incoming_;
  bool stopping_ = false;
  bool parked_ = false;

  life::ThreadTally threads_;
  // Set on an engine inherited from the parent process, so that it is never
  // destroyed: that would close the parent's connections.
  std::shared_ptr<Engine> self_;
  // The transfers of an engine parked for exit, never freed: their handles
  // are still in the multi handle.
  TransferList abandoned_;

  // Used by the engine's thread only.
  TransferList active_;
  TransferList undelivered_;
  std::size_t kept_connections_ = 0;
};

void Transport::Engine::add_incoming() noexcept {
  TransferList added;
  {
    const std::lock_guard lock(mutex_);
    added.splice(added.end(), incoming_);
  }
  while (!added.empty()) {
    const auto it = added.begin();
    Transfer& t = **it;
    if (t.cancel && t.cancel->requested.load()) {
      // Cancelled before it reached this thread.
      t.set_cancelled();
      deliver(added, it);
    } else if (const CURLMcode mc = curl_multi_add_handle(multi_.get(), t.easy.get()); mc != CURLM_OK) {
      t.result().error = error_or_oom(HttpError::Kind::other, CURLE_FAILED_INIT, curl_multi_strerror(mc));
      deliver(added, it);
    } else {
      active_.splice(active_.end(), added, it);
    }
  }
  keep_connections_for(active_.size());
}

void Transport::Engine::cancel_requested_transfers() noexcept {
  if (!cancel_pending_.exchange(false)) return;
  for (auto it = active_.begin(); it != active_.end();) {
    const auto next = std::next(it);
    Transfer& t = **it;
    if (t.cancel && t.cancel->requested.load()) {
      curl_multi_remove_handle(multi_.get(), t.easy.get());
      t.set_cancelled();
      deliver(active_, it);
    }
    it = next;
  }
}

void Transport::Engine::read_finished() noexcept {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    // The message dies with the handle's removal: copy it first.
    CURL* const easy = msg->easy_handle;
    const CURLcode rc = msg->data.result;
    char* priv = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &priv);
    auto* t = reinterpret_cast<Transfer*>(priv);
    curl_multi_remove_handle(multi_.get(), easy);
    if (t == nullptr) continue;
    if (rc == CURLE_OK && t->following) {
      // A redirect: the same transfer goes on with its next hop.
      auto error = follow_redirect(*t);
      if (!error) {
        const CURLMcode mc = curl_multi_add_handle(multi_.get(), easy);
        if (mc == CURLM_OK) continue;
        error = error_or_oom(HttpError::Kind::other, CURLE_FAILED_INIT, curl_multi_strerror(mc));
      }
      t->result().error = std::move(error);
    } else {
      t->set_outcome(rc);
    }
    deliver(active_, t->self);
  }
}

// The idle connections kept for reuse. libcurl's own rule keeps four per
// transfer still under way at the moment one ends, so when a burst of
// concurrent transfers winds down most of its connections are closed and the
// next burst connects anew. Keeping as many as were ever in use at once
// (never fewer than four) costs no descriptors beyond that peak.
void Transport::Engine::keep_connections_for(std::size_t in_use) noexcept {
  const std::size_t wanted = std::clamp<std::size_t>(in_use, 4, max_kept_connections);
  if (wanted <= kept_connections_) return;
  if (curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, static_cast<long>(wanted)) == CURLM_OK) {
    kept_connections_ = wanted;
  }
  // As many bodies may be read at once as transfers run at once, on all
  // engines together; each engine raises the bound to its own peak.
  shared_->bodies.keep_up_to(wanted);
}

void Transport::Engine::run() noexcept {
  BodyPool& bodies = shared_->bodies;
  for (;;) {
    // Here the thread holds no lock and is inside neither libcurl nor
    // OpenSSL.
    life::pause_if_forking();
    if (life::exiting()) park_for_exit();
    bool stop = false;
    {
      const std::lock_guard lock(mutex_);
      stop = stopping_;
    }
    add_incoming();
    cancel_requested_transfers();
    if (stop) break;

    int running = 0;
    curl_multi_perform(multi_.get(), &running);
    read_finished();
    deliver_again();
    // Woken by new transfers, cancellations, stopping and the first body
    // handed back; libcurl shortens the wait to its own next time-out. A
    // completion that could not be posted is tried again soon.
    const int wait_ms = undelivered_.empty() ? static_cast<int>(bodies.check_after().count()) : 10;
    // Set before the last look at the incoming list: a transfer submitted
    // after that look finds the flag set and wakes the wait; one submitted
    // before it is seen here (both sides go through the list's lock).
    sleeping_.store(true);
    bool incoming = false;
    {
      const std::lock_guard lock(mutex_);
      incoming = !incoming_.empty();
    }
    if (!incoming) curl_multi_poll(multi_.get(), nullptr, 0, wait_ms, nullptr);
    sleeping_.store(false);
    bodies.trim_if_idle();
  }
  stop_everything();
}

// Stopping: whatever is still under way or waiting ends as cancelled.
void Transport::Engine::stop_everything() noexcept {
  while (!active_.empty()) {
    Transfer& t = *active_.front();
    curl_multi_remove_handle(multi_.get(), t.easy.get());
    t.set_cancelled();
    deliver(active_, active_.begin());
  }
  TransferList rest;
  {
    const std::lock_guard lock(mutex_);
    rest.splice(rest.end(), incoming_);
  }
  while (!rest.empty()) {
    rest.front()->set_cancelled();
    deliver(rest, rest.begin());
  }
  // A few more tries for completions that found no memory; those still
  // undelivered then are dropped with their handlers.
  for (int i = 0; i < 100 && !undelivered_.empty(); ++i) {
    deliver_again();
    if (!undelivered_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Exit: every transfer held ends with an error for its caller, and the
// thread stops for good without another call into libcurl, which would reach
// OpenSSL after its clean-up. The transfers stay where they are.
void Transport::Engine::park_for_exit() noexcept {
  TransferList held;
  {
    const std::lock_guard lock(mutex_);
    parked_ = true;
    held.splice(held.end(), incoming_);
  }
  held.splice(held.end(), active_);
  for (auto& t : held) t->result().error = exiting_error();
  held.splice(held.end(), undelivered_);
  for (auto& t : held) {
    try {
      t->completion->post(t->completion);
    } catch (...) {
    }
  }
  abandoned_.splice(abandoned_.end(), held);
  threads_.park();
}

// ---------------------------------------------------------------------------

namespace {

// Engines per transport: one keeps up with a few callers, but its single
// thread caps small answers under many callers; a few spread them. Each has
// its own pool of connections.
std::size_t engine_count() noexcept {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores / 2, 1, 4);
}

// Transfers an engine takes before the next one is used (see
// new_cancel_token). One engine thread keeps up with about four callers of
// small answers; sixteen callers on one engine made that thread the
// bottleneck (calls took more than twice as long as with four engines, for
// no less CPU per call), so 16 callers now spread over four engines.
constexpr std::size_t transfers_per_engine = 4;

// Hands a connection being set up the one shared store of trusted roots,
// in place of the empty one the transfer library made for it. Servers and
// HTTPS proxies are both checked against it.
CURLcode use_shared_roots(CURL*, void* ssl_ctx, void* shared) noexcept {
  X509_STORE* store = static_cast<Transport::Shared*>(shared)->root_store();
  if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
  return CURLE_OK;
}

// The scheme of `url`, which must be absolute: libcurl would guess a scheme
// for a URL without one. On failure the error that ends the transfer.
std::optional<HttpError> scheme_of(const std::string& url, std::string& scheme) {
  UrlHandle parsed(curl_url());
  if (!parsed) return out_of_memory_error();
  if (const CURLUcode uc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME)) {
    return error_or_oom(HttpError::Kind::other, CURLE_URL_MALFORMAT, curl_url_strerror(uc));
  }
  char* scheme_raw = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme_raw, 0) == CURLUE_OUT_OF_MEMORY) {
    return out_of_memory_error();
  }
  const CurlString owned(scheme_raw);
  scheme = owned ? owned.get() : "";
  return std::nullopt;
}

// Sets the easy handle up for the hop to `t.url`: what changes from one
// redirect to the next. A hop that sends the body sends it with its content
// type; any other is a GET with neither. The proxy is the one for the hop's
// own scheme, and the hop gets what is left of the transfer's time. May
// throw std::bad_alloc.
std::optional<HttpError> set_up_hop(Transfer& t) {
  std::string scheme;
  if (auto error = scheme_of(t.url, scheme)) return error;

  HeaderList lines;
  const auto add_line = [&lines](const char* line) {
    curl_slist* grown = curl_slist_append(lines.get(), line);
    if (grown == nullptr) return false;
    (void)lines.release();
    lines.reset(grown);
    return true;
  };
  for (const char* line : {"Expect:", "Accept:"}) {
    if (!add_line(line)) return out_of_memory_error();
  }
  if (t.sends_body) {
    // An empty content type suppresses the form type libcurl would send.
    const std::string line = "Content-Type: " + t.content_type;
    if (!add_line(t.content_type.empty() ? "Content-Type:" : line.c_str())) return out_of_memory_error();
  }

  CURL* const h = t.easy.get();
  CURLcode rc = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_URL, t.url.c_str());
  set(CURLOPT_HTTPHEADER, lines.get());
  if (rc != CURLE_OK) return make_error(rc, nullptr);
  // The handle points at the new lines now; the old ones can go.
  t.headers = std::move(lines);
  if (t.sends_body) {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
    set(CURLOPT_POSTFIELDS, t.body.data());
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  // None set: libcurl picks the proxy of the hop's scheme from the
  // environment, or none when NO_PROXY names the host.
  set(CURLOPT_PROXY, scheme == "http" ? upper_case_http_proxy() : static_cast<const char*>(nullptr));
  const auto elapsed =
      std::chrono::floor<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t.started).count();
  set(CURLOPT_TIMEOUT_MS,
      std::max(t.shared->timeout_ms - static_cast<long>(std::min<long long>(elapsed, LONG_MAX)), 1L));
  if (rc != CURLE_OK) return make_error(rc, nullptr);
  return std::nullopt;
}

// Sets the easy handle up for `request`; on failure the error that ends the
// transfer at once. May throw std::bad_alloc.
std::optional<HttpError> prepare(Transfer& t, TransferRequest& request, Transport::Shared& shared) {
  t.started = std::chrono::steady_clock::now();
  t.url = std::move(request.url);
  // The URL goes to libcurl as a C string: a NUL inside would cut it short
  // and send a request the caller did not ask for.
  if (t.url.find('\0') != std::string::npos) {
    return error_or_oom(HttpError::Kind::other, CURLE_URL_MALFORMAT, curl_url_strerror(CURLUE_MALFORMED_INPUT));
  }
  if (request.body) {
    if (request.body->content_type.find('\0') != std::string::npos) {
      return error_or_oom(HttpError::Kind::other, CURLE_BAD_FUNCTION_ARGUMENT, "Content type holds a NUL byte");
    }
    t.sends_body = true;
    t.content_type = std::move(request.body->content_type);
    t.body = std::move(request.body->bytes);
  }

  t.easy = shared.easy_handles.take();
  if (!t.easy) return error_or_oom(HttpError::Kind::other, CURLE_FAILED_INIT, "Failed to initialise a transfer");
  CURL* h = t.easy.get();

  CURLcode rc = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_PRIVATE, static_cast<void*>(&t));
  set(CURLOPT_ERRORBUFFER, t.errbuf);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Every hop, redirects included, is http or https. Redirects are followed
  // by the engine, one hop at a time (see follow_redirect), not by libcurl,
  // which would follow any 3xx with a Location and send every hop with the
  // first one's headers and proxy.
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_OPENSOCKETFUNCTION, &Transfer::on_open_socket);
  set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(&t));
  set(CURLOPT_PREREQFUNCTION, &Transfer::on_prereq);
  set(CURLOPT_PREREQDATA, static_cast<void*>(&t));
  set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
  set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
  // The receive buffer stays at the transfer library's default of 16 KiB.
  // The library allocates it as each transfer starts and frees it as the
  // transfer ends, on the engine's thread, reused handle or not. A buffer of
  // 128 KiB lies at the C library's threshold for mapped blocks, and a few
  // of them freed together leave so much free memory at the top of the
  // engine thread's heap that each free hands pages back to the system and
  // each next transfer faults them in again, every hand-back interrupting
  // all the threads of the process to flush their address translations:
  // with many callers that cost several times the reads it saved on large
  // answers, and a 64 KiB buffer still paid part of it.
  // TLS 1.2 or 1.3, checked against the shared store of trusted roots only:
  // no system file or directory, for the server and for an HTTPS proxy.
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_SSL_CTX_FUNCTION, &use_shared_roots);
  set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&shared));
  if (rc != CURLE_OK) return make_error(rc, nullptr);
  return set_up_hop(t);
}

// The hop of a transfer whose answer was a redirect to follow has ended;
// sets the handle up for the next one, or tells why there is none. At most
// max_redirects are followed. 303 asks for a GET; a POST answered 301 or 302
// goes on as a GET too, as HTTP clients have long done. 307 and 308 send the
// same request, body and all, again.
std::optional<HttpError> follow_redirect(Transfer& t) noexcept {
  if (t.redirects_followed >= max_redirects) {
    return error_or_oom(HttpError::Kind::other, CURLE_TOO_MANY_REDIRECTS, "Maximum (10) redirects followed");
  }
  // The Location as libcurl resolved it against the hop's URL, once the
  // hop has ended: the URL it would have followed.
  char* target = nullptr;
  if (curl_easy_getinfo(t.easy.get(), CURLINFO_REDIRECT_URL, &target) != CURLE_OK || target == nullptr) {
    return error_or_oom(HttpError::Kind::other, CURLE_URL_MALFORMAT, "Redirect to a location that cannot be read");
  }
  try {
    t.url = target;
  } catch (...) {
    return out_of_memory_error();
  }
  ++t.redirects_followed;
  if (t.redirect_status == 301 || t.redirect_status == 302 || t.redirect_status == 303) t.sends_body = false;
  t.following = false;
  t.redirect_status = 0;
  t.dropped_body_bytes = 0;
  t.requests_started = 0;
  t.block_status = 0;
  t.block_has_location = false;
  t.errbuf[0] = '\0';
  try {
    return set_up_hop(t);
  } catch (...) {
    return out_of_memory_error();
  }
}

}  // namespace

// ---------------------------------------------------------------------------

namespace {

// Stops `engines`, as far as they are this process's, and waits for their
// threads.
void retire(std::vector<std::shared_ptr<Transport::Engine>>& engines) noexcept {
  for (auto& engine : engines) engine->request_stop_unless_inherited(engine);
  for (auto& engine : engines) engine->join_unless_inherited();
}

// The engines of a transport, each with its thread running.
Result<std::vector<std::shared_ptr<Transport::Engine>>, std::string> start_engines(
    const std::shared_ptr<Transport::Shared>& shared) {
  std::vector<std::shared_ptr<Transport::Engine>> engines;
  // Whatever fails half way stops the engines already running first: a
  // thread left joinable would end the process.
  try {
    for (std::size_t i = 0, n = engine_count(); i < n; ++i) {
      MultiHandle multi(curl_multi_init());
      if (!multi) {
        retire(engines);
        return Err(std::string("Failed to create the transfer engine"));
      }
      // A multi handle that could not open the descriptors it is woken
      // through is still made; its thread would then learn of new
      // transfers, cancellations and the request to stop only when its wait
      // runs out. Waking it once tells: the byte left behind only ends the
      // thread's first wait early.
      if (curl_multi_wakeup(multi.get()) != CURLM_OK) {
        retire(engines);
        return Err(std::string("Failed to create the transfer engine: no descriptors to wake it through"));
      }
      engines.push_back(std::make_shared<Transport::Engine>(shared, std::move(multi)));
      engines.back()->enlist();
      Transport::Engine::start_thread(engines.back());
    }
  } catch (const std::system_error& e) {
    retire(engines);
    return Err(std::string("Failed to start the transfer thread: ") + e.what());
  } catch (...) {
    retire(engines);
    throw;
  }
  return engines;
}

}  // namespace

Result<std::unique_ptr<Transport>, std::string> Transport::create(Options options) {
  if (const CURLcode rc = global_init(); rc != CURLE_OK) return Err(std::string(curl_easy_strerror(rc)));
  if (life::exiting()) return Err(std::string(life::exiting_message));
  auto shared = std::make_shared<Shared>();
  shared->timeout_ms = timeout_ms(options.timeout);
  shared->max_body_bytes = options.max_body_bytes;
  shared->roots_pem = std::move(options.trusted_roots_pem);
  shared->enlist();

  auto engines = start_engines(shared);
  if (!engines) return Err(std::move(engines).error());
  return std::make_unique<Transport>(std::move(shared), std::move(engines).value());
}

Transport::Transport(std::shared_ptr<Shared> shared, std::vector<std::shared_ptr<Engine>> engines)
    : shared_(std::move(shared)), engines_(std::move(engines)), engines_generation_(life::generation()) {}

Transport::~Transport() { retire(engines_); }

// In a child process the engines inherited from the parent have no threads
// here and their connections are the parent's: the first transfer started in
// the child leaves them as they are and starts fresh ones.
void Transport::refresh_engines() {
  const std::uint64_t now = life::generation();
  auto fresh = start_engines(shared_);
  if (!fresh) throw std::runtime_error("Failed to restart the transfer engines after fork: " + fresh.error());
  std::vector<std::shared_ptr<Engine>> surplus = std::move(fresh).value();
  {
    const std::lock_guard lock(shared_->pick_mutex);
    if (engines_generation_.load() != now) {
      for (auto& engine : engines_) engine->request_stop_unless_inherited(engine);
      engines_.swap(surplus);
      engines_generation_.store(now);
      // What is left in `surplus` is the inherited engines, kept for good.
    }
  }
  retire(surplus);
}

HttpError Transport::out_of_memory() noexcept { return out_of_memory_error(); }

HttpError Transport::start_failure() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return out_of_memory_error();
  } catch (const std::exception& e) {
    return error_or_oom(HttpError::Kind::other, CURLE_FAILED_INIT, e.what());
  } catch (...) {
    return out_of_memory_error();
  }
}

void Transport::fail_to_start(const std::shared_ptr<Completion>& completion, const std::shared_ptr<CancelToken>& cancel,
                              HttpError error) noexcept {
  if (cancel) {
    if (const auto engine = cancel->engine.lock()) engine->unclaim();
  }
  completion->result.error = std::move(error);
  try {
    completion->post(completion);
  } catch (...) {
  }
}

std::shared_ptr<Transport::CancelToken> Transport::new_cancel_token() {
  if (engines_generation_.load() != life::generation()) refresh_engines();
  auto token = std::make_shared<CancelToken>();
  // The first engine, in a fixed order, that has fewer than
  // transfers_per_engine under way; when all have that many, the one with
  // the fewest. An engine carries a few transfers at once for little more
  // than one: its thread wakes once for all that are ready. Spreading a
  // handful of callers over every engine instead costs each engine a
  // wake-up per transfer, which took about half as much CPU again per call.
  // The fixed order also has a burst like an earlier one land on the same
  // engines and find their connections open.
  const std::lock_guard lock(shared_->pick_mutex);
  const std::shared_ptr<Engine>* best = nullptr;
  for (const auto& engine : engines_) {
    if (engine->load() < transfers_per_engine) {
      best = &engine;
      break;
    }
  }
  if (best == nullptr) {
    best = &engines_.front();
    for (const auto& engine : engines_) {
      if (engine->load() < (*best)->load()) best = &engine;
    }
  }
  (*best)->claim();
  token->engine = *best;
  return token;
}

void Transport::recycle_body(std::string body) noexcept {
  if (shared_->bodies.give_back(std::move(body))) {
    const std::lock_guard lock(shared_->pick_mutex);
    for (auto& engine : engines_) engine->wake();
  }
}

void Transport::CancelHandler::operator()(boost::asio::cancellation_type type) noexcept {
  if (type == boost::asio::cancellation_type::none) return;
  token_->requested.store(true);
  if (const auto engine = token_->engine.lock()) engine->cancel_requested();
}

void Transport::start(TransferRequest request, std::shared_ptr<Completion> completion,
                      std::shared_ptr<CancelToken> cancel) noexcept {
  if (life::exiting()) {
    fail_to_start(completion, cancel, exiting_error());
    return;
  }
  TransferList one;
  try {
    one.push_back(std::make_unique<Transfer>());
  } catch (...) {
    fail_to_start(completion, cancel, out_of_memory_error());
    return;
  }
  Transfer& t = *one.front();
  t.self = one.begin();
  t.shared = shared_.get();
  t.completion = completion;
  t.cancel = cancel;
  std::optional<HttpError> error;
  try {
    error = prepare(t, request, *shared_);
  } catch (...) {
    error = out_of_memory_error();
  }
  const auto engine = cancel->engine.lock();
  if (error || !engine) {
    fail_to_start(completion, cancel, error ? std::move(*error) : out_of_memory_error());
    return;
  }
  engine->submit(one);
}

}  // namespace zephlar::http
