// The request path against the loopback fake service, in one run:
//   (a) CoreClient::list_pairs with no cache: GET, status check and typed
//       decode of a 1,000-pair answer, one call after another;
//   (b) a plain libcurl easy handle reusing its connection, doing the same
//       GET and the same decode;
//   (c) 64 concurrent callers on one CoreClient, on an io_context run by one
//       thread per core, against (d) one caller;
//   (e) the TCP connections the service accepted for 10,000 sequential calls;
// and on the service's default answers, a few kilobytes each:
//   (f) CoreClient::list_pairs with no cache (GET, 2 pairs) and
//       CoreClient::get_quote_by_pair (POST), one call after another, each
//       beside (g) a plain libcurl easy handle reusing its connection doing
//       the same request and the same decode;
//   (h) a cached ZephClient::list_pairs (the blocking wrapper, compact JSON
//       text out) beside the same cached core operation awaited directly;
//   (i) N = 1, 4, 16 and 64 caller threads sharing one ZephClient (the
//       blocking wrapper, cache off) calling list_pairs on the default pair
//       list, beside (j) as many threads of plain libcurl, one easy handle
//       each, doing the same GET and the same decode.
//
//   transport [--calls N] [--only c|small|f|h|i] [--side i|j --callers N]
//
// --only c runs just (c) and (d), for profiling the concurrent path; --only
// small runs just (f) to (h); --only f runs just the calls of (f)'s
// list_pairs, for profiling the path of a small answer, and --only h just
// the cached ZephClient::list_pairs calls of (h). The small-answer figures are the medians of
// several rounds, alternating which side goes first. --only i runs just (i)
// and (j); --side i (or j) --callers N runs that one side with N threads for
// a few seconds, for profiling.
//
// (i)/(j) runs every N of both sides in each round, the order of the sides
// alternating from round to round, and prints the medians over the rounds.
// Its CPU time is that of the whole process over each phase
// (CLOCK_PROCESS_CPUTIME_ID), so the in-process service's share is included,
// equally on both sides; the ratio of CPU per call is therefore a lower
// bound of the ratio of the client sides alone.
//
// The service runs in this process, on its 4 I/O threads, and so competes
// with the client for the same cores. It sends its standing answer from the
// one copy it keeps, head and body in a gathered write, so per request it
// costs little beyond the kernel's copy into the socket; in a process of its
// own (tests/tools/fake_service_main.cpp) it would cost the same cores.
//
// (c) reaches 6 times (d) only with about 6 cores to spare. Beside (c) and
// (d) the run prints the CPU time the whole process spent per call and the
// time its threads spent ready to run but waiting for a core (from
// /proc/self/task/*/schedstat), with the load average: on a machine busy
// with other work the waiting time shows where the concurrency went.
#include <curl/curl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/client/core_client.hpp"
#include "core/json/json.hpp"
#include "core/models/quote.hpp"
#include "core/models/trading_pair.hpp"
#include "ffi/zeph_client.hpp"
#include "tests/support/fake_service.hpp"

namespace {

namespace asio = boost::asio;
using zephlar::client::CoreClient;
using zephlar::client::CoreConfig;
using zephlar::models::PairQuoteRequest;
using zephlar::models::PairQuoteResponse;
using zephlar::models::TradingPairsResponse;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::shared_ptr<CoreClient> make_client(const std::string& base_url) {
  CoreConfig config;
  config.base_url = base_url;
  config.timeout = 30.0;
  config.max_retries = 0;
  config.cache_ttl = 0;
  auto client = CoreClient::create(config);
  if (!client) {
    std::fprintf(stderr, "client: %s\n", client.error().to_string().c_str());
    std::exit(1);
  }
  return client.value();
}

// Seconds on a core and seconds ready to run but waiting for one.
struct SchedTimes {
  double running = 0;
  double waiting = 0;
  SchedTimes& operator+=(const SchedTimes& o) {
    running += o.running;
    waiting += o.waiting;
    return *this;
  }
  SchedTimes operator-(const SchedTimes& o) const { return {running - o.running, waiting - o.waiting}; }
};

SchedTimes read_schedstat(const std::filesystem::path& path) {
  std::ifstream in(path);
  unsigned long long running = 0;
  unsigned long long waiting = 0;
  if (!(in >> running >> waiting)) return {};
  return {running / 1e9, waiting / 1e9};
}

// Summed over the threads alive now.
SchedTimes process_schedstat() {
  SchedTimes total;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    total += read_schedstat(task.path() / "schedstat");
  }
  return total;
}

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Phase {
  double calls_per_second = 0;
  double cpu_ms_per_call = 0;  // the whole process: client and service
  SchedTimes sched;            // every thread of the process, summed
};

