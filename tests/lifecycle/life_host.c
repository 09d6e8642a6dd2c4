/* life_host MODE BASE_URL [ROOT_PEM_FILE]
 *
 * A C host that ends or forks while its threads are calling the service at
 * BASE_URL (http or https), through the C interface. The runner
 * (run_life_hosts.py) scripts slow answers so that calls are in flight, and
 * checks how the process ends.
 *
 * Exit modes: four threads call list_pairs in a loop and a fifth polls a
 * quote stream; once every caller has finished a call (so that connections
 * and TLS sessions are up), the process ends with status 7, the host's own,
 * by one of:
 *   return         returning from main
 *   exit           exit(7) from main
 *   thread-exit    exit(7) from a further host thread
 *   atexit-free    return from main; an atexit handler registered before the
 *                  client was made (so it runs after the library's exit
 *                  hook) frees the client and the stream
 *   atexit-free-late  the same with the handler registered after the client
 *                  was made (it runs before the hook)
 * Any other ending (a signal, a hang the runner kills, another status) fails.
 *
 * fork: calls, forks while two threads keep calling, and checks both sides:
 * the child calls the inherited client, makes and calls a new client,
 * releases the inherited client and stream, and exits 0 when every call
 * gave its result; the parent goes on calling through the fork, waits for
 * the child and calls again. Status 0 when both sides did all of that; 1
 * with a line saying what failed otherwise.
 *
 * With ROOT_PEM_FILE (the build that trusts a root for tests), the library
 * trusts that root, so calls over https succeed; without it https calls fail
 * in the handshake, which still runs inside OpenSSL. */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/c_api/host_client.h"

#ifdef LIFE_HOST_TRUSTS_ROOT
void life_host_trust_root(const char* pem);
#endif

enum { caller_count = 4 };

static const char* base_url;
static void* client;
static void* stream;
static volatile int stop_callers;
static pthread_mutex_t progress_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t progress_changed = PTHREAD_COND_INITIALIZER;
static int callers_done_once;

/* base_url, a 10 s time-out, one retry, no cache (every call reaches the
 * service). */
static void* new_client(void) {
  ZephlarCallStatus status;
  void* made = host_new_client(base_url, 10.0, 1, 0, &status);
  if (made == NULL) host_free_buffer(status.error_buf);
  return made;
}

/* One list_pairs call on `on`; 1 when it gave its JSON text. */
static int call_once(void* on) { return host_list_pairs(on) == 0; }

static void report_progress(void) {
  pthread_mutex_lock(&progress_lock);
  ++callers_done_once;
  pthread_cond_broadcast(&progress_changed);
  pthread_mutex_unlock(&progress_lock);
}

static void wait_for_progress(int count) {
  pthread_mutex_lock(&progress_lock);
  while (callers_done_once < count) pthread_cond_wait(&progress_changed, &progress_lock);
  pthread_mutex_unlock(&progress_lock);
}

static void* clone_client(void* from) {
  ZephlarCallStatus status = host_status();
  return uniffi_zephlar_ffi_fn_clone_zephclient(from, &status);
}

static void* clone_stream(void* from) {
  ZephlarCallStatus status = host_status();
  return uniffi_zephlar_ffi_fn_clone_quotestream(from, &status);
}

/* Calls, through a handle of its own (the host may free the main one at any
 * time), until told to stop; reports after its first call, whatever it
 * gave. */
static void* caller(void* own) {
  int reported = 0;
  while (!stop_callers) {
    call_once(own);
    if (!reported) {
      reported = 1;
      report_progress();
    }
  }
  return NULL;
}

static void* stream_poller(void* own) {
  for (;;) host_recv(own, 0.2);
  return NULL;
}

static void* exit_from_thread(void* unused) {
  (void)unused;
  exit(7);
}

static void free_everything(void) {
  ZephlarCallStatus status = host_status();
  uniffi_zephlar_ffi_fn_free_quotestream(stream, &status);
  status = host_status();
  uniffi_zephlar_ffi_fn_free_zephclient(client, &status);
}

static int start_detached(void* (*body)(void*), void* argument) {
  pthread_t thread;
  if (pthread_create(&thread, NULL, body, argument) != 0) return 0;
  pthread_detach(thread);
  return 1;
}

