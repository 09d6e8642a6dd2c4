/* Client calls for the C host programs linked with the library. */
#ifndef ZEPHLAR_TESTS_HOST_CLIENT_H
#define ZEPHLAR_TESTS_HOST_CLIENT_H

#include "tests/c_api/host_support.h"

static inline void host_free_buffer(ZephlarByteBuffer buffer) {
  ZephlarCallStatus status = host_status();
  if (buffer.data != NULL) ffi_zephlar_ffi_rustbuffer_free(buffer, &status);
}

/* A client of the service at `base_url`; NULL with `status` holding the
 * error (whose buffer the caller gives back) when it cannot be made. */
static inline void* host_new_client(const char* base_url, double timeout_secs, uint32_t max_retries,
                                    uint64_t cache_ttl_secs, ZephlarCallStatus* status) {
  uint8_t record[512];
  ZephlarBorrowedBytes bytes;
  ZephlarByteBuffer config;
  bytes.len = (int32_t)host_config_record(base_url, timeout_secs, max_retries, cache_ttl_secs, record, sizeof record);
  bytes.data = record;
  *status = host_status();
  config = ffi_zephlar_ffi_rustbuffer_from_bytes(bytes, status);
  if (status->code != 0) return NULL;
  *status = host_status();
  return uniffi_zephlar_ffi_fn_constructor_zephclient_new(config, status);
}

static inline void host_free_client(void* client) {
  ZephlarCallStatus status = host_status();
  uniffi_zephlar_ffi_fn_free_zephclient(client, &status);
  if (status.code != 0) host_fail("free_zephclient gave code %d", status.code);
}

/* One list_pairs call: its status code, its buffers given back. */
static inline int host_list_pairs(void* client) {
  ZephlarCallStatus status = host_status();
  ZephlarByteBuffer out;
  ZephlarCallStatus clone_status = host_status();
  void* handle = uniffi_zephlar_ffi_fn_clone_zephclient(client, &clone_status);
  if (clone_status.code != 0) host_fail("clone_zephclient gave code %d", clone_status.code);
  out = uniffi_zephlar_ffi_fn_method_zephclient_list_pairs(handle, &status);
  host_free_buffer(out);
  host_free_buffer(status.error_buf);
  return status.code;
}

#endif