void print_phase(const char* label, const Phase& p) {
  std::printf("%s %9.0f calls/s, CPU %.2f ms/call, threads on a core %.1f s, waiting for one %.1f s\n", label,
              p.calls_per_second, p.cpu_ms_per_call, p.sched.running, p.sched.waiting);
}

// `callers` coroutines, each making calls until `calls` have been made in
// all, on an io_context run by `threads` threads.
Phase run_callers(const std::shared_ptr<CoreClient>& client, int callers, int threads, int calls) {
  asio::io_context io;
  std::atomic<int> left{calls};
  std::atomic<int> failures{0};
  for (int c = 0; c < callers; ++c) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          while (left.fetch_sub(1) > 0) {
            auto pairs = co_await client->list_pairs();
            if (!pairs || pairs->empty()) ++failures;
          }
        },
        asio::detached);
  }
  // The pool's threads are gone by the end, so each counts its own times.
  std::mutex pool_mutex;
  SchedTimes pool_sched;
  const SchedTimes sched_before = process_schedstat();
  const double cpu_before = process_cpu_seconds();
  const auto start = Clock::now();
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) {
    pool.emplace_back([&] {
      io.run();
      const SchedTimes own = read_schedstat("/proc/thread-self/schedstat");
      const std::lock_guard lock(pool_mutex);
      pool_sched += own;
    });
  }
  io.run();
  for (auto& t : pool) t.join();
  const double elapsed = seconds_since(start);
  if (failures) std::fprintf(stderr, "%d calls failed\n", failures.load());
  Phase phase;
  phase.calls_per_second = calls / elapsed;
  phase.cpu_ms_per_call = (process_cpu_seconds() - cpu_before) * 1e3 / calls;
  phase.sched = process_schedstat() - sched_before;
  phase.sched += pool_sched;
  return phase;
}

double load_average() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// One plain libcurl easy handle, kept (and its connection with it) across
// calls, as a careful hand-written client would.
class PlainCurl {
 public:
  explicit PlainCurl(const std::string& url) : easy_(curl_easy_init()) {
    if (!easy_) std::exit(1);
    curl_easy_setopt(easy_.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy_.get(), CURLOPT_WRITEDATA, &body_);
  }

  // A GET; the answer's body, exiting on a failure or a status not 2xx.
  const std::string& get() {
    curl_easy_setopt(easy_.get(), CURLOPT_HTTPGET, 1L);
    return perform();
  }

  // A POST of a JSON body.
  const std::string& post_json(const std::string& json) {
    if (!json_headers_) {
      json_headers_.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
      if (!json_headers_) std::exit(1);
    }
    curl_easy_setopt(easy_.get(), CURLOPT_HTTPHEADER, json_headers_.get());
    curl_easy_setopt(easy_.get(), CURLOPT_POSTFIELDS, json.data());
    curl_easy_setopt(easy_.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(json.size()));
    return perform();
  }

 private:
  const std::string& perform() {
    body_.clear();
    long status = 0;
    if (curl_easy_perform(easy_.get()) != CURLE_OK) std::exit(1);
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status / 100 != 2) std::exit(1);
    return body_;
  }

  std::unique_ptr<CURL, EasyDeleter> easy_;
  std::unique_ptr<curl_slist, HeaderListDeleter> json_headers_;
  std::string body_;
};

double run_plain_curl(const std::string& url, int calls) {
  PlainCurl curl(url);
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) {
    auto decoded = zephlar::json::from_response_body<TradingPairsResponse>(curl.get());
    if (!decoded || decoded->pairs.empty()) std::exit(1);
  }
  return calls / seconds_since(start);
}

