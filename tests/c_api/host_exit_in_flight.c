/* exit() while twelve host threads are in calls the service has not
 * answered.
 *
 * The service is a loopback port of the host's own that reads each request
 * and never answers, so every call stays in flight until the process exits.
 * Once all twelve requests have arrived, main calls exit(0). An atexit
 * handler registered before the first client was made (so it runs after the
 * library's exit hook) joins the calling threads: the hook ends every call
 * with an error, and each thread must then end at once, however many had
 * calls in flight (more than the library keeps calling contexts for after
 * their threads end). Nothing the library leaves at exit may keep a thread
 * that ends afterwards waiting: such a wait lasts until the library's last
 * resort bound of 10 s, which the watchdog set as exit begins counts as a
 * hang. The watchdog is as long as it can be and still end such a wait
 * first, so that only that wait, never a slow machine, trips it: the joins
 * take a few milliseconds.
 *
 * usage: host_exit_in_flight */
#define _GNU_SOURCE
#include <pthread.h>

#include "tests/c_api/host_client.h"

enum { callers = 12 };

static void* client;
static pthread_t threads[callers];
static int codes[callers];
static pthread_mutex_t arrived_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t arrived_changed = PTHREAD_COND_INITIALIZER;
static int requests_arrived;
static int listener;

static void* caller(void* slot) {
  *(int*)slot = host_list_pairs(client);
  return NULL;
}

/* Takes connections on `listener` and reads each request's header block;
 * answers nothing and keeps every connection open. */
static void* silent_service(void* unused) {
  (void)unused;
  for (;;) {
    char block[4096];
    size_t have = 0;
    const int fd = accept(listener, NULL, NULL);
    if (fd < 0) continue;
    while (have < sizeof block - 1) {
      const ssize_t n = read(fd, block + have, sizeof block - 1 - have);
      if (n <= 0) break;
      have += (size_t)n;
      block[have] = '\0';
      if (strstr(block, "\r\n\r\n") != NULL) break;
    }
    pthread_mutex_lock(&arrived_lock);
    ++requests_arrived;
    pthread_cond_broadcast(&arrived_changed);
    pthread_mutex_unlock(&arrived_lock);
  }
  return NULL;
}

static void join_callers(void) {
  int i, answered = 0;
  for (i = 0; i < callers; ++i) {
    pthread_join(threads[i], NULL);
    if (codes[i] == 0) ++answered;
  }
  if (answered != 0) {
    fprintf(stderr, "FAIL: %d calls in flight at exit gave an answer\n", answered);
    _exit(1);
  }
  printf("joined %d calling threads after the exit hook\n", callers);
  fflush(stdout);
}

int main(void) {
  struct sockaddr_in address;
  socklen_t length = sizeof address;
  pthread_t service;
  char url[64];
  ZephlarCallStatus status;
  int i;

  /* Before the first client: it runs after the library's exit hook. */
  atexit(join_callers);
  host_watchdog(120);

  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0 || bind(listener, (struct sockaddr*)&address, sizeof address) != 0 ||
      getsockname(listener, (struct sockaddr*)&address, &length) != 0 || listen(listener, 64) != 0)
    host_fail("cannot listen on a loopback port");
  snprintf(url, sizeof url, "http://127.0.0.1:%u", (unsigned)ntohs(address.sin_port));
  if (pthread_create(&service, NULL, silent_service, NULL) != 0) host_fail("pthread_create");

  client = host_new_client(url, 600.0, 0, 0, &status);
  if (client == NULL) host_fail("client");
  for (i = 0; i < callers; ++i) {
    if (pthread_create(&threads[i], NULL, caller, &codes[i]) != 0) host_fail("pthread_create");
  }
  pthread_mutex_lock(&arrived_lock);
  while (requests_arrived < callers) pthread_cond_wait(&arrived_changed, &arrived_lock);
  pthread_mutex_unlock(&arrived_lock);

  host_watchdog(9);
  exit(0);
}
