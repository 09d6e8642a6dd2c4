/* Descriptors held for threads that have ended.
 *
 * Many host threads, a batch of them at a time, each make one call that
 * waits on a timer (a retry's back-off: the service's port refuses every
 * connection) and end. Once every thread has ended and the client is
 * released, the process may hold only a small fixed number of descriptors
 * more than before: those of the few calling contexts kept for later
 * threads, not three per thread that ever called.
 *
 * usage: host_thread_descriptors [THREADS [BATCH]] */
#define _GNU_SOURCE
#include <pthread.h>

#include "tests/c_api/host_client.h"

/* The calling contexts kept for later threads, three descriptors each, and
 * a margin. */
static const int allowed_growth = 8 * 3 + 8;

static void* client;

static void* call_once(void* unused) {
  (void)unused;
  /* An error value: every attempt is refused. */
  if (host_list_pairs(client) == 0) host_fail("a call to a refusing port succeeded");
  return NULL;
}

int main(int argc, char** argv) {
  const int threads = argc > 1 ? atoi(argv[1]) : 1000;
  const int batch = argc > 2 ? atoi(argv[2]) : 100;
  pthread_t running[256];
  char url[64];
  int port_fd, before, after, started = 0;
  ZephlarCallStatus status;

  if (batch < 1 || batch > 256 || threads < batch) host_fail("usage: %s [THREADS [BATCH<=256]]", argv[0]);
  host_watchdog(600);
  host_refusing_port(&port_fd, url, sizeof url);

  /* Whatever the library sets up once per process is there before the
   * first count. */
  client = host_new_client(url, 5.0, 1, 300, &status);
  if (client == NULL) host_fail("client");
  call_once(NULL);
  host_free_client(client);
  before = host_count_fds();

  client = host_new_client(url, 5.0, 1, 300, &status);
  if (client == NULL) host_fail("client");
  while (started < threads) {
    int i, n = threads - started < batch ? threads - started : batch;
    for (i = 0; i < n; ++i) {
      if (pthread_create(&running[i], NULL, call_once, NULL) != 0) host_fail("pthread_create");
    }
    for (i = 0; i < n; ++i) pthread_join(running[i], NULL);
    started += n;
  }
  host_free_client(client);
  after = host_count_fds();

  printf("descriptors before %d, after %d threads in batches of %d: %d\n", before, threads, batch, after);
  if (after - before > allowed_growth) host_fail("%d descriptors more than before", after - before);
  close(port_fd);
  return 0;
}