// A pairs answer with `count` pairs, made from the service's own default
// pairs so that it reads back as the service would answer.
std::string big_pairs_body(const std::shared_ptr<CoreClient>& client, int count) {
  asio::io_context io;
  TradingPairsResponse response;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto pairs = co_await client->list_pairs();
        if (!pairs || pairs->empty()) std::exit(1);
        for (int i = 0; i < count; ++i) {
          auto pair = (*pairs)[static_cast<std::size_t>(i) % pairs->size()];
          pair.id = pair.id.value_or("pair") + "-" + std::to_string(i);
          response.pairs.push_back(std::move(pair));
        }
      },
      asio::detached);
  io.run();
  response.total = response.limit = count;
  response.timestamp = 1765411200;
  return zephlar::json::to_json(response);
}

// ---------------------------------------------------------------- small answers

// The cost of one call: wall time, and CPU time of the whole process (the
// in-process service's share included, which is the same for both sides of
// a comparison).
struct PerCall {
  double wall_us = 0;
  double cpu_us = 0;
};

// Per call of `calls` calls of `call`, one after another.
PerCall per_call(const std::function<void()>& call, int calls) {
  const double cpu_before = process_cpu_seconds();
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) call();
  return {seconds_since(start) * 1e6 / calls, (process_cpu_seconds() - cpu_before) * 1e6 / calls};
}

// Per call of `calls` awaits of `make_task()` in turn, inside one coroutine
// on an io_context run by this thread.
template <class MakeTask>
PerCall core_per_call(MakeTask make_task, int calls) {
  asio::io_context io;
  PerCall cost;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        const double cpu_before = process_cpu_seconds();
        const auto start = Clock::now();
        for (int i = 0; i < calls; ++i) {
          auto result = co_await make_task();
          if (!result) {
            std::fprintf(stderr, "call failed: %s\n", result.error().to_string().c_str());
            std::exit(1);
          }
        }
        cost = {seconds_since(start) * 1e6 / calls, (process_cpu_seconds() - cpu_before) * 1e6 / calls};
      },
      asio::detached);
  io.run();
  return cost;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

PerCall median(const std::vector<PerCall>& costs) {
  std::vector<double> wall;
  std::vector<double> cpu;
  for (const auto& c : costs) {
    wall.push_back(c.wall_us);
    cpu.push_back(c.cpu_us);
  }
  return {median(std::move(wall)), median(std::move(cpu))};
}

// The medians of `rounds` rounds of `first` and `second`, alternating which
// of them goes first, so that a slow spell of the machine hits both.
std::pair<PerCall, PerCall> paired_medians(const std::function<PerCall()>& first,
                                           const std::function<PerCall()>& second, int rounds) {
  std::vector<PerCall> a;
  std::vector<PerCall> b;
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      a.push_back(first());
      b.push_back(second());
    } else {
      b.push_back(second());
      a.push_back(first());
    }
  }
  return {median(a), median(b)};
}

void print_cost(const char* label, const PerCall& cost) {
  std::printf("    %-46s %9.2f us/call, CPU %9.2f us/call\n", label, cost.wall_us, cost.cpu_us);
}

void print_pair(const char* what, const char* first_label, const PerCall& first, const char* second_label,
                const PerCall& second, const char* ratio_label, double target) {
  std::printf("%s\n", what);
  print_cost(first_label, first);
  print_cost(second_label, second);
  std::printf("    %s = %.2f (target at most %.1f); CPU ratio %.2f\n", ratio_label, first.wall_us / second.wall_us,
              target, first.cpu_us / second.cpu_us);
}

