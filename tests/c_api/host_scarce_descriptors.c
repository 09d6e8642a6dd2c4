/* Clients made when descriptors are scarce.
 *
 * A client needs descriptors of its own: the wake-up pair of each transfer
 * engine, the epoll instance, eventfd and timerfd of each event loop of its
 * runtime. Made when they cannot all be had, it must fail at once with the
 * error for a client that cannot be built, never come out half made and
 * stall its calls and its release on wake-ups that cannot be delivered.
 *
 * Under a lowered descriptor limit (the fake service runs in a process of
 * its own):
 *   1. with 0, 1, 2, ... descriptors left free, a client either fails to be
 *      made with that error, or is made and then answers a call and is
 *      released promptly;
 *   2. clients made until the descriptors run out: every failure is that
 *      error; with the last one released again, every client made answers
 *      a call (a value, or an error value once no descriptor is left for a
 *      connection) promptly, some with a value, and all are released
 *      promptly;
 *   3. a new thread whose first call needs a timer while no descriptor is
 *      free gets an error value, not a hang.
 *
 * usage: host_scarce_descriptors FAKE_SERVICE */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>

#include "tests/c_api/host_client.h"

/* Upper bounds far above what each step takes; a step that waits on a
 * missed wake-up takes up to 30 s. */
static const double max_call_secs = 20.0;
static const double max_build_or_release_secs = 10.0;
static const rlim_t descriptor_limit = 256;
static const int32_t internal_error = 8;

static int fillers[1024];
static int filler_count = 0;

/* Takes descriptors until only `left` are free. */
static void use_up_descriptors(int left) {
  int fd;
  while ((fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0) {
    if (filler_count == (int)(sizeof fillers / sizeof fillers[0])) host_fail("too many descriptors to fill");
    fillers[filler_count++] = fd;
  }
  while (left-- > 0 && filler_count > 0) close(fillers[--filler_count]);
}

static void give_back_descriptors(void) {
  while (filler_count > 0) close(fillers[--filler_count]);
}

/* A client, or NULL after checking that the failure is the error for a
 * client that cannot be built. */
static void* try_new_client(const char* url, const char* when) {
  ZephlarCallStatus status;
  const double start = host_now();
  void* client = host_new_client(url, 5.0, 1, 300, &status);
  if (host_now() - start > max_build_or_release_secs) host_fail("%s: building took %.1f s", when, host_now() - start);
  if (client != NULL) return client;
  if (!host_error_is(&status, internal_error, "Failed to create runtime") &&
      !host_error_is(&status, internal_error, "Failed to create HTTP client")) {
    host_print_error(when, &status);
    host_fail("%s: not the error for a client that cannot be built", when);
  }
  host_free_buffer(status.error_buf);
  return NULL;
}

static void timed_call(void* client, const char* when) {
  const double start = host_now();
  host_list_pairs(client);
  if (host_now() - start > max_call_secs) host_fail("%s: a call took %.1f s", when, host_now() - start);
}

static void timed_release(void* client, const char* when) {
  const double start = host_now();
  host_free_client(client);
  if (host_now() - start > max_build_or_release_secs) host_fail("%s: release took %.1f s", when, host_now() - start);
}

static void each_number_of_free_descriptors(const char* url) {
  int left, made = 0, refused = 0;
  char when[64];
  for (left = 0; left <= 40; ++left) {
    void* client;
    snprintf(when, sizeof when, "%d descriptors free", left);
    use_up_descriptors(left);
    client = try_new_client(url, when);
    if (client != NULL) {
      ++made;
      timed_call(client, when);
      timed_release(client, when);
    } else {
      ++refused;
    }
    give_back_descriptors();
  }
  if (refused == 0 || made == 0) host_fail("made %d, refused %d: both should occur", made, refused);
  printf("free descriptors 0..40: %d clients made, %d refused\n", made, refused);
}

static void clients_until_none_can_be_made(const char* url) {
  void* clients[256];
  int count = 0, i, answered = 0;
  double start;
  while (count < 256) {
    void* client = try_new_client(url, "many clients");
    if (client == NULL) break;
    clients[count++] = client;
  }
  if (count < 2 || count == 256) host_fail("%d clients made under a limit of %d", count, (int)descriptor_limit);
  /* How many descriptors the refusal left free depends on how many the
   * process held before it began (a test runner may pass some on), and may
   * be none. The last client's descriptors, given back, leave room for some
   * connections whatever the rest: the calls beyond them must still end
   * promptly with an error value. */
  timed_release(clients[--count], "many clients: the last one");
  for (i = 0; i < count; ++i) {
    const double call_start = host_now();
    if (host_list_pairs(clients[i]) == 0) ++answered;
    if (host_now() - call_start > max_call_secs) host_fail("many clients: a call took %.1f s", host_now() - call_start);
  }
  if (answered == 0) host_fail("many clients: no call succeeded");
  start = host_now();
  for (i = 0; i < count; ++i) host_free_client(clients[i]);
  if (host_now() - start > 2 * max_build_or_release_secs)
    host_fail("releasing %d clients took %.1f s", count, host_now() - start);
  printf("%d clients made before the descriptors ran out, the last released again; %d of %d calls succeeded\n",
         count + 1, answered, count);
}

static void* first_call_of_a_thread(void* client) {
  /* The result is an error value of some kind; reaching here in time is
   * the point. */
  timed_call(client, "first call of a thread without descriptors");
  return NULL;
}

static void thread_context_without_descriptors(void) {
  char url[64];
  int port_fd;
  ZephlarCallStatus status;
  pthread_t thread;
  void* client;
  host_refusing_port(&port_fd, url, sizeof url);
  client = host_new_client(url, 5.0, 1, 300, &status);
  if (client == NULL) host_fail("client for the thread test");
  use_up_descriptors(0);
  if (pthread_create(&thread, NULL, first_call_of_a_thread, client) != 0) host_fail("pthread_create");
  pthread_join(thread, NULL);
  give_back_descriptors();
  timed_release(client, "after a thread without descriptors");
  close(port_fd);
}

int main(int argc, char** argv) {
  char url[128];
  struct rlimit limit;
  pid_t service;
  ZephlarCallStatus status;
  void* warm_up;

  if (argc != 2) host_fail("usage: %s FAKE_SERVICE", argv[0]);
  host_watchdog(600);
  service = host_start_service(argv[1], url, sizeof url);

  /* What the library sets up once per process is done with descriptors
   * to spare. */
  warm_up = host_new_client(url, 5.0, 1, 300, &status);
  if (warm_up == NULL) host_fail("client");
  if (host_list_pairs(warm_up) != 0) host_fail("a call to the fake service failed");
  host_free_client(warm_up);

  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) host_fail("getrlimit");
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < descriptor_limit) host_fail("hard limit too low");
  limit.rlim_cur = descriptor_limit;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) host_fail("setrlimit");

  each_number_of_free_descriptors(url);
  clients_until_none_can_be_made(url);
  thread_context_without_descriptors();

  host_stop_service(service);
  return 0;
}
