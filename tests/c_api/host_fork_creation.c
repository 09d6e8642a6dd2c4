/* fork() while another thread of the host makes a client.
 *
 * Making a client starts threads of the library (its runtime's, its
 * transfer engines'). A fork first has every thread of the library pause
 * where it holds nothing, and waits for them, holding the library's
 * process-wide lock meanwhile. A thread whose start the fork cannot see in
 * full must not be one it waits for: it would never pause, and the fork
 * would wait out its bound of 2 s, stalling every other thread's client
 * creation, release and first call.
 *
 * So that every fork meets a client half made, the host stands in for
 * pthread_create: on the thread that makes clients, the second thread the
 * library starts for each client (its first is running by then) is started
 * only once a fork has begun, which a fork handler of the host tells (it is
 * registered after the library's handlers, so it runs before them), and
 * the fork's preparation has gone as far as it can meanwhile: until the
 * forking thread sleeps, on a lock the starting thread holds or waiting for
 * the library's threads to pause. The next client is made once that fork
 * has ended. The main thread forks whenever asked;
 * each child makes a client of its own and calls it (the port refuses
 * connections, so the call gives an error value). Forty clients are made,
 * each met by a fork: forks that each wait out the bound add up far beyond
 * the watchdog, while forty that do not take well under a second.
 *
 * usage: host_fork_creation */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>

#include "tests/c_api/host_client.h"

enum { clients_to_make = 40 };

typedef int (*PthreadCreate)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
static PthreadCreate real_pthread_create;

static char url[64];
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static int fork_wanted;
static unsigned forks_begun;
static unsigned forks_done;
static int clients_done;
static pid_t forking_thread;

/* Set on the client-making thread while it makes a client: the threads it
 * starts then are the library's. */
static __thread int making_client;
static __thread int library_threads_started;

static void fork_begins(void) {
  pthread_mutex_lock(&lock);
  ++forks_begun;
  pthread_cond_broadcast(&changed);
  pthread_mutex_unlock(&lock);
}

static void fork_done(void) {
  pthread_mutex_lock(&lock);
  ++forks_done;
  pthread_cond_broadcast(&changed);
  pthread_mutex_unlock(&lock);
}

/* The client-making thread waits for a fork under way to end before it
 * makes the next client: it may otherwise take the library's lock again
 * and again ahead of the fork, which waits for that lock, and then wait
 * for another fork while holding it. */
static void wait_for_forks_to_end(void) {
  pthread_mutex_lock(&lock);
  while (forks_done != forks_begun) pthread_cond_wait(&changed, &lock);
  pthread_mutex_unlock(&lock);
}

/* Whether the forking thread sleeps (rather than runs, or waits for a page
 * to be read in). */
static int forking_thread_sleeps(void) {
  char path[64], stat[512];
  const char* state;
  ssize_t n;
  int fd;
  snprintf(path, sizeof path, "/proc/self/task/%d/stat", (int)forking_thread);
  fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) host_fail("cannot read %s", path);
  n = read(fd, stat, sizeof stat - 1);
  close(fd);
  if (n <= 0) host_fail("cannot read %s", path);
  stat[n] = '\0';
  /* "TID (NAME) STATE ...", the name in parentheses may hold anything. */
  state = strrchr(stat, ')');
  return state != NULL && state[1] == ' ' && state[2] == 'S';
}

static void wait_for_a_fork(void) {
  unsigned seen;
  pthread_mutex_lock(&lock);
  seen = forks_begun;
  fork_wanted = 1;
  pthread_cond_broadcast(&changed);
  while (forks_begun == seen) pthread_cond_wait(&changed, &lock);
  pthread_mutex_unlock(&lock);
  while (!forking_thread_sleeps()) sched_yield();
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*), void* argument) {
  if (making_client && ++library_threads_started == 2) wait_for_a_fork();
  return real_pthread_create(thread, attributes, body, argument);
}

static void* make_clients(void* unused) {
  int i;
  (void)unused;
  for (i = 0; i < clients_to_make; ++i) {
    ZephlarCallStatus status;
    void* client;
    wait_for_forks_to_end();
    making_client = 1;
    library_threads_started = 0;
    client = host_new_client(url, 5.0, 0, 0, &status);
    making_client = 0;
    if (client == NULL) host_fail("client");
    host_free_client(client);
  }
  pthread_mutex_lock(&lock);
  clients_done = 1;
  pthread_cond_broadcast(&changed);
  pthread_mutex_unlock(&lock);
  return NULL;
}

static int child_side(void) {
  ZephlarCallStatus status;
  void* own = host_new_client(url, 5.0, 0, 0, &status);
  if (own == NULL) return 1;
  /* An error value: the port refuses the connection. */
  if (host_list_pairs(own) != 1) return 2;
  host_free_client(own);
  return 0;
}

int main(void) {
  pid_t children[clients_to_make + 1];
  int forks = 0, failed = 0, i, port_fd;
  ZephlarCallStatus status;
  pthread_t maker;
  void* first;

  real_pthread_create = (PthreadCreate)dlsym(RTLD_NEXT, "pthread_create");
  if (real_pthread_create == NULL) host_fail("no pthread_create to stand in for");
  forking_thread = gettid();
  host_watchdog(60);
  host_refusing_port(&port_fd, url, sizeof url);
  /* The library installs its fork handlers with its first client. */
  first = host_new_client(url, 5.0, 0, 0, &status);
  if (first == NULL) host_fail("client");
  host_free_client(first);
  if (pthread_atfork(fork_begins, fork_done, NULL) != 0) host_fail("pthread_atfork");

  if (real_pthread_create(&maker, NULL, make_clients, NULL) != 0) host_fail("pthread_create");
  for (;;) {
    pthread_mutex_lock(&lock);
    while (!fork_wanted && !clients_done) pthread_cond_wait(&changed, &lock);
    if (!fork_wanted) {
      pthread_mutex_unlock(&lock);
      break;
    }
    fork_wanted = 0;
    pthread_mutex_unlock(&lock);
    if (forks == clients_to_make + 1) host_fail("more forks asked for than clients made");
    children[forks] = fork();
    if (children[forks] < 0) host_fail("fork");
    if (children[forks] == 0) {
      host_watchdog(60);
      _exit(child_side());
    }
    ++forks;
  }
  pthread_join(maker, NULL);

  for (i = 0; i < forks; ++i) {
    int child_status = 0;
    if (waitpid(children[i], &child_status, 0) != children[i]) host_fail("waitpid");
    if (!WIFEXITED(child_status) || WEXITSTATUS(child_status) != 0) ++failed;
  }
  printf("%d clients made, %d forks met them, %d children failed\n", clients_to_make, forks, failed);
  close(port_fd);
  return failed == 0 && forks == clients_to_make ? 0 : 1;
}