void run_small_answers(int calls) {
  constexpr int rounds = 5;
  zephlar::testing::FakeService service;
  const std::string base_url = service.base_url();
  auto client = make_client(base_url);
  PlainCurl plain_pairs(base_url + "/api/v1/market/pairs");
  PlainCurl plain_quote(base_url + "/api/v1/market/quote");
  const std::size_t pairs_size = plain_pairs.get().size();

  // What get_quote_by_pair("BTC/USDT", 100000, none, BTC_LN) sends.
  PairQuoteRequest quote_request;
  quote_request.from_asset.asset_id = "BTC";
  quote_request.from_asset.layer = zephlar::models::Layer::BTC_LN;
  quote_request.from_asset.amount = 100000;
  quote_request.to_asset.asset_id = "USDT";
  quote_request.to_asset.layer = zephlar::models::Layer::BTC_LN;

  const auto core_pairs = [&] { return core_per_call([&] { return client->list_pairs(); }, calls); };
  const auto core_quote = [&] {
    return core_per_call(
        [&] { return client->get_quote_by_pair("BTC/USDT", 100000, std::nullopt, zephlar::models::Layer::BTC_LN); },
        calls);
  };
  const auto curl_pairs = [&] {
    return per_call(
        [&] {
          auto decoded = zephlar::json::from_response_body<TradingPairsResponse>(plain_pairs.get());
          if (!decoded || decoded->pairs.size() != 2) std::exit(1);
        },
        calls);
  };
  const auto curl_quote = [&] {
    return per_call(
        [&] {
          const std::string json = zephlar::json::to_json(quote_request);
          auto decoded = zephlar::json::from_response_body<PairQuoteResponse>(plain_quote.post_json(json));
          if (!decoded) std::exit(1);
        },
        calls);
  };

  // The blocking wrapper on the same service: once with the cache off, once
  // with it on (filled by a first call).
  const auto wrapper = [&](std::uint64_t cache_ttl) {
    zephlar::ffi::ZephConfig config;
    config.base_url = base_url;
    config.max_retries = 0;
    config.cache_ttl = cache_ttl;
    auto made = zephlar::ffi::ZephClient::create(config);
    if (!made) std::exit(1);
    return std::move(made).value();
  };
  auto uncached_wrapper = wrapper(0);
  auto cached_wrapper = wrapper(3600);
  const auto wrapper_pairs = [&](const std::shared_ptr<zephlar::ffi::ZephClient>& zeph, int n) {
    return per_call(
        [&] {
          if (!zeph->list_pairs()) std::exit(1);
        },
        n);
  };
  const int cached_calls = calls * 20;
  const auto cached_core = [&] {
    return core_per_call([&] { return cached_wrapper->core()->list_pairs(); }, cached_calls);
  };

  // Warm up: connections open, caches filled.
  core_pairs();
  core_quote();
  curl_pairs();
  curl_quote();
  wrapper_pairs(uncached_wrapper, 100);
  wrapper_pairs(cached_wrapper, 100);

  std::printf(
      "small answers: the service's default pair list of 2 pairs, %zu bytes, and a quote; medians of %d rounds\n",
      pairs_size, rounds);
  std::printf("load average at the start: %.1f on %u cores\n", load_average(),
              std::max(1u, std::thread::hardware_concurrency()));
  const auto [f_pairs, g_pairs] = paired_medians(core_pairs, curl_pairs, rounds);
  print_pair("(f)/(g) GET list_pairs, cache off", "(f) CoreClient::list_pairs", f_pairs,
             "(g) plain libcurl easy handle + decode", g_pairs, "(f) / (g)", 1.2);
  const auto [f_quote, g_quote] = paired_medians(core_quote, curl_quote, rounds);
  print_pair("(f)/(g) POST get_quote_by_pair", "(f) CoreClient::get_quote_by_pair", f_quote,
             "(g) plain libcurl easy handle + encode/decode", g_quote, "(f) / (g)", 1.2);
  const auto [w_uncached, f_again] =
      paired_medians([&] { return wrapper_pairs(uncached_wrapper, calls); }, core_pairs, rounds);
  print_cost("for reference: ZephClient::list_pairs, cache off", w_uncached);
  std::printf("    that is %.2f times (f) in the same rounds\n", w_uncached.wall_us / f_again.wall_us);
  const auto [h_wrapper, h_core] =
      paired_medians([&] { return wrapper_pairs(cached_wrapper, cached_calls); }, cached_core, rounds);
  print_pair("(h) list_pairs from the cache", "ZephClient::list_pairs (blocking, JSON out)", h_wrapper,
             "CoreClient::list_pairs awaited directly", h_core, "wrapper / core", 3.0);
  // The wrapper's own work without the blocking hand-off: what is left of
  // the difference is the cost of blocking.
  const auto cached_core_json = [&] {
    return core_per_call(
        [&]() -> zephlar::Task<std::string> {
          auto pairs = co_await cached_wrapper->core()->list_pairs();
          if (!pairs) co_return zephlar::Err(std::move(pairs).error());
          co_return zephlar::json::to_json(pairs.value());
        },
        cached_calls);
  };
  const auto [h_wrapper_again, h_core_json] =
      paired_medians([&] { return wrapper_pairs(cached_wrapper, cached_calls); }, cached_core_json, rounds);
  print_cost("for reference: the same, plus its JSON text", h_core_json);
  std::printf("    blocking hand-off: %.2f us/call (wrapper %.2f in the same rounds)\n",
              h_wrapper_again.wall_us - h_core_json.wall_us, h_wrapper_again.wall_us);
  std::printf("    load average now %.1f\n", load_average());
}

