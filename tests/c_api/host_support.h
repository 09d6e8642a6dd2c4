/* What the C host programs share: a ZephConfig record, the fake service
 * started as a child process, a loopback port that refuses connections,
 * the count of open descriptors and a watchdog. Each program defines
 * _GNU_SOURCE before including it. */
#ifndef ZEPHLAR_TESTS_HOST_SUPPORT_H
#define ZEPHLAR_TESTS_HOST_SUPPORT_H

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "ffi/include/zephlar.h"

static inline void host_fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  fputs("FAIL: ", stderr);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  va_end(args);
  exit(1);
}

/* Ends the process with a message when it has not finished within
 * `seconds`: a hang fails the test instead of blocking it. Inherited by a
 * forked child only when set again there. */
static inline void host_on_alarm(int signal) {
  static const char message[] = "FAIL: timed out: a call or a release hangs\n";
  (void)signal;
  (void)!write(2, message, sizeof message - 1);
  _exit(3);
}

static inline void host_watchdog(unsigned seconds) {
  signal(SIGALRM, host_on_alarm);
  alarm(seconds);
}

static inline double host_now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static inline ZephlarCallStatus host_status(void) {
  ZephlarCallStatus status;
  memset(&status, 0, sizeof status);
  return status;
}

static inline size_t host_put_be(uint8_t* at, uint64_t value, int bytes) {
  int i;
  for (i = 0; i < bytes; ++i) at[i] = (uint8_t)(value >> (8 * (bytes - 1 - i)));
  return (size_t)bytes;
}

/* The ZephConfig record: base_url, no node_url, no api_key, timeout,
 * max_retries, cache time (0: every call reaches the service). Returns its
 * length. */
static inline size_t host_config_record(const char* base_url, double timeout_secs, uint32_t max_retries,
                                        uint64_t cache_ttl_secs, uint8_t* out, size_t room) {
  const size_t url_len = strlen(base_url);
  uint64_t timeout_bits;
  size_t at = 0;
  if (url_len + 26 > room) host_fail("base URL too long");
  at += host_put_be(out + at, url_len, 4);
  memcpy(out + at, base_url, url_len);
  at += url_len;
  out[at++] = 0;
  out[at++] = 0;
  memcpy(&timeout_bits, &timeout_secs, sizeof timeout_bits);
  at += host_put_be(out + at, timeout_bits, 8);
  at += host_put_be(out + at, max_retries, 4);
  at += host_put_be(out + at, cache_ttl_secs, 8);
  return at;
}

static inline uint32_t host_read_be32(const uint8_t* p) {
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

/* Whether an error status is the error of the given variant whose text
 * holds `text` (any text when NULL). */
static inline int host_error_is(const ZephlarCallStatus* status, int32_t variant, const char* text) {
  const ZephlarByteBuffer* b = &status->error_buf;
  char message[512];
  uint32_t count;
  if (status->code != 1 || b->data == NULL || b->len < 8) return 0;
  if ((int32_t)host_read_be32(b->data) != variant) return 0;
  if (text == NULL) return 1;
  count = host_read_be32(b->data + 4);
  if (count > b->len - 8) return 0;
  if (count >= sizeof message) count = sizeof message - 1;
  memcpy(message, b->data + 8, count);
  message[count] = '\0';
  return strstr(message, text) != NULL;
}

/* Prints an error status's text, for the reason of a failure. */
static inline void host_print_error(const char* what, const ZephlarCallStatus* status) {
  const ZephlarByteBuffer* b = &status->error_buf;
  if (b->data != NULL && b->len >= 8) {
    fprintf(stderr, "%s: code %d, variant %u: %.*s\n", what, status->code, host_read_be32(b->data), (int)(b->len - 8),
            (const char*)b->data + 8);
  } else {
    fprintf(stderr, "%s: code %d\n", what, status->code);
  }
}

/* Starts the fake service at `path` as a child process and copies its base
 * URL into `url`. The service ends with the thread that started it: a host
 * that fails, or is killed by its watchdog, would otherwise leave it
 * running with the test runner's stderr open, and the runner waits for that
 * output to close until its own time limit. Call it from the main thread. */
static inline pid_t host_start_service(const char* path, char* url, size_t room) {
  int out[2];
  size_t at = 0;
  pid_t pid;
  const pid_t host = getpid();
  if (pipe(out) != 0) host_fail("pipe");
  pid = fork();
  if (pid < 0) host_fail("fork");
  if (pid == 0) {
    /* The signal survives exec; a host gone before it was set is seen by
     * the parent having changed. */
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != host) _exit(127);
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execl(path, path, (char*)NULL);
    _exit(127);
  }
  close(out[1]);
  while (at + 1 < room) {
    char c;
    if (read(out[0], &c, 1) != 1) host_fail("the fake service did not start");
    if (c == '\n') break;
    url[at++] = c;
  }
  url[at] = '\0';
  close(out[0]);
  return pid;
}

static inline void host_stop_service(pid_t pid) {
  kill(pid, SIGTERM);
  waitpid(pid, NULL, 0);
}

/* A loopback port that refuses every connection while `*fd` stays open: the
 * socket is bound but never listens. Its base URL goes to `url`. */
static inline void host_refusing_port(int* fd, char* url, size_t room) {
  struct sockaddr_in address;
  socklen_t length = sizeof address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  *fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (*fd < 0 || bind(*fd, (struct sockaddr*)&address, sizeof address) != 0 ||
      getsockname(*fd, (struct sockaddr*)&address, &length) != 0)
    host_fail("cannot bind a loopback port");
  snprintf(url, room, "http://127.0.0.1:%u", (unsigned)ntohs(address.sin_port));
}

/* The descriptors the process holds. */
static inline int host_count_fds(void) {
  DIR* dir = opendir("/proc/self/fd");
  int count = 0;
  if (dir == NULL) host_fail("cannot read /proc/self/fd");
  while (readdir(dir) != NULL) ++count;
  closedir(dir);
  return count - 3; /* ".", ".." and the directory's own */
}

#endif
