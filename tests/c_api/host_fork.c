/* fork() of a host whose thread has made calls that waited on a timer.
 *
 * The main thread makes a call whose retry waits on a back-off timer (the
 * service's port refuses every connection), and so does a thread that ends
 * before the fork (its calling context goes back to the pool). Then the
 * process forks, and parent and child both make such calls at the same
 * time: on the forking thread and on new threads, the child with a client
 * of its own. Every call must come back in both processes; a calling
 * context shared by the two would have them take each other's wake-ups and
 * hang.
 *
 * usage: host_fork */
#define _GNU_SOURCE
#include <pthread.h>

#include "tests/c_api/host_client.h"

static const int calls_per_thread = 3;
static const int threads_after_fork = 4;

static void* calls(void* client) {
  int i;
  for (i = 0; i < calls_per_thread; ++i) {
    if (host_list_pairs(client) == 0) host_fail("a call to a refusing port succeeded");
  }
  return NULL;
}

/* Calls on this thread and on new ones at the same time. */
static void calls_everywhere(void* client) {
  pthread_t threads[8];
  int i;
  for (i = 0; i < threads_after_fork; ++i) {
    if (pthread_create(&threads[i], NULL, calls, client) != 0) host_fail("pthread_create");
  }
  calls(client);
  for (i = 0; i < threads_after_fork; ++i) pthread_join(threads[i], NULL);
}

int main(void) {
  char url[64];
  int port_fd, child_status = 0;
  ZephlarCallStatus status;
  pthread_t before_fork;
  pid_t child;
  void* client;

  host_watchdog(300);
  host_refusing_port(&port_fd, url, sizeof url);
  client = host_new_client(url, 5.0, 2, 300, &status);
  if (client == NULL) host_fail("client");
  calls(client);
  if (pthread_create(&before_fork, NULL, calls, client) != 0) host_fail("pthread_create");
  pthread_join(before_fork, NULL);

  child = fork();
  if (child < 0) host_fail("fork");
  if (child == 0) {
    void* own;
    host_watchdog(240);
    own = host_new_client(url, 5.0, 2, 300, &status);
    if (own == NULL) host_fail("client in the child");
    calls_everywhere(own);
    host_free_client(own);
    /* The inherited client is left alone: its fate in a child is not what
     * this program checks. */
    _exit(0);
  }
  calls_everywhere(client);
  host_free_client(client);
  if (waitpid(child, &child_status, 0) != child) host_fail("waitpid");
  if (!WIFEXITED(child_status) || WEXITSTATUS(child_status) != 0) host_fail("the child failed (%d)", child_status);
  close(port_fd);
  puts("parent and child both answered every call");
  return 0;
}
