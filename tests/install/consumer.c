/* A C program as a user of the installed library writes it: it sees only
 * <zephlar.h> and links only -lzephlar (through pkg-config, or CMake's
 * find_package). It asks the service at BASE_URL for its trading pairs and
 * prints the answer.
 *
 *   consumer BASE_URL     exit 0 when the call gave a JSON list
 */
#include <stdio.h>
#include <string.h>
#include <zephlar.h>

/* Appends `bytes` bytes of `value`, most significant first. */
static size_t put_big_endian(uint8_t* at, uint64_t value, int bytes) {
  int i;
  for (i = 0; i < bytes; ++i) at[i] = (uint8_t)(value >> (8 * (bytes - 1 - i)));
  return (size_t)bytes;
}

int main(int argc, char** argv) {
  uint8_t config[1024];
  const double timeout_secs = 30.0;
  uint64_t timeout_bits;
  size_t url_len, len = 0;
  ZephlarCallStatus status;
  ZephlarBorrowedBytes borrowed;
  ZephlarByteBuffer config_buffer, pairs;
  void* client = NULL;
  uint32_t text_len;

  if (argc != 2 || (url_len = strlen(argv[1])) > sizeof config - 32) {
    fprintf(stderr, "usage: consumer BASE_URL\n");
    return 2;
  }
  /* The ZephConfig record: base URL, no node URL, no API key, time-out,
   * retries, cache time. */
  len += put_big_endian(config + len, url_len, 4);
  memcpy(config + len, argv[1], url_len);
  len += url_len;
  config[len++] = 0;
  config[len++] = 0;
  memcpy(&timeout_bits, &timeout_secs, sizeof timeout_bits);
  len += put_big_endian(config + len, timeout_bits, 8);
  len += put_big_endian(config + len, 1, 4);
  len += put_big_endian(config + len, 0, 8);

  memset(&status, 0, sizeof status);
  borrowed.len = (int32_t)len;
  borrowed.data = config;
  config_buffer = ffi_zephlar_ffi_rustbuffer_from_bytes(borrowed, &status);
  if (status.code == 0) client = uniffi_zephlar_ffi_fn_constructor_zephclient_new(config_buffer, &status);
  if (status.code != 0) {
    fprintf(stderr, "consumer: no client (code %d)\n", status.code);
    return 1;
  }
  /* The call takes over the client's one reference. */
  pairs = uniffi_zephlar_ffi_fn_method_zephclient_list_pairs(client, &status);
  if (status.code != 0 || pairs.len < 5) {
    fprintf(stderr, "consumer: list_pairs failed (code %d)\n", status.code);
    return 1;
  }
  text_len = ((uint32_t)pairs.data[0] << 24) | ((uint32_t)pairs.data[1] << 16) | ((uint32_t)pairs.data[2] << 8) |
             (uint32_t)pairs.data[3];
  if (text_len != pairs.len - 4 || pairs.data[4] != '[') {
    fprintf(stderr, "consumer: list_pairs gave no JSON list\n");
    return 1;
  }
  printf("list_pairs: %.*s\n", (int)text_len, (const char*)pairs.data + 4);
  ffi_zephlar_ffi_rustbuffer_free(pairs, &status);
  return status.code == 0 ? 0 : 1;
}