// ------------------------------------------------------------- many callers

// The fake service in a child process of its own, forked before this
// process starts any thread, so that the CPU time of this process is the
// client side's alone. It serves until the parent ends (its end of the pipe
// closes).
class ServiceProcess {
 public:
  ServiceProcess() {
    int to_parent[2];
    int to_child[2];
    if (pipe(to_parent) != 0 || pipe(to_child) != 0) std::exit(1);
    pid_ = fork();
    if (pid_ < 0) std::exit(1);
    if (pid_ == 0) {
      close(to_parent[0]);
      close(to_child[1]);
      serve(to_parent[1], to_child[0]);
      _exit(0);
    }
    close(to_parent[1]);
    close(to_child[0]);
    keep_alive_ = to_child[1];
    char buffer[256] = {};
    std::size_t got = 0;
    while (got < sizeof buffer - 1) {
      const ssize_t n = read(to_parent[0], buffer + got, sizeof buffer - 1 - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
      if (std::memchr(buffer, '\n', got) != nullptr) break;
    }
    close(to_parent[0]);
    base_url_.assign(buffer, got);
    while (!base_url_.empty() && base_url_.back() == '\n') base_url_.pop_back();
    if (base_url_.empty()) std::exit(1);
  }
  ~ServiceProcess() {
    close(keep_alive_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  const std::string& base_url() const { return base_url_; }

 private:
  static void serve(int report, int wait_on) {
    zephlar::testing::FakeService service;
    const std::string line = service.base_url() + "\n";
    if (write(report, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return;
    close(report);
    pollfd fd{wait_on, POLLIN, 0};
    for (;;) {
      // The service records every request; forgotten now and then so that
      // a long run does not fill the memory.
      const int ready = poll(&fd, 1, 500);
      if (ready != 0) break;
      service.clear_requests();
    }
  }

  pid_t pid_ = -1;
  int keep_alive_ = -1;
  std::string base_url_;
};

double process_cpu_clock() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// Calls per second and CPU microseconds per call of one phase.
struct Throughput {
  double calls_per_second = 0;
  double cpu_us_per_call = 0;
  double switches_per_call = 0;  // context switches of the process's threads
};

long context_switches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

// `threads` threads each calling `call(thread index)` until `duration` has
// passed; all start together once they exist.
Throughput run_threads(int threads, std::chrono::milliseconds duration, const std::function<void(int)>& call) {
  std::mutex mutex;
  std::condition_variable started;
  bool go = false;
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      {
        std::unique_lock lock(mutex);
        started.wait(lock, [&] { return go; });
      }
      long own = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        call(t);
        ++own;
      }
      calls.fetch_add(own);
    });
  }
  const double cpu_before = process_cpu_clock();
  const long switches_before = context_switches();
  const auto start = Clock::now();
  {
    const std::lock_guard lock(mutex);
    go = true;
  }
  started.notify_all();
  std::this_thread::sleep_for(duration);
  stop.store(true);
  for (auto& t : pool) t.join();
  const double elapsed = seconds_since(start);
  const double cpu = process_cpu_clock() - cpu_before;
  const double n = static_cast<double>(std::max(1L, calls.load()));
  return {n / elapsed, cpu * 1e6 / n, static_cast<double>(context_switches() - switches_before) / n};
}

constexpr int caller_counts[] = {1, 4, 16, 64};
constexpr int max_callers = 64;

struct ManyCallers {
  std::shared_ptr<zephlar::ffi::ZephClient> zeph;
  std::vector<std::unique_ptr<PlainCurl>> plain;  // one per thread, kept across phases

