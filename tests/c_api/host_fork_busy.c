/* fork() while other threads of the host are inside the library.
 *
 * Four threads use one client, or one quote stream of it, without pause
 * while the main thread forks again and again; each child then uses what it
 * inherited. A lock, grant or queue place of the library that one of those
 * threads held at the fork belongs, in the child, to a thread that does not
 * exist there: the child must never wait for it. Every child must finish
 * with every call answered (a child that hangs is ended by its watchdog and
 * counted as failed).
 *
 *   cache   the threads call list_assets with a cache time of 1 s, reading
 *           the cached list under the cache's lock (or fetching it and
 *           storing it under that lock once it is stale); each child calls
 *           list_assets on the inherited client at once (a read of the
 *           cache), then once the cache time has run out (a fetch and a
 *           store): both must give the list.
 *   stream  the threads poll a quote stream with recv; each child closes
 *           the inherited stream and releases it and the client.
 *
 * usage: host_fork_busy cache|stream FAKE_SERVICE */
#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>

#include "tests/c_api/host_client.h"

enum { busy_threads = 4, max_forks = 128 };

struct Mode {
  const char* name;
  uint64_t cache_ttl_secs;
  int with_stream;
  void* (*busy)(void*);
  /* The child's exit status: 0 when all went well, 1 or 2 when a call
   * failed (3 is the watchdog's, host_on_alarm). */
  int (*in_child)(void);
  int forks;
  unsigned child_limit_secs; /* a child still running then hangs */
};

static void* client;
static void* stream;
static atomic_int stopping;
static pthread_mutex_t progress_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t progress_made = PTHREAD_COND_INITIALIZER;
static unsigned long uses_done;

static void count_use(void) {
  pthread_mutex_lock(&progress_lock);
  ++uses_done;
  pthread_cond_broadcast(&progress_made);
  pthread_mutex_unlock(&progress_lock);
}

/* Waits until the busy threads have made `more` uses beyond those made so
 * far. */
static void wait_for_uses(unsigned long more) {
  unsigned long until;
  pthread_mutex_lock(&progress_lock);
  until = uses_done + more;
  while (uses_done < until) pthread_cond_wait(&progress_made, &progress_lock);
  pthread_mutex_unlock(&progress_lock);
}

static int list_assets(void) { return host_call(client, uniffi_zephlar_ffi_fn_method_zephclient_list_assets); }

static void* cache_reader(void* unused) {
  (void)unused;
  while (!atomic_load(&stopping)) {
    if (list_assets() != 0) host_fail("list_assets failed in the parent");
    count_use();
  }
  return NULL;
}

static void* stream_poller(void* unused) {
  (void)unused;
  while (!atomic_load(&stopping)) {
    if (host_recv(stream, 0.0) != 0) host_fail("recv failed in the parent");
    count_use();
  }
  return NULL;
}

/* Sleeps until the cached list, stored at the latest now, is stale: the
 * cache keeps it for whole seconds, 1 here. */
static void wait_out_cache_time(void) {
  struct timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += 1;
  until.tv_nsec += 10 * 1000 * 1000;
  if (until.tv_nsec >= 1000 * 1000 * 1000) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000 * 1000 * 1000;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL) == EINTR) {
  }
}

static int cache_child(void) {
  if (list_assets() != 0) return 1;
  wait_out_cache_time();
  if (list_assets() != 0) return 2;
  return 0;
}

static int stream_child(void) {
  ZephlarCallStatus status = host_status();
  void* handle = uniffi_zephlar_ffi_fn_clone_quotestream(stream, &status);
  if (status.code != 0) return 1;
  uniffi_zephlar_ffi_fn_method_quotestream_close(handle, &status);
  if (status.code == 0) uniffi_zephlar_ffi_fn_free_quotestream(stream, &status);
  if (status.code == 0) uniffi_zephlar_ffi_fn_free_zephclient(client, &status);
  return status.code == 0 ? 0 : 2;
}

static const struct Mode modes[] = {
    {"cache", 1, 0, cache_reader, cache_child, 16, 60},
    {"stream", 0, 1, stream_poller, stream_child, 100, 30},
};

int main(int argc, char** argv) {
  const struct Mode* mode = NULL;
  pthread_t threads[busy_threads];
  pid_t children[max_forks];
  int i, failed = 0, hung = 0;
  char url[64];
  pid_t service;
  ZephlarCallStatus status;

  for (i = 0; argc == 3 && i < (int)(sizeof modes / sizeof modes[0]); ++i) {
    if (strcmp(argv[1], modes[i].name) == 0) mode = &modes[i];
  }
  if (mode == NULL) host_fail("usage: %s cache|stream FAKE_SERVICE", argv[0]);
  host_watchdog(240);
  service = host_start_service(argv[2], url, sizeof url);
  client = host_new_client(url, 30.0, 0, mode->cache_ttl_secs, &status);
  if (client == NULL) host_fail("client");
  if (mode->with_stream) {
    stream = host_new_stream(client, "BTC/USDT");
    if (stream == NULL) host_fail("stream");
  }
  for (i = 0; i < busy_threads; ++i) {
    if (pthread_create(&threads[i], NULL, mode->busy, NULL) != 0) host_fail("pthread_create");
  }

  for (i = 0; i < mode->forks; ++i) {
    /* Each fork finds the threads somewhere else in their work. */
    wait_for_uses(busy_threads);
    children[i] = fork();
    if (children[i] < 0) host_fail("fork");
    if (children[i] == 0) {
      host_watchdog(mode->child_limit_secs);
      _exit(mode->in_child());
    }
  }
  atomic_store(&stopping, 1);
  for (i = 0; i < busy_threads; ++i) pthread_join(threads[i], NULL);

  for (i = 0; i < mode->forks; ++i) {
    int child_status = 0;
    if (waitpid(children[i], &child_status, 0) != children[i]) host_fail("waitpid");
    if (!WIFEXITED(child_status) || WEXITSTATUS(child_status) != 0) {
      ++failed;
      if (WIFEXITED(child_status) && WEXITSTATUS(child_status) == 3) ++hung;
    }
  }
  printf("%s: %d of %d children failed, %d of them hung\n", mode->name, failed, mode->forks, hung);
  if (stream != NULL) host_free_stream(stream);
  host_free_client(client);
  host_stop_service(service);
  return failed == 0 ? 0 : 1;
}