static int run_exit_mode(const char* mode) {
  int i;
  if (strcmp(mode, "atexit-free") == 0) atexit(free_everything);
  client = new_client();
  if (client == NULL) {
    fprintf(stderr, "life_host: no client\n");
    return 1;
  }
  stream = host_new_stream(client, "BTC/USDT");
  if (stream == NULL) {
    fprintf(stderr, "life_host: no stream\n");
    return 1;
  }
  if (strcmp(mode, "atexit-free-late") == 0) atexit(free_everything);
  for (i = 0; i < caller_count; ++i) {
    if (!start_detached(caller, clone_client(client))) return 1;
  }
  if (!start_detached(stream_poller, clone_stream(stream))) return 1;
  wait_for_progress(caller_count);
  if (strcmp(mode, "exit") == 0) exit(7);
  if (strcmp(mode, "thread-exit") == 0) {
    if (!start_detached(exit_from_thread, NULL)) return 1;
    for (;;) pause();
  }
  return 7;
}

static int failed(const char* side, const char* what) {
  fprintf(stderr, "life_host fork, %s: %s\n", side, what);
  return 1;
}

/* In the child: returns the exit status. */
static int child_side(void) {
  void* fresh;
  ZephlarCallStatus status = host_status();
  int i;
  for (i = 0; i < 3; ++i) {
    if (!call_once(client)) return failed("child", "a call on the inherited client failed");
  }
  fresh = new_client();
  if (fresh == NULL) return failed("child", "no new client");
  if (!call_once(fresh)) return failed("child", "a call on a new client failed");
  host_recv(stream, 0.0);
  uniffi_zephlar_ffi_fn_free_quotestream(stream, &status);
  status = host_status();
  uniffi_zephlar_ffi_fn_free_zephclient(client, &status);
  if (!call_once(fresh)) return failed("child", "a call after releasing the inherited client failed");
  status = host_status();
  uniffi_zephlar_ffi_fn_free_zephclient(fresh, &status);
  return 0;
}

static void* fork_caller(void* result) {
  int ok = 1;
  while (!stop_callers) ok &= call_once(client);
  *(int*)result = ok;
  return NULL;
}

static int run_fork_mode(void) {
  pthread_t threads[2];
  int results[2] = {0, 0};
  int i, child_status = 0;
  pid_t child;
  client = new_client();
  if (client == NULL) return failed("parent", "no client");
  if (!call_once(client)) return failed("parent", "the first call failed");
  stream = host_new_stream(client, "BTC/USDT");
  if (stream == NULL) return failed("parent", "no stream");
  for (i = 0; i < 2; ++i) {
    if (pthread_create(&threads[i], NULL, fork_caller, &results[i]) != 0) return failed("parent", "no thread");
  }
  child = fork();
  if (child < 0) return failed("parent", "fork failed");
  /* _exit: the child's status is the verdict, and nothing of the parent's
   * exit handlers is to run here. */
  if (child == 0) _exit(child_side());
  if (waitpid(child, &child_status, 0) != child) return failed("parent", "waitpid failed");
  stop_callers = 1;
  for (i = 0; i < 2; ++i) pthread_join(threads[i], NULL);
  if (!WIFEXITED(child_status)) return failed("parent", "the child died by a signal");
  if (WEXITSTATUS(child_status) != 0) return failed("parent", "the child failed");
  if (!results[0] || !results[1]) return failed("parent", "a call failed while the child ran");
  if (!call_once(client)) return failed("parent", "a call after the child failed");
  free_everything();
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: life_host MODE BASE_URL [ROOT_PEM_FILE]\n");
    return 2;
  }
  base_url = argv[2];
#ifdef LIFE_HOST_TRUSTS_ROOT
  if (argc > 3) {
    static char pem[65536];
    FILE* file = fopen(argv[3], "rb");
    size_t n;
    if (file == NULL) return 2;
    n = fread(pem, 1, sizeof pem - 1, file);
    fclose(file);
    pem[n] = '\0';
    life_host_trust_root(pem);
  }
#endif
  if (strcmp(argv[1], "fork") == 0) return run_fork_mode();
  return run_exit_mode(argv[1]);
}