  explicit ManyCallers(const std::string& base_url) {
    zephlar::ffi::ZephConfig config;
    config.base_url = base_url;
    config.max_retries = 0;
    config.cache_ttl = 0;
    auto made = zephlar::ffi::ZephClient::create(config);
    if (!made) std::exit(1);
    zeph = std::move(made).value();
    for (int t = 0; t < max_callers; ++t) plain.push_back(std::make_unique<PlainCurl>(base_url + "/api/v1/market/pairs"));
  }

  Throughput library(int callers, std::chrono::milliseconds duration) {
    return run_threads(callers, duration, [&](int) {
      if (!zeph->list_pairs()) std::exit(1);
    });
  }

  Throughput plain_curl(int callers, std::chrono::milliseconds duration) {
    return run_threads(callers, duration, [&](int t) {
      auto decoded = zephlar::json::from_response_body<TradingPairsResponse>(plain[static_cast<std::size_t>(t)]->get());
      if (!decoded || decoded->pairs.empty()) std::exit(1);
    });
  }
};

void run_many_callers(const std::string& base_url) {
  constexpr int rounds = 5;
  constexpr auto phase = std::chrono::milliseconds(400);
  ManyCallers bench(base_url);
  const std::size_t pairs_size = bench.plain.front()->get().size();
  // Warm up: connections open on both sides for the largest N.
  for (const int n : caller_counts) {
    bench.library(n, std::chrono::milliseconds(100));
    bench.plain_curl(n, std::chrono::milliseconds(100));
  }
  std::printf(
      "many callers: one shared ZephClient (blocking, cache off) against plain libcurl, one easy handle per "
      "thread; list_pairs of %zu bytes; service in a child process, CPU of the client side only; medians of %d "
      "rounds of %lld ms per side\n",
      pairs_size, rounds, static_cast<long long>(phase.count()));
  std::printf("load average at the start: %.1f on %u cores\n", load_average(),
              std::max(1u, std::thread::hardware_concurrency()));
  constexpr std::size_t counts = std::size(caller_counts);
  std::vector<std::vector<double>> lib_rate(counts), lib_cpu(counts), plain_rate(counts), plain_cpu(counts);
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < counts; ++i) {
      const int n = caller_counts[i];
      Throughput lib;
      Throughput plain;
      if (r % 2 == 0) {
        lib = bench.library(n, phase);
        plain = bench.plain_curl(n, phase);
      } else {
        plain = bench.plain_curl(n, phase);
        lib = bench.library(n, phase);
      }
      lib_rate[i].push_back(lib.calls_per_second);
      lib_cpu[i].push_back(lib.cpu_us_per_call);
      plain_rate[i].push_back(plain.calls_per_second);
      plain_cpu[i].push_back(plain.cpu_us_per_call);
    }
  }
  for (std::size_t i = 0; i < counts; ++i) {
    const double lr = median(lib_rate[i]);
    const double lc = median(lib_cpu[i]);
    const double pr = median(plain_rate[i]);
    const double pc = median(plain_cpu[i]);
    std::printf("    (i) library %9.0f calls/s, CPU %6.1f us/call; (j) plain %9.0f calls/s, CPU %6.1f us/call\n", lr,
                lc, pr, pc);
    std::printf("(i)/(j) %d callers = %.2f; CPU ratio %.2f\n", caller_counts[i], pr / lr, lc / pc);
  }
  std::printf("    targets: at most 1.25, CPU ratio at most 1.5; load average now %.1f\n", load_average());
}

