/* Load, use and unload cycles of the library.
 *
 * Each cycle loads the library with dlopen, makes a client of the fake
 * service, has a new thread make a call, releases the client and closes the
 * library. The calling thread ends before the dlclose on even cycles and
 * after it on odd ones: a thread's end runs the library's hand-back of its
 * calling context, which must still be there. More cycles than the process
 * has thread-specific keys (1024) show that a cycle leaves none behind:
 * every call of every cycle must be answered.
 *
 * usage: host_unload LIBRARY FAKE_SERVICE [CYCLES] */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include "tests/c_api/host_support.h"

typedef ZephlarByteBuffer (*FromBytes)(ZephlarBorrowedBytes, ZephlarCallStatus*);
typedef void (*FreeBuffer)(ZephlarByteBuffer, ZephlarCallStatus*);
typedef void* (*NewClient)(ZephlarByteBuffer, ZephlarCallStatus*);
typedef void* (*CloneClient)(void*, ZephlarCallStatus*);
typedef void (*FreeClient)(void*, ZephlarCallStatus*);
typedef ZephlarByteBuffer (*ListPairs)(void*, ZephlarCallStatus*);

struct Library {
  void* handle;
  FromBytes from_bytes;
  FreeBuffer free_buffer;
  NewClient new_client;
  CloneClient clone_client;
  FreeClient free_client;
  ListPairs list_pairs;
};

struct Caller {
  struct Library* library;
  void* client;
  sem_t called;  /* the call has come back */
  sem_t may_end; /* the thread may end now */
  int code;
};

static void* symbol(void* handle, const char* name) {
  void* found = dlsym(handle, name);
  if (found == NULL) host_fail("missing %s", name);
  return found;
}

static void load(struct Library* library, const char* path) {
  library->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library->handle == NULL) host_fail("dlopen: %s", dlerror());
  *(void**)&library->from_bytes = symbol(library->handle, "ffi_zephlar_ffi_rustbuffer_from_bytes");
  *(void**)&library->free_buffer = symbol(library->handle, "ffi_zephlar_ffi_rustbuffer_free");
  *(void**)&library->new_client = symbol(library->handle, "uniffi_zephlar_ffi_fn_constructor_zephclient_new");
  *(void**)&library->clone_client = symbol(library->handle, "uniffi_zephlar_ffi_fn_clone_zephclient");
  *(void**)&library->free_client = symbol(library->handle, "uniffi_zephlar_ffi_fn_free_zephclient");
  *(void**)&library->list_pairs = symbol(library->handle, "uniffi_zephlar_ffi_fn_method_zephclient_list_pairs");
}

static void give_back(struct Library* library, ZephlarByteBuffer buffer) {
  ZephlarCallStatus status = host_status();
  if (buffer.data != NULL) library->free_buffer(buffer, &status);
}

static void* call_and_wait(void* argument) {
  struct Caller* caller = argument;
  struct Library* library = caller->library;
  ZephlarCallStatus status = host_status();
  ZephlarByteBuffer out;
  void* handle = library->clone_client(caller->client, &status);
  if (status.code != 0) host_fail("clone");
  out = library->list_pairs(handle, &status);
  caller->code = status.code;
  if (status.code != 0) host_print_error("list_pairs", &status);
  give_back(library, out);
  give_back(library, status.error_buf);
  sem_post(&caller->called);
  sem_wait(&caller->may_end);
  return NULL;
}

static void cycle(const char* path, const char* url, int n) {
  struct Library library;
  struct Caller caller;
  uint8_t record[256];
  ZephlarBorrowedBytes bytes;
  ZephlarCallStatus status = host_status();
  ZephlarByteBuffer config;
  pthread_t thread;
  const int ends_after_unload = n % 2;

  load(&library, path);
  bytes.len = (int32_t)host_config_record(url, 5.0, 1, 300, record, sizeof record);
  bytes.data = record;
  config = library.from_bytes(bytes, &status);
  if (status.code != 0) host_fail("from_bytes");
  caller.library = &library;
  caller.client = library.new_client(config, &status);
  if (status.code != 0) host_fail("cycle %d: no client", n);
  sem_init(&caller.called, 0, 0);
  sem_init(&caller.may_end, 0, 0);
  if (pthread_create(&thread, NULL, call_and_wait, &caller) != 0) host_fail("pthread_create");
  sem_wait(&caller.called);
  if (caller.code != 0) host_fail("cycle %d: the call was not answered (code %d)", n, caller.code);
  library.free_client(caller.client, &status);
  if (status.code != 0) host_fail("cycle %d: free", n);
  if (!ends_after_unload) {
    sem_post(&caller.may_end);
    pthread_join(thread, NULL);
  }
  if (dlclose(library.handle) != 0) host_fail("dlclose: %s", dlerror());
  if (ends_after_unload) {
    sem_post(&caller.may_end);
    pthread_join(thread, NULL);
  }
  sem_destroy(&caller.called);
  sem_destroy(&caller.may_end);
}

int main(int argc, char** argv) {
  char url[128];
  int cycles, n;
  pid_t service;
  if (argc < 3) host_fail("usage: %s LIBRARY FAKE_SERVICE [CYCLES]", argv[0]);
  cycles = argc > 3 ? atoi(argv[3]) : 1100;
  host_watchdog(600);
  service = host_start_service(argv[2], url, sizeof url);
  for (n = 0; n < cycles; ++n) cycle(argv[1], url, n);
  host_stop_service(service);
  printf("%d load, use and unload cycles, every call answered\n", cycles);
  return 0;
}
