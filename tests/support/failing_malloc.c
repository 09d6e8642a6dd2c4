/* See failing_malloc.h. The wrappers sit on the entry points of the
 * allocator underneath (the C library's own __libc_malloc and friends, or
 * LeakSanitizer's in a program built with it), so they need no symbol
 * look-up and never allocate themselves; counting is an atomic increment or
 * two. */
#define _GNU_SOURCE
#include "tests/support/failing_malloc.h"

#include <errno.h>
#include <stdatomic.h>
#include <stddef.h>
#include <unistd.h>

#ifdef FAILING_MALLOC_OVER_LEAK_SANITIZER
#include <dlfcn.h>
#include <pthread.h>

/* LeakSanitizer's allocator records every block for its leak check; the
 * program's own definitions below take the place of its malloc and
 * friends, and call them under these names. */
#define UNDERLYING(name) __interceptor_##name
#else
#define UNDERLYING(name) __libc_##name
#endif

extern void* UNDERLYING(malloc)(size_t size);
extern void* UNDERLYING(calloc)(size_t count, size_t size);
extern void* UNDERLYING(realloc)(void* pointer, size_t size);
extern void* UNDERLYING(memalign)(size_t alignment, size_t size);
extern void* UNDERLYING(valloc)(size_t size);
extern void* UNDERLYING(pvalloc)(size_t size);
extern void UNDERLYING(free)(void* pointer);

static atomic_int armed;
static atomic_ulong counted;
static atomic_ulong fail_at;
static atomic_int failed;
static atomic_long live_blocks;

void failing_malloc_arm(unsigned long chosen) {
  atomic_store(&armed, 0);
  atomic_store(&counted, 0);
  atomic_store(&failed, 0);
  atomic_store(&fail_at, chosen);
  atomic_store(&armed, 1);
}

unsigned long failing_malloc_disarm(void) {
  atomic_store(&armed, 0);
  return atomic_load(&counted);
}

int failing_malloc_has_failed(void) { return atomic_load(&failed); }

long failing_malloc_live_blocks(void) { return atomic_load(&live_blocks); }

/* Counts a block handed out; passes the result on. */
static void* handed_out(void* pointer) {
  if (pointer != NULL) atomic_fetch_add_explicit(&live_blocks, 1, memory_order_relaxed);
  return pointer;
}

/* Kept out of line and visible so that a debugger can stop in it. */
__attribute__((noinline)) void failing_malloc_failing_now(void) { __asm__ volatile(""); }

#ifdef FAILING_MALLOC_OVER_LEAK_SANITIZER
/* LeakSanitizer asks the C library for the stack of every thread it sees
 * start, through pthread_getattr_np, which allocates; a failure there stops
 * LeakSanitizer itself (one of its internal checks fails), which says
 * nothing of the program. What a thread allocates in there is neither
 * counted nor failed. */
static _Thread_local int sparing;

int pthread_getattr_np(pthread_t thread, pthread_attr_t* attributes) {
  /* Looked up on first use: the first call comes while LeakSanitizer
   * starts, before any constructor of the program has run. */
  static int (*real)(pthread_t, pthread_attr_t*);
  int result;
  ++sparing;
  if (real == NULL) real = (int (*)(pthread_t, pthread_attr_t*))dlsym(RTLD_NEXT, "pthread_getattr_np");
  result = real(thread, attributes);
  --sparing;
  return result;
}
#else
static const int sparing = 0;
#endif

/* Counts one allocation; non-zero when this one is to fail. */
static int should_fail(void) {
  unsigned long chosen;
  unsigned long n;
  if (sparing || !atomic_load_explicit(&armed, memory_order_acquire)) return 0;
  n = atomic_fetch_add(&counted, 1) + 1;
  chosen = atomic_load(&fail_at);
  if (chosen == 0 || n != chosen) return 0;
  atomic_store(&failed, 1);
  failing_malloc_failing_now();
  return 1;
}

/* What a refused allocation returns. */
static void* refused(void) {
  errno = ENOMEM;
  return NULL;
}

void* malloc(size_t size) {
  if (should_fail()) return refused();
  return handed_out(UNDERLYING(malloc)(size));
}

void* calloc(size_t count, size_t size) {
  if (should_fail()) return refused();
  return handed_out(UNDERLYING(calloc)(count, size));
}

void* realloc(void* pointer, size_t size) {
  void* moved;
  /* realloc(p, 0) releases p; only growing or fresh blocks count. */
  if ((pointer == NULL || size != 0) && should_fail()) return refused();
  moved = UNDERLYING(realloc)(pointer, size);
  /* A fresh block, or p released; a block grown or moved stays one. */
  if (pointer == NULL) return handed_out(moved);
  if (size == 0 && moved == NULL) atomic_fetch_sub_explicit(&live_blocks, 1, memory_order_relaxed);
  return moved;
}

void free(void* pointer) {
  if (pointer != NULL) atomic_fetch_sub_explicit(&live_blocks, 1, memory_order_relaxed);
  UNDERLYING(free)(pointer);
}

void* memalign(size_t alignment, size_t size) {
  if (should_fail()) return refused();
  return handed_out(UNDERLYING(memalign)(alignment, size));
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
  void* pointer;
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  if (should_fail()) return ENOMEM;
  pointer = handed_out(UNDERLYING(memalign)(alignment, size));
  if (pointer == NULL) return ENOMEM;
  *out = pointer;
  return 0;
}

void* valloc(size_t size) {
  if (should_fail()) return refused();
  return handed_out(UNDERLYING(valloc)(size));
}

void* pvalloc(size_t size) {
  if (should_fail()) return refused();
  return handed_out(UNDERLYING(pvalloc)(size));
}
