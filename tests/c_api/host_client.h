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

typedef ZephlarByteBuffer (*HostListMethod)(void* handle, ZephlarCallStatus* out_status);

/* One call of a method without arguments (list_pairs, list_assets) through
 * a handle of its own: its status code, its buffers given back. */
static inline int host_call(void* client, HostListMethod method) {
  ZephlarCallStatus status = host_status();
  ZephlarByteBuffer out;
  ZephlarCallStatus clone_status = host_status();
  void* handle = uniffi_zephlar_ffi_fn_clone_zephclient(client, &clone_status);
  if (clone_status.code != 0) host_fail("clone_zephclient gave code %d", clone_status.code);
  out = method(handle, &status);
  host_free_buffer(out);
  host_free_buffer(status.error_buf);
  return status.code;
}

/* One list_pairs call: its status code, its buffers given back. */
static inline int host_list_pairs(void* client) {
  return host_call(client, uniffi_zephlar_ffi_fn_method_zephclient_list_pairs);
}

/* A quote stream of `client` for `ticker`; NULL when it cannot be made. */
static inline void* host_new_stream(void* client, const char* ticker) {
  ZephlarCallStatus status = host_status();
  ZephlarBorrowedBytes bytes;
  ZephlarByteBuffer ticker_buffer;
  void* handle;
  void* made;
  bytes.len = (int32_t)strlen(ticker);
  bytes.data = (const uint8_t*)ticker;
  ticker_buffer = ffi_zephlar_ffi_rustbuffer_from_bytes(bytes, &status);
  if (status.code != 0) return NULL;
  handle = uniffi_zephlar_ffi_fn_clone_zephclient(client, &status);
  if (status.code != 0) host_fail("clone_zephclient gave code %d", status.code);
  made = uniffi_zephlar_ffi_fn_method_zephclient_create_quote_stream(handle, ticker_buffer, &status);
  if (status.code != 0) {
    host_free_buffer(status.error_buf);
    return NULL;
  }
  return made;
}

/* A handle of its own for one method call on `stream`. */
static inline void* host_stream_handle(void* stream) {
  ZephlarCallStatus status = host_status();
  void* handle = uniffi_zephlar_ffi_fn_clone_quotestream(stream, &status);
  if (status.code != 0) host_fail("clone_quotestream gave code %d", status.code);
  return handle;
}

/* One recv on `stream`: its status code, its buffers given back. */
static inline int host_recv(void* stream, double timeout_secs) {
  ZephlarCallStatus status = host_status();
  ZephlarByteBuffer out =
      uniffi_zephlar_ffi_fn_method_quotestream_recv(host_stream_handle(stream), timeout_secs, &status);
  host_free_buffer(out);
  host_free_buffer(status.error_buf);
  return status.code;
}

static inline void host_close_stream(void* stream) {
  ZephlarCallStatus status = host_status();
  uniffi_zephlar_ffi_fn_method_quotestream_close(host_stream_handle(stream), &status);
  if (status.code != 0) host_fail("close gave code %d", status.code);
}

static inline void host_free_stream(void* stream) {
  ZephlarCallStatus status = host_status();
  uniffi_zephlar_ffi_fn_free_quotestream(stream, &status);
  if (status.code != 0) host_fail("free_quotestream gave code %d", status.code);
}

#endif