// One side alone with `callers` threads for a few seconds, for a profiler.
void run_one_side(const std::string& base_url, bool library, int callers) {
  ManyCallers bench(base_url);
  const auto duration = std::chrono::milliseconds(5000);
  const Throughput t = library ? bench.library(callers, duration) : bench.plain_curl(callers, duration);
  std::printf("%s, %d callers: %.0f calls/s, CPU %.1f us/call, %.2f context switches/call\n",
              library ? "(i) library" : "(j) plain", callers, t.calls_per_second, t.cpu_us_per_call,
              t.switches_per_call);
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 2000;
  bool only_concurrent = false;
  bool only_small = false;
  bool only_f = false;
  bool only_h = false;
  bool only_i = false;
  const char* side = nullptr;
  int side_callers = 16;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--calls") == 0) calls = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--only") == 0) {
      only_concurrent = std::strcmp(argv[i + 1], "c") == 0;
      only_small = std::strcmp(argv[i + 1], "small") == 0;
      only_f = std::strcmp(argv[i + 1], "f") == 0;
      only_h = std::strcmp(argv[i + 1], "h") == 0;
      only_i = std::strcmp(argv[i + 1], "i") == 0;
    }
    if (std::strcmp(argv[i], "--side") == 0) side = argv[i + 1];
    if (std::strcmp(argv[i], "--callers") == 0) side_callers = std::max(1, std::min(max_callers, std::atoi(argv[i + 1])));
  }
  const bool some_only = only_concurrent || only_small || only_f || only_h || only_i || side != nullptr;
  // Forked first, while this process has a single thread.
  std::unique_ptr<ServiceProcess> service_process;
  if (only_i || side != nullptr || !some_only) service_process = std::make_unique<ServiceProcess>();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (side != nullptr) {
    run_one_side(service_process->base_url(), std::strcmp(side, "j") != 0, side_callers);
    curl_global_cleanup();
    return 0;
  }
  if (only_i) {
    run_many_callers(service_process->base_url());
    curl_global_cleanup();
    return 0;
  }
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

  if (only_f) {
    zephlar::testing::FakeService service;
    auto client = make_client(service.base_url());
    const PerCall f = core_per_call([&] { return client->list_pairs(); }, calls);
    std::printf("(f) CoreClient::list_pairs %.2f us/call, CPU %.2f us/call\n", f.wall_us, f.cpu_us);
  } else if (only_h) {
    zephlar::testing::FakeService service;
    zephlar::ffi::ZephConfig config;
    config.base_url = service.base_url();
    config.cache_ttl = 3600;
    auto zeph = zephlar::ffi::ZephClient::create(config);
    if (!zeph || !zeph.value()->list_pairs()) std::exit(1);
    const PerCall h = per_call(
        [&] {
          if (!zeph.value()->list_pairs()) std::exit(1);
        },
        calls);
    std::printf("(h) cached ZephClient::list_pairs %.2f us/call, CPU %.2f us/call\n", h.wall_us, h.cpu_us);
  } else if (!only_concurrent) {
    run_small_answers(calls);
  }
  if (only_small || only_f || only_h) {
    curl_global_cleanup();
    return 0;
  }

  {
    zephlar::testing::FakeService service;
    auto client = make_client(service.base_url());
    const std::string body = big_pairs_body(client, 1000);
    zephlar::testing::ScriptedAnswer answer;
    answer.body = body;
    service.set_standing_answer("GET", "/api/v1/market/pairs", answer);
    std::printf("answer: 1,000 pairs, %.2f MB\n", body.size() / 1e6);

    run_callers(client, 1, 1, 50);  // warm up
    std::printf("load average at the start: %.1f on %d cores\n", load_average(), cores);
    if (!only_concurrent) {
      const double a = run_callers(client, 1, 1, calls).calls_per_second;
      const double b = run_plain_curl(service.base_url() + "/api/v1/market/pairs", calls);
      std::printf("(a) CoreClient::list_pairs, one caller     %9.0f calls/s\n", a);
      std::printf("(b) plain libcurl easy handle + decode     %9.0f calls/s\n", b);
      std::printf("    (b) / (a) = %.2f (target at most 1.3)\n", b / a);
    }

    const Phase d = run_callers(client, 1, 1, calls);
    const std::size_t connections_before = service.connections_accepted();
    const Phase c = run_callers(client, 64, cores, calls * 4);
    const std::size_t connections = service.connections_accepted() - connections_before;
    std::printf("(c) 64 concurrent callers, %d threads, %zu new connections\n", cores, connections);
    print_phase("   ", c);
    std::printf("(d) one caller\n");
    print_phase("   ", d);
    std::printf("    (c) / (d) = %.2f (target at least 6 on 8 cores); load average now %.1f\n",
                c.calls_per_second / d.calls_per_second, load_average());
  }
  if (!only_concurrent) {
    zephlar::testing::FakeService service;
    auto client = make_client(service.base_url());
    run_callers(client, 1, 1, 10'000);
    std::printf("(e) connections accepted for 10,000 sequential calls: %zu (target at most 4)\n",
                service.connections_accepted());
  }
  if (service_process) run_many_callers(service_process->base_url());
  curl_global_cleanup();
  return 0;
}
