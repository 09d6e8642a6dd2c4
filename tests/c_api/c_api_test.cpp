// The C-callable interface, driven only through the symbols that the shared
// library exports: loaded with dlopen, every entry looked up with dlsym and
// typed by its declaration in ffi/include/zephlar.h.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ffi/c_api/entry_table.hpp"
#include "ffi/include/zephlar.h"
#include "tests/support/fake_service.hpp"

namespace {

using zephlar::testing::FakeService;
using zephlar::testing::ScriptedAnswer;
using Bytes = std::vector<std::uint8_t>;

// Opens the library once: the static's initializer runs on the first call only, and a failed
// dlopen is recorded as a non-fatal test failure with the null handle cached, so every later
// lookup then yields null without trying again. RTLD_NOW resolves all of the library's own
// references at load, so an unresolved one fails here rather than at some later call.
void* library() {
  static void* handle = [] {
    void* h = dlopen(ZEPHLAR_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) ADD_FAILURE() << "dlopen: " << dlerror();
    return h;
  }();
  return handle;
}

// Null when the library did not load or does not export `name`; tests that only check presence use
// this, and tests that call use entry().
void* symbol(const char* name) {
  void* lib = library();
  if (lib == nullptr) return nullptr;
  return dlsym(lib, name);
}

// The exported entry `fn`, typed by its declaration.
template <class F>
F* entry(const char* name) {
  // A missing symbol throws instead of handing back a null pointer to call; gtest reports an
  // exception escaping a test body as that test's failure.
  void* address = symbol(name);
  if (address == nullptr) throw std::runtime_error(std::string("missing symbol ") + name);
  return reinterpret_cast<F*>(address);
}
// decltype takes the function type from the declaration in zephlar.h, so every call through ENTRY
// is type-checked against the header; #fn turns the same token into the name looked up.
#define ENTRY(fn) entry<decltype(fn)>(#fn)

// Code 0 and an all-empty error buffer, in the field order capacity, len, data that the layout
// test pins down.
ZephlarCallStatus fresh_status() { return ZephlarCallStatus{0, {0, 0, nullptr}}; }

// An empty buffer yields no bytes without touching `data`, which may be null for an empty buffer.
Bytes bytes_of(const ZephlarByteBuffer& buffer) {
  if (buffer.len == 0) return {};
  return Bytes(buffer.data, buffer.data + buffer.len);
}

// Buffers the library hands out go back through its own free; a non-zero code becomes a non-fatal
// failure at the caller's test.
void free_buffer(ZephlarByteBuffer buffer) {
  ZephlarCallStatus status = fresh_status();
  ENTRY(ffi_zephlar_ffi_rustbuffer_free)(buffer, &status);
  EXPECT_EQ(status.code, 0);
}

// A buffer of the library holding `bytes`, as a caller passes an argument.
ZephlarByteBuffer buffer_of(const Bytes& bytes) {
  // Allocating through the library's alloc gives a buffer the library can take over; none of the
  // calls below frees an argument buffer after passing it.
  ZephlarCallStatus status = fresh_status();
  ZephlarByteBuffer buffer = ENTRY(ffi_zephlar_ffi_rustbuffer_alloc)(bytes.size(), &status);
  EXPECT_EQ(status.code, 0);
  // Skipped when empty: alloc(0) gives zero capacity, so there is nothing to copy into.
  if (!bytes.empty()) std::memcpy(buffer.data, bytes.data(), bytes.size());
  return buffer;
}
// Raw bytes with no count in front, the form a text argument takes; put_text is the counted form
// used inside records.
ZephlarByteBuffer text_buffer(std::string_view text) { return buffer_of(Bytes(text.begin(), text.end())); }

// The bytes of a received buffer, which is given back.
Bytes take_bytes(ZephlarByteBuffer buffer) {
  // Copies before freeing, since the buffer's memory is the library's and gone after the free.
  Bytes out = bytes_of(buffer);
  free_buffer(buffer);
  return out;
}
std::string as_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The message of a code-2 status (its buffer freed).
std::string unexpected_message(ZephlarCallStatus& status) {
  // A code-2 status carries plain message text with no variant or count; resetting the status lets
  // one status serve the next call of the same test.
  EXPECT_EQ(status.code, 2);
  const std::string text = as_text(take_bytes(status.error_buf));
  status = fresh_status();
  return text;
}

// Big-endian, most significant byte first; the caller must ensure `at + 3` is inside `b`.
std::uint32_t be32(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// A code-1 error split into its variant number and its display text.
struct LoweredError {
  std::int32_t variant = 0;
  std::string display;
};
// The error of a code-1 status (its buffer freed), checking its layout.
LoweredError lowered_error(ZephlarCallStatus& status) {
  // Checks the layout variant(4) count(4) text; e.g. a 27-byte buffer must hold a count of 19.
  EXPECT_EQ(status.code, 1);
  const Bytes b = take_bytes(status.error_buf);
  status = fresh_status();
  // Fewer than 8 bytes cannot hold variant and count; the empty result (variant 0) makes the
  // caller's own checks fail as well.
  if (b.size() < 8) {
    ADD_FAILURE() << "error buffer of " << b.size() << " bytes";
    return {};
  }
  EXPECT_EQ(be32(b, 4), b.size() - 8);
  return {static_cast<std::int32_t>(be32(b, 0)), std::string(b.begin() + 8, b.end())};
}

// The text of a JSON-text result (its buffer freed), checking the count.
std::string json_text(ZephlarByteBuffer buffer) {
  // A JSON-text result is a 4-byte count and then exactly that many bytes; the count is checked
  // against what is left.
  const Bytes b = take_bytes(buffer);
  if (b.size() < 4) {
    ADD_FAILURE() << "JSON-text result of " << b.size() << " bytes";
    return {};
  }
  EXPECT_EQ(be32(b, 0), b.size() - 4);
  return std::string(b.begin() + 4, b.end());
}

// put32 and put64 write big-endian by shifting from the top byte down, matching be32's reading.
void put32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void put64(Bytes& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void put_text(Bytes& out, std::string_view text) {
  put32(out, static_cast<std::uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}
// Tag 0 alone when absent; tag 1 followed by counted text when present.
void put_optional_text(Bytes& out, const std::optional<std::string>& text) {
  out.push_back(text ? 1 : 0);
  if (text) put_text(out, *text);
}

// The config record in field order: counted base_url, optional node_url, optional api_key,
// timeout, max_retries, cache_ttl; with an empty URL and both options absent that is 4 + 1 + 1 + 8
// + 4 + 8 = 26 bytes.
Bytes config_bytes(std::string_view base_url, std::optional<std::string> node_url = std::nullopt,
                   std::optional<std::string> api_key = std::nullopt, double timeout = 10.0,
                   std::uint32_t max_retries = 0, std::uint64_t cache_ttl = 300) {
  Bytes out;
  put_text(out, base_url);
  put_optional_text(out, node_url);
  put_optional_text(out, api_key);
  // The double travels as its IEEE-754 bit pattern, written big-endian like any 64-bit integer.
  put64(out, std::bit_cast<std::uint64_t>(timeout));
  put32(out, max_retries);
  put64(out, cache_ttl);
  return out;
}

// A present amount is 9 bytes (tag 1, then 8 bytes big-endian); an absent one is the single byte
// 0.
Bytes optional_amount(std::optional<std::uint64_t> amount) {
  Bytes out{static_cast<std::uint8_t>(amount ? 1 : 0)};
  if (amount) put64(out, *amount);
  return out;
}

// A client of the fake service (and of its node when `with_node`).
void* new_client(const FakeService& service, bool with_node) {
  // With `with_node` the fake service's own URL doubles as node URL, so node methods reach the
  // same server.
  ZephlarCallStatus status = fresh_status();
  void* client = ENTRY(uniffi_zephlar_ffi_fn_constructor_zephclient_new)(
      buffer_of(config_bytes(service.base_url(), with_node ? std::optional(service.base_url()) : std::nullopt)),
      &status);
  EXPECT_EQ(status.code, 0);
  EXPECT_NE(client, nullptr);
  return client;
}

// Returns the same handle with one more reference; methods consume the reference they are given,
// so each call gets a clone, and the status is left unchecked because clone never writes it.
void* clone_client(void* client) {
  ZephlarCallStatus status = fresh_status();
  return ENTRY(uniffi_zephlar_ffi_fn_clone_zephclient)(client, &status);
}

// Drops one reference; the object goes once the last one is dropped.
void free_client(void* client) {
  ZephlarCallStatus status = fresh_status();
  ENTRY(uniffi_zephlar_ffi_fn_free_zephclient)(client, &status);
  EXPECT_EQ(status.code, 0);
}

void free_stream(void* stream) {
  ZephlarCallStatus status = fresh_status();
  ENTRY(uniffi_zephlar_ffi_fn_free_quotestream)(stream, &status);
  EXPECT_EQ(status.code, 0);
}

// The names the table says the library exports.
std::set<std::string> interface_names() {
  // Built from the X-macro lists of entry_table.hpp, so these names and the library's exports come
  // from one table: each object gives a clone and a free, each method, constructor and function
  // its entry and its checksum.
  std::set<std::string> names;
  const std::string item = "uniffi_zephlar_ffi_";
  const std::string support = "ffi_zephlar_ffi_";
#define OBJECT_NAMES(object)                \
  names.insert(item + "fn_clone_" #object); \
  names.insert(item + "fn_free_" #object);
  ZEPHLAR_C_OBJECTS(OBJECT_NAMES)
#define METHOD_NAMES(object, name, ...)                \
  names.insert(item + "fn_method_" #object "_" #name); \
  names.insert(item + "checksum_method_" #object "_" #name);
  ZEPHLAR_C_METHODS(METHOD_NAMES)
#define CONSTRUCTOR_NAMES(object, name, checksum)           \
  names.insert(item + "fn_constructor_" #object "_" #name); \
  names.insert(item + "checksum_constructor_" #object "_" #name);
  ZEPHLAR_C_CONSTRUCTORS(CONSTRUCTOR_NAMES)
#define FUNCTION_NAMES(name, checksum)   \
  names.insert(item + "fn_func_" #name); \
  names.insert(item + "checksum_func_" #name);
  ZEPHLAR_C_FUNCTIONS(FUNCTION_NAMES)
#define BUFFER_NAMES(name) names.insert(support + "rustbuffer_" #name);
  ZEPHLAR_C_BUFFER_ENTRIES(BUFFER_NAMES)
  for (const char* operation : {"poll", "cancel", "complete", "free"}) {
// `operation` is a runtime string, so the name is assembled as std::string; each operation is
// crossed with every future type of the table.
#define FUTURE_NAMES(suffix) names.insert(support + "rust_future_" + operation + "_" #suffix);
    ZEPHLAR_C_FUTURE_TYPES(FUTURE_NAMES)
  }
  names.insert(support + "uniffi_contract_version");
// Data objects are inserted bare, without either prefix.
#define DATA_NAMES(name) names.insert(#name);
  ZEPHLAR_C_DATA_OBJECTS(DATA_NAMES)
  return names;
}

// The one symbol the library may export besides the interface: the entry
// of the Python module.
constexpr std::string_view python_entry = "PyInit_zephlar";

// Taken by value and erased, so a set lacking the entry compares unchanged.
std::set<std::string> without_python_entry(std::set<std::string> names) {
  names.erase(std::string(python_entry));
  return names;
}

// ------------------------------------------------------------ the symbols

TEST(CApiSymbols, TableCountsAreThoseOfTheInterface) {
  const auto names = interface_names();
  // 151 functions and two data objects.
  EXPECT_EQ(names.size(), 153u);
  // The name goes with each failure, so a missing export is named rather than just counted.
  for (const auto& name : names) EXPECT_NE(symbol(name.c_str()), nullptr) << name;
}

// Compares the dynamic symbol table with the interface in both directions: an extra export fails
// as surely as a missing one.
TEST(CApiSymbols, LibraryExportsExactlyTheInterface) {
  // ZEPHLAR_NM and the paths are supplied by the build; --defined-only leaves out the symbols the
  // library imports.
  const std::string command = std::string(ZEPHLAR_NM) + " -D --defined-only " + ZEPHLAR_LIBRARY_PATH;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> exported;
  std::array<char, 512> line{};
  // Each nm line reads address, kind, name; a line without a third field leaves `name` empty and
  // is skipped.
  while (std::fgets(line.data(), line.size(), pipe) != nullptr) {
    std::istringstream fields{std::string(line.data())};
    std::string address, kind, name;
    fields >> address >> kind >> name;
    if (name.empty()) continue;
    name = name.substr(0, name.find('@'));  // no version tag expected, but tolerated
    exported.insert(name);
  }
  // A non-zero close status means nm itself failed, and the set read so far is not trusted.
  ASSERT_EQ(pclose(pipe), 0) << command;
  EXPECT_EQ(without_python_entry(exported), interface_names());
}

// Reads the linker version script as whitespace-separated tokens and collects those ending in ';'
// between "global:" and "local:".
TEST(CApiSymbols, VersionScriptListsExactlyTheInterface) {
  std::ifstream file(ZEPHLAR_MAP_PATH);
  ASSERT_TRUE(file) << ZEPHLAR_MAP_PATH;
  std::set<std::string> listed;
  std::string token;
  bool global = false;
  while (file >> token) {
    if (token == "global:") {
      global = true;
    } else if (token == "local:") {
      global = false;
    } else if (global && token.size() > 1 && token.back() == ';') {
      // The size check keeps a bare ";" from being listed as an empty name; entries after "local:"
      // such as a wildcard are ignored.
      listed.insert(token.substr(0, token.size() - 1));
    }
  }
  const auto expected = interface_names();
  EXPECT_EQ(without_python_entry(listed), expected);
  // On a mismatch the expected global section is printed in the map's own indentation, ready to
  // replace the old one.
  if (without_python_entry(listed) != expected) {
    std::string map;
    for (const auto& name : expected) map += "    " + name + ";\n";
    ADD_FAILURE() << "the global names of ffi/zephlar.map should be:\n" << map;
  }
}

TEST(CApiSymbols, ChecksumsAndContractVersion) {
  // The contract version is compared with a literal, so a change of it surfaces here.
  EXPECT_EQ(ENTRY(ffi_zephlar_ffi_uniffi_contract_version)(), 26u);
  // Every checksum the interface publishes, written out here rather than
  // taken from the table the library is built from, so that a changed value
  // in that table is caught.
  struct Expected {
    const char* item;  // the checksum entry's name after "checksum_"
    std::uint16_t value;
  };
  const Expected checksums[] = {
      {"constructor_zephclient_new", 50570},
      {"func_to_display_units", 22281},
      {"func_to_smallest_units", 28943},
      {"method_zephclient_complete_swap_from_quote", 39060},
      {"method_zephclient_create_quote_stream", 53454},
      {"method_zephclient_decode_ln_invoice", 8434},
      {"method_zephclient_estimate_lsp_fees", 11988},
      {"method_zephclient_estimate_swap_fees", 371},
      {"method_zephclient_find_asset_by_ticker", 42363},
      {"method_zephclient_find_pair_by_ticker", 21667},
      {"method_zephclient_get_asset_balance", 53770},
      {"method_zephclient_get_asset_by_ticker", 25977},
      {"method_zephclient_get_best_quote", 7369},
      {"method_zephclient_get_btc_balance", 4602},
      {"method_zephclient_get_lsp_info", 49535},
      {"method_zephclient_get_lsp_network_info", 22574},
      {"method_zephclient_get_lsp_order", 44451},
      {"method_zephclient_get_node_info", 18569},
      {"method_zephclient_get_onchain_address", 56511},
      {"method_zephclient_get_order_analytics", 2808},
      {"method_zephclient_get_order_history", 48100},
      {"method_zephclient_get_pair_by_ticker", 64277},
      {"method_zephclient_get_quote_by_assets", 56427},
      {"method_zephclient_get_quote_by_pair", 55620},
      {"method_zephclient_get_rgb_node_info", 21009},
      {"method_zephclient_get_swap_order_status", 27917},
      {"method_zephclient_get_swap_status", 33627},
      {"method_zephclient_has_node", 5840},
      {"method_zephclient_init_wallet", 18898},
      {"method_zephclient_list_active_assets", 20489},
      {"method_zephclient_list_active_pairs", 9174},
      {"method_zephclient_list_assets", 56958},
      {"method_zephclient_list_channels", 18599},
      {"method_zephclient_list_node_assets", 25096},
      {"method_zephclient_list_pairs", 39253},
      {"method_zephclient_list_payments", 19280},
      {"method_zephclient_list_peers", 47083},
      {"method_zephclient_lock_wallet", 62597},
      {"method_zephclient_swap_order_rate_decision", 33757},
      {"method_zephclient_unlock_wallet", 40004},
      {"method_zephclient_wait_for_swap_completion", 49686},
      {"method_zephclient_whitelist_trade", 42194},
      {"method_quotestream_close", 13304},
      {"method_quotestream_is_connected", 57618},
      {"method_quotestream_recv", 62107},
  };
  // Stops before the comparisons if an entry was added to or dropped from the list above without
  // updating this count.
  ASSERT_EQ(std::size(checksums), 45u);
  const std::string prefix = "uniffi_zephlar_ffi_checksum_";
  std::set<std::string> listed;
  for (const auto& [item, value] : checksums) {
    const std::string name = prefix + item;
    listed.insert(name);
    using Checksum = std::uint16_t();
    // These names are built at run time, so the entry is typed by hand as a function of no
    // arguments returning uint16_t instead of through ENTRY.
    EXPECT_EQ(entry<Checksum>(name.c_str())(), value) << name;
  }
  // The list names each checksum entry of the interface once.
  std::set<std::string> exported;
  for (const auto& name : interface_names()) {
    if (name.starts_with(prefix)) exported.insert(name);
  }
  // Equal sizes show the array has no duplicate; equal sets show it covers exactly the checksums
  // of the table.
  EXPECT_EQ(listed.size(), std::size(checksums));
  EXPECT_EQ(listed, exported);
  // A few through their declarations in the header.
  EXPECT_EQ(ENTRY(uniffi_zephlar_ffi_checksum_method_zephclient_list_pairs)(), 39253);
  EXPECT_EQ(ENTRY(uniffi_zephlar_ffi_checksum_constructor_zephclient_new)(), 50570);
  EXPECT_EQ(ENTRY(uniffi_zephlar_ffi_checksum_func_to_display_units)(), 22281);
  EXPECT_EQ(ENTRY(uniffi_zephlar_ffi_checksum_method_zephclient_estimate_swap_fees)(), 371);
  EXPECT_EQ(ENTRY(uniffi_zephlar_ffi_checksum_method_quotestream_recv)(), 62107);
}

// Expected bytes are assembled field by field: a lead byte, the package name's length and the name
// (2 + 11), then for each part a byte and the part (1 + 7), giving 21; the interface object copies
// that with another lead byte and appends 1 + 7 more, giving 29.
TEST(CApiSymbols, DataObjects) {
  const std::string package = "zephlar_ffi";
  Bytes namespace_object{0x06, static_cast<std::uint8_t>(package.size())};
  namespace_object.insert(namespace_object.end(), package.begin(), package.end());
  for (const std::string part : {"zephlar"}) {
    namespace_object.push_back(7);
    namespace_object.insert(namespace_object.end(), part.begin(), part.end());
  }
  Bytes interface_object = namespace_object;
  interface_object[0] = 0x08;
  interface_object.push_back(7);
  for (char c : std::string("zephlar")) interface_object.push_back(static_cast<std::uint8_t>(c));

  ASSERT_EQ(namespace_object.size(), 21u);
  ASSERT_EQ(interface_object.size(), 29u);
  const auto* ns = static_cast<const std::uint8_t*>(symbol("UNIFFI_META_NAMESPACE_ZEPHLAR"));
  const auto* udl = static_cast<const std::uint8_t*>(symbol("UNIFFI_META_UDL_ZEPHLAR"));
  ASSERT_NE(ns, nullptr);
  ASSERT_NE(udl, nullptr);
  EXPECT_EQ(Bytes(ns, ns + 21), namespace_object);
  EXPECT_EQ(Bytes(udl, udl + 29), interface_object);
  // Ties the arrays declared in zephlar.h to the same lengths, at compile time.
  static_assert(sizeof(UNIFFI_META_NAMESPACE_ZEPHLAR) == 21 && sizeof(UNIFFI_META_UDL_ZEPHLAR) == 29);
}

TEST(CApiSymbols, StructuresHaveTheContractLayout) {
  // Each field is 8 bytes on a 64-bit target: capacity at 0, len at 8, data at 16; the 4-byte
  // length of borrowed bytes and the 1-byte status code are padded to 8.
  static_assert(sizeof(ZephlarByteBuffer) == 24 && offsetof(ZephlarByteBuffer, len) == 8 &&
                offsetof(ZephlarByteBuffer, data) == 16);
  static_assert(sizeof(ZephlarBorrowedBytes) == 16 && offsetof(ZephlarBorrowedBytes, data) == 8);
  static_assert(sizeof(ZephlarCallStatus) == 32 && offsetof(ZephlarCallStatus, error_buf) == 8);
  // Every check here is a static_assert, so a wrong layout fails the build; SUCCEED only gives the
  // test a body at run time.
  SUCCEED();
}

// ------------------------------------------------------------ buffers

TEST(CApiBuffers, AllocateGivesZeroedBuffersAndRefusesHugeSizes) {
  // One status serves every call here: a successful call leaves it untouched and
  // unexpected_message resets it after each refusal.
  auto alloc = ENTRY(ffi_zephlar_ffi_rustbuffer_alloc);
  ZephlarCallStatus status = fresh_status();

  // Even zero bytes come back with non-null data, so callers need no special case for an empty
  // buffer.
  ZephlarByteBuffer empty = alloc(0, &status);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(empty.capacity, 0u);
  EXPECT_EQ(empty.len, 0u);
  EXPECT_NE(empty.data, nullptr);
  free_buffer(empty);

  ZephlarByteBuffer five = alloc(5, &status);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(five.capacity, 5u);
  EXPECT_EQ(five.len, 5u);
  EXPECT_EQ(bytes_of(five), Bytes(5, 0));
  free_buffer(five);

  // 2^63 and 2^64 - 1 are both beyond 2^63 - 1; the refusal is code 2 with an all-zero buffer,
  // nothing to free.
  for (const std::uint64_t size : {std::uint64_t{1} << 63, ~std::uint64_t{0}}) {
    ZephlarByteBuffer refused = alloc(size, &status);
    EXPECT_EQ(unexpected_message(status), "capacity overflow") << size;
    EXPECT_EQ(refused.capacity, 0u);
    EXPECT_EQ(refused.len, 0u);
    EXPECT_EQ(refused.data, nullptr);
  }
}

TEST(CApiBuffers, FromBytes) {
  // from_bytes copies borrowed memory the caller keeps; the new buffer's data must differ from
  // `source`.
  auto from_bytes = ENTRY(ffi_zephlar_ffi_rustbuffer_from_bytes);
  const std::uint8_t source[3] = {'a', 'b', 'c'};
  ZephlarCallStatus status = fresh_status();

  ZephlarByteBuffer copy = from_bytes({3, source}, &status);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(copy.capacity, 3u);
  EXPECT_NE(copy.data, source);
  EXPECT_EQ(take_bytes(copy), (Bytes{'a', 'b', 'c'}));

  // A zero length gives an empty, non-null buffer whether the borrowed pointer is null or not.
  for (const std::uint8_t* data : {static_cast<const std::uint8_t*>(nullptr), source}) {
    ZephlarByteBuffer nothing = from_bytes({0, data}, &status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(nothing.capacity, 0u);
    EXPECT_EQ(nothing.len, 0u);
    EXPECT_NE(nothing.data, nullptr);
    free_buffer(nothing);
  }

  ZephlarByteBuffer negative = from_bytes({-1, source}, &status);
  // rfind at position 0 is a starts-with test: the message may carry more text after this prefix.
  EXPECT_EQ(unexpected_message(status).rfind("bytes length negative or overflowed", 0), 0u);
  EXPECT_EQ(negative.data, nullptr);
  EXPECT_EQ(negative.capacity, 0u);

  // A non-zero length with a null pointer is refused before any read.
  ZephlarByteBuffer null_data = from_bytes({4, nullptr}, &status);
  EXPECT_EQ(unexpected_message(status), "null BorrowedBytes had non-zero length");
  EXPECT_EQ(null_data.data, nullptr);
}

TEST(CApiBuffers, ReserveKeepsContentAndGrows) {
  // Reserve takes the buffer by value and returns the one to use from then on; the old value is
  // not to be used again.
  auto reserve = ENTRY(ffi_zephlar_ffi_rustbuffer_reserve);
  ZephlarCallStatus status = fresh_status();

  // Room enough: the same buffer comes back.
  ZephlarByteBuffer buffer = text_buffer("abcdef");
  // len 2 plus 4 more is 6, which fits the capacity of 6, so no reallocation happens and the
  // pointer stays.
  buffer.len = 2;
  std::uint8_t* const data = buffer.data;
  buffer = reserve(buffer, 4, &status);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(buffer.data, data);
  EXPECT_EQ(buffer.capacity, 6u);
  EXPECT_EQ(buffer.len, 2u);

  struct Case {
    std::uint64_t additional;
    std::uint64_t capacity;  // max(8, 2 * 6, 2 + additional)
  };
  // Traced: 5 needs 7 > 6, and max(8, 12, 7) gives 12; 11 needs 13, above 12; 100 needs 102.
  for (const Case c : {Case{5, 12}, Case{11, 13}, Case{100, 102}}) {
    // A reserve by 0 leaves the 6-byte buffer as it is (6 + 0 fits), so each case starts from
    // capacity 6.
    ZephlarByteBuffer grown = reserve(buffer_of(Bytes{'a', 'b', 'c', 'd', 'e', 'f'}), 0, &status);
    grown.len = 2;
    grown = reserve(grown, c.additional, &status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(grown.capacity, c.capacity) << c.additional;
    EXPECT_EQ(grown.len, 2u);
    EXPECT_EQ(grown.data[0], 'a');
    EXPECT_EQ(grown.data[1], 'b');
    // Writing every byte up to capacity shows the capacity reported is really allocated; a short
    // allocation would be an overflow the sanitizers report.
    std::memset(grown.data, 0x5a, grown.capacity);  // every byte of the capacity is the caller's
    free_buffer(grown);
  }
  free_buffer(buffer);

  // From an empty buffer: at least 8.
  ZephlarByteBuffer from_empty = reserve({0, 0, nullptr}, 1, &status);
  EXPECT_EQ(status.code, 0);
  // Traced: len 0 and capacity 0 need 1, so max(8, 0, 1) gives 8.
  EXPECT_EQ(from_empty.capacity, 8u);
  EXPECT_EQ(from_empty.len, 0u);
  free_buffer(from_empty);

  // Beyond 2^63 - 1: refused, and the buffer given is released (no leak).
  ZephlarByteBuffer refused = reserve(text_buffer("xyz"), std::uint64_t{1} << 63, &status);
  // len 3 plus 2^63 passes 2^63 - 1, the same bound alloc keeps.
  EXPECT_EQ(unexpected_message(status), "capacity overflow");
  EXPECT_EQ(refused.data, nullptr);
  EXPECT_EQ(refused.capacity, 0u);
}

// Each malformed buffer goes both to free and to reserve, and both must name the same defect as a
// code-2 message.
TEST(CApiBuffers, BuffersHandedInAreVerified) {
  struct Case {
    const char* label;
    std::uint64_t capacity;
    std::uint64_t len;
    bool null_data;
    const char* message;
  };
  const Case cases[] = {
      {"length above capacity", 4, 5, false, "ByteBuffer length exceeds capacity"},
      {"null with capacity", 3, 0, true, "null ByteBuffer had non-zero capacity"},
      {"null with capacity and length", 3, 3, true, "null ByteBuffer had non-zero capacity"},
      {"null with length", 0, 2, true, "null ByteBuffer had non-zero length"},
  };
  // The two null-data cases with a capacity report capacity even when a length is also set:
  // capacity is checked first.
  for (const Case& c : cases) {
    for (const bool reserve : {false, true}) {
      // Null-data cases are built literally; the others start from a real buffer of `capacity`
      // bytes whose length is then bent.
      ZephlarByteBuffer buffer{c.capacity, c.len, nullptr};
      if (!c.null_data) {
        buffer = text_buffer(std::string(c.capacity, 'x'));
        buffer.len = c.len;
      }
      ZephlarCallStatus status = fresh_status();
      if (reserve) {
        const ZephlarByteBuffer out = ENTRY(ffi_zephlar_ffi_rustbuffer_reserve)(buffer, 1, &status);
        EXPECT_EQ(out.data, nullptr) << c.label;
      } else {
        ENTRY(ffi_zephlar_ffi_rustbuffer_free)(buffer, &status);
      }
      EXPECT_EQ(unexpected_message(status), c.message) << c.label << (reserve ? " (reserve)" : " (free)");
    }
  }
}

// Allocation sizes cycle through 0 to 63, zero included; nothing here counts memory, so growth
// shows only to a leak checker run over the test.
TEST(CApiBuffers, AMillionCheapCallsLeaveNothingBehind) {
  auto alloc = ENTRY(ffi_zephlar_ffi_rustbuffer_alloc);
  auto release = ENTRY(ffi_zephlar_ffi_rustbuffer_free);
  auto to_display = ENTRY(uniffi_zephlar_ffi_fn_func_to_display_units);
  ZephlarCallStatus status = fresh_status();
  double sum = 0;
  // The status is never reset: successes leave it alone, so any failing call in the loop shows in
  // the code checked after it.
  for (int i = 0; i < 500'000; ++i) {
    const ZephlarByteBuffer buffer = alloc(static_cast<std::uint64_t>(i % 64), &status);
    release(buffer, &status);
    sum += to_display(250, 2, &status);
  }
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(status.error_buf.data, nullptr);
  // 250 at precision 2 is 2.5 each time; 2.5 × 500000 = 1250000 is exact in a double.
  EXPECT_DOUBLE_EQ(sum, 2.5 * 500'000);
}

// ------------------------------------------------------------ free functions, asynchronous calls

TEST(CApiFunctions, UnitConversions) {
  // The display conversion divides the smallest-unit amount by ten to the precision: 250 at 2
  // gives 2.5.
  auto to_display = ENTRY(uniffi_zephlar_ffi_fn_func_to_display_units);
  auto to_smallest = ENTRY(uniffi_zephlar_ffi_fn_func_to_smallest_units);
  ZephlarCallStatus status = fresh_status();
  EXPECT_EQ(to_display(250, 2, &status), 2.5);
  EXPECT_EQ(to_display(5, 0, &status), 5.0);
  // From 2^63 up the amount reads as negative.
  EXPECT_EQ(to_display(~std::uint64_t{0}, 0, &status), -1.0);

  EXPECT_EQ(to_smallest(2.5, 2, &status), 250u);
  // Halves round away from zero: 0.5 gives 1, 2.5 gives 3 and -0.5 gives -1, the last read here as
  // 2^64 - 1.
  EXPECT_EQ(to_smallest(0.5, 0, &status), 1u);
  EXPECT_EQ(to_smallest(2.5, 0, &status), 3u);
  EXPECT_EQ(to_smallest(-0.5, 0, &status), ~std::uint64_t{0});  // -1, two's complement
  // NaN gives 0 and out-of-range values clamp to the signed 64-bit limits instead of failing.
  EXPECT_EQ(to_smallest(std::nan(""), 0, &status), 0u);
  EXPECT_EQ(to_smallest(1e300, 0, &status), std::uint64_t{0x7fff'ffff'ffff'ffff});
  EXPECT_EQ(to_smallest(-1e300, 0, &status), std::uint64_t{1} << 63);
  EXPECT_EQ(status.code, 0);
}

// The future entries exist for the contract but have no call to drive; poll, cancel and free with
// an arbitrary handle must do nothing harmful, and every complete must report a code-2 message
// with a zero or null result.
TEST(CApiFunctions, AsynchronousCallEntriesHaveNoCallToComplete) {
  ZephlarCallStatus status = fresh_status();
  ENTRY(ffi_zephlar_ffi_rust_future_poll_u8)(1, nullptr, 7);
  ENTRY(ffi_zephlar_ffi_rust_future_cancel_u8)(1);
  EXPECT_EQ(ENTRY(ffi_zephlar_ffi_rust_future_complete_u8)(1, &status), 0);
  EXPECT_EQ(status.code, 2);
  EXPECT_FALSE(unexpected_message(status).empty());
  const ZephlarByteBuffer none = ENTRY(ffi_zephlar_ffi_rust_future_complete_rust_buffer)(1, &status);
  EXPECT_EQ(none.data, nullptr);
  unexpected_message(status);
  ENTRY(ffi_zephlar_ffi_rust_future_complete_void)(1, &status);
  unexpected_message(status);
  ENTRY(ffi_zephlar_ffi_rust_future_free_u8)(1);
}

// ------------------------------------------------------------ the constructor

TEST(CApiConstructor, TheDocumentedRecordBuildsAClient) {
  // Traced field by field: count 3, "abc", two absent tags, 8 timeout bytes, retries 3 and ttl
  // 300, 29 bytes in all; the assert below ties it to config_bytes with a 30-second timeout.
  const Bytes record{0x00, 0x00, 0x00, 0x03, 0x61, 0x62, 0x63, 0x00, 0x00, 0x40, 0x3E, 0x00, 0x00, 0x00, 0x00,
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x2C};
  ASSERT_EQ(record, config_bytes("abc", std::nullopt, std::nullopt, 30.0, 3, 300));
  ASSERT_EQ(record.size(), 29u);

  // A success leaves the status exactly as it was, error_buf included.
  std::uint8_t marker = 0;
  // A deliberately non-empty error buffer: on success the constructor must leave it as is, so
  // callers read error_buf only on a non-zero code.
  ZephlarCallStatus status{0, {11, 22, &marker}};
  void* client = ENTRY(uniffi_zephlar_ffi_fn_constructor_zephclient_new)(buffer_of(record), &status);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(status.error_buf.capacity, 11u);
  EXPECT_EQ(status.error_buf.len, 22u);
  EXPECT_EQ(status.error_buf.data, &marker);

  // No node URL: has_node is false, with the status untouched.
  status = fresh_status();
  // has_node is handed the only reference and consumes it, so no free follows.
  EXPECT_EQ(ENTRY(uniffi_zephlar_ffi_fn_method_zephclient_has_node)(client, &status), 0);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(status.error_buf.data, nullptr);
}

TEST(CApiConstructor, RecordsThatDoNotDecode) {
  // 26 bytes, traced in config_bytes; its offsets are used below: the node_url tag at byte 4, the
  // api_key tag at byte 5.
  Bytes smallest = config_bytes("", std::nullopt, std::nullopt, 30.0, 3, 300);
  ASSERT_EQ(smallest.size(), 26u);
  // The record cut at `at`, then `replacement`.
  const auto with = [](Bytes b, std::size_t at, std::vector<std::uint8_t> replacement) {
    // with() keeps the first `at` bytes and appends the replacement, building records that end
    // early.
    b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.end());
    b.insert(b.end(), replacement.begin(), replacement.end());
    return b;
  };
  // A counted URL of arbitrary bytes followed by the other default fields: config_bytes("") minus
  // its first 4 bytes, which are the empty URL's count.
  const auto text_record = [](Bytes url) {
    Bytes b;
    put32(b, static_cast<std::uint32_t>(url.size()));
    b.insert(b.end(), url.begin(), url.end());
    Bytes tail = config_bytes("");
    b.insert(b.end(), tail.begin() + 4, tail.end());
    return b;
  };
  // patched() overwrites bytes in place at `at` and keeps the length.
  const auto patched = [](Bytes b, std::size_t at, std::vector<std::uint8_t> replacement) {
    std::copy(replacement.begin(), replacement.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  // One byte past the 26 is left unread, hence "count: 1".
  Bytes junk = smallest;
  junk.push_back(0);
  // Count, two tags and 5 of the timeout's 8 bytes: 11 bytes, hence "(5 < 8)".
  Bytes short_timeout(smallest.begin(), smallest.begin() + 4 + 1 + 1 + 5);
  // Byte 4 follows the empty URL's count directly, so it is node_url's tag; 2 is neither 0 nor 1.
  Bytes tag_two = smallest;
  tag_two[4] = 2;
  Bytes api_tag_two = smallest;
  api_tag_two[5] = 7;

  struct Case {
    const char* label;
    Bytes record;
    std::string error;
  };
  // The traced cases: a count of 40 leaves 26 - 4 = 22 bytes behind it; 0xfffffffe read as signed
  // is negative; keeping 4 bytes then tag 1 and two bytes leaves 2 of a 4-byte count.
  const std::vector<Case> cases = {
      {"one byte too many", junk, "junk data left in buffer after lifting (count: 1)"},
      {"node_url tag 2", tag_two, "unexpected tag byte for Option"},
      {"api_key tag 7", api_tag_two, "unexpected tag byte for Option"},
      {"timeout cut short", short_timeout, "not enough bytes remaining in buffer (5 < 8)"},
      {"empty record", {}, "not enough bytes remaining in buffer (0 < 4)"},
      {"count beyond the record", patched(smallest, 0, {0, 0, 0, 40}),
       "not enough bytes remaining in buffer (22 < 40)"},
      {"negative count", patched(smallest, 0, {0xff, 0xff, 0xff, 0xfe}),
       "out of range integral type conversion attempted"},
      {"node_url cut inside its count", with(smallest, 4, {1, 0, 0}), "not enough bytes remaining in buffer (2 < 4)"},
      {"stray continuation byte", text_record({'a', 0x80, 'b'}), "invalid utf-8 sequence of 1 bytes from index 1"},
      {"byte 0xff", text_record({'a', 'b', 0xff}), "invalid utf-8 sequence of 1 bytes from index 2"},
      {"overlong form", text_record({0xe0, 0x80, 0x80}), "invalid utf-8 sequence of 1 bytes from index 0"},
      {"surrogate", text_record({'x', 0xed, 0xa0, 0x80}), "invalid utf-8 sequence of 1 bytes from index 1"},
      {"bad third byte", text_record({0xe2, 0x82, 'x'}), "invalid utf-8 sequence of 2 bytes from index 0"},
      {"bad fourth byte", text_record({0xf0, 0x9f, 0x98, 'A'}), "invalid utf-8 sequence of 3 bytes from index 0"},
      {"above U+10FFFF", text_record({0xf4, 0x90, 0x80, 0x80}), "invalid utf-8 sequence of 1 bytes from index 0"},
      {"text ends inside a sequence", text_record({'a', 'b', 0xe2, 0x82}),
       "incomplete utf-8 byte sequence from index 2"},
      {"text ends after a lead byte", text_record({0xf0}), "incomplete utf-8 byte sequence from index 0"},
  };
  auto construct = ENTRY(uniffi_zephlar_ffi_fn_constructor_zephclient_new);
  // Any record that does not decode is a code-2 fault, not a code-1 error, and its message names
  // the argument first.
  for (const Case& c : cases) {
    ZephlarCallStatus status = fresh_status();
    void* client = construct(buffer_of(c.record), &status);
    EXPECT_EQ(client, nullptr) << c.label;
    EXPECT_EQ(unexpected_message(status), "Failed to convert arg 'config': " + c.error) << c.label;
  }

  // Valid records, for contrast: the smallest one, and valid multi-byte text.
  for (const Bytes& record : {smallest, text_record({'h', 0xc3, 0xa9, 0xe2, 0x82, 0xac, 0xf0, 0x9f, 0x98, 0x80})}) {
    // Valid two-, three- and four-byte sequences decode, so the refusals above are about the
    // bytes, not about multi-byte text as such.
    ZephlarCallStatus status = fresh_status();
    void* client = construct(buffer_of(record), &status);
    EXPECT_EQ(status.code, 0);
    ASSERT_NE(client, nullptr);
    free_client(client);
  }
}

// create checks the timeout through seconds_to_span before it builds the core, so a negative, NaN,
// huge or infinite timeout is a code-2 fault and no client is made.
TEST(CApiConstructor, TimeoutsThatCannotBeTimeSpansAreFaults) {
  for (const double timeout : {-1.0, std::nan(""), 1e20, std::numeric_limits<double>::infinity()}) {
    ZephlarCallStatus status = fresh_status();
    void* client = ENTRY(uniffi_zephlar_ffi_fn_constructor_zephclient_new)(
        buffer_of(config_bytes("http://127.0.0.1:1", std::nullopt, std::nullopt, timeout)), &status);
    EXPECT_EQ(client, nullptr) << timeout;
    // Only part of the message is matched, since the reason differs with the value.
    const std::string message = unexpected_message(status);
    EXPECT_NE(message.find("cannot convert float seconds to Duration"), std::string::npos) << message;
  }
}

// ------------------------------------------------------------ handles and methods

TEST(CApiHandles, CloneFreeAndConsumedReferences) {
  // The client holds one reference from new_client; the counting below relies on it.
  FakeService service;
  void* client = new_client(service, /*with_node=*/true);
  ZephlarCallStatus status = fresh_status();

  // Clone returns the same handle and never writes the status.
  std::uint8_t marker = 0;
  ZephlarCallStatus untouched{0, {1, 1, &marker}};
  // Clone must neither write `untouched` nor give another handle; free_client then takes back the
  // extra reference.
  EXPECT_EQ(ENTRY(uniffi_zephlar_ffi_fn_clone_zephclient)(client, &untouched), client);
  EXPECT_EQ(untouched.error_buf.data, &marker);
  free_client(client);  // back to one reference

  // Each method call consumes the reference it is given.
  for (int i = 0; i < 3; ++i) {
    // Each call gets a fresh clone, which it consumes; the count stays at one throughout.
    EXPECT_EQ(ENTRY(uniffi_zephlar_ffi_fn_method_zephclient_has_node)(clone_client(client), &status), 1);
  }
  // The last reference, consumed by a method: the client is gone afterwards
  // (the sanitizers see to the rest).
  EXPECT_EQ(ENTRY(uniffi_zephlar_ffi_fn_method_zephclient_has_node)(client, &status), 1);
  EXPECT_EQ(status.code, 0);

  // Free with a null handle: the not-null assertion, nothing else.
  ENTRY(uniffi_zephlar_ffi_fn_free_zephclient)(nullptr, &status);
  // A null handle gives this code-2 message and no other effect.
  EXPECT_EQ(unexpected_message(status), "assertion failed: !ptr.is_null()");
  ENTRY(uniffi_zephlar_ffi_fn_free_quotestream)(nullptr, &status);
  EXPECT_EQ(unexpected_message(status), "assertion failed: !ptr.is_null()");
}

// An empty node URL is present (tag 1, count 0), so it counts as a node; the empty-string
// argument's buffer is built by put_optional_text.
TEST(CApiHandles, AnEmptyNodeUrlCountsAsANode) {
  ZephlarCallStatus status = fresh_status();
  void* client = ENTRY(uniffi_zephlar_ffi_fn_constructor_zephclient_new)(
      buffer_of(config_bytes("http://127.0.0.1:1", std::string(), std::string("key"))), &status);
  ASSERT_NE(client, nullptr);
  // This call consumes the client's only reference.
  EXPECT_EQ(ENTRY(uniffi_zephlar_ffi_fn_method_zephclient_has_node)(client, &status), 1);
  EXPECT_EQ(status.code, 0);
}

// The stream keeps what it needs of its client: after the client's free it still receives, rejects
// bad timeouts, closes and answers an absent value.
TEST(CApiHandles, AStreamOutlivesItsClient) {
  FakeService service;
  void* client = new_client(service, false);
  ZephlarCallStatus status = fresh_status();
  void* stream = ENTRY(uniffi_zephlar_ffi_fn_method_zephclient_create_quote_stream)(clone_client(client),
                                                                                    text_buffer("BTC/USDT"), &status);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(status.code, 0);
  // The stream was created from a clone, so this drops the client's last reference while the
  // stream lives on.
  free_client(client);

  // Captures `status` by reference; clones write nothing to it.
  auto clone_stream = [&] { return ENTRY(uniffi_zephlar_ffi_fn_clone_quotestream)(stream, &status); };
  // With its client gone the stream still runs: the fake service's first
  // quote arrives (an option holding a string: tag 1, its length, then the
  // quote's JSON object). The wait is generous; a quote is sent at once
  // after the subscription.
  const Bytes first = take_bytes(ENTRY(uniffi_zephlar_ffi_fn_method_quotestream_recv)(clone_stream(), 30.0, &status));
  EXPECT_EQ(status.code, 0);
  // More than 5 bytes: tag 1 and a 4-byte count come before the JSON; the count must equal the
  // size less those 5.
  ASSERT_GT(first.size(), 5u);
  EXPECT_EQ(first[0], 1);
  EXPECT_EQ(be32(first, 1), first.size() - 5);
  EXPECT_EQ(first[5], '{');

  // Seconds that cannot be a time span: a fault, and the stream stays usable.
  struct Case {
    double seconds;
    const char* message;
  };
  for (const Case c : {Case{-1.0, "cannot convert float seconds to Duration: value is negative"},
                       Case{std::nan(""), "cannot convert float seconds to Duration: value is either too big or NaN"},
                       Case{1e20, "cannot convert float seconds to Duration: value is either too big or NaN"}}) {
    // A refused timeout yields null data and a code-2 message; the stream is not closed by it, as
    // the calls after it show.
    const ZephlarByteBuffer out =
        ENTRY(uniffi_zephlar_ffi_fn_method_quotestream_recv)(clone_stream(), c.seconds, &status);
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(unexpected_message(status), c.message);
  }

  ENTRY(uniffi_zephlar_ffi_fn_method_quotestream_close)(clone_stream(), &status);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(ENTRY(uniffi_zephlar_ffi_fn_method_quotestream_is_connected)(clone_stream(), &status), 0);
  // After close, recv with a zero wait returns at once with the absent value, the single byte 0.
  EXPECT_EQ(take_bytes(ENTRY(uniffi_zephlar_ffi_fn_method_quotestream_recv)(clone_stream(), 0.0, &status)), Bytes{0});
  EXPECT_EQ(status.code, 0);
  // Releases the test's own stream reference, the last one.
  free_stream(stream);
}

// A fresh fake service and two clients per test, one with a node and one without; the fixture
// keeps its own reference to each.
class CApiOperations : public ::testing::Test {
 protected:
  // Methods consume references, so tests call client() and without_node(), which clone, and the
  // fixture's own references are freed in TearDown.
  void SetUp() override {
    client_ = new_client(service_, true);
    plain_ = new_client(service_, false);
  }
  void TearDown() override {
    free_client(client_);
    free_client(plain_);
  }
  // A reference to pass to a method, keeping our own.
  void* client() { return clone_client(client_); }
  void* without_node() { return clone_client(plain_); }
  // Counts recorded requests by path, letting tests prove a call failed before anything was sent.
  std::size_t requests_to(std::string_view path) const {
    std::size_t n = 0;
    for (const auto& request : service_.requests()) n += request.path() == path ? 1 : 0;
    return n;
  }

  FakeService service_;
  void* client_ = nullptr;
  void* plain_ = nullptr;
};

TEST_F(CApiOperations, JsonTextResults) {
  ZephlarCallStatus status = fresh_status();
  // json_text checks the count and frees the buffer; the text is a JSON array naming at least
  // USDT.
  const std::string pairs = json_text(ENTRY(uniffi_zephlar_ffi_fn_method_zephclient_list_pairs)(client(), &status));
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(pairs.front(), '[');
  EXPECT_NE(pairs.find("\"USDT\""), std::string::npos);

  const std::string balance =
      json_text(ENTRY(uniffi_zephlar_ffi_fn_method_zephclient_get_btc_balance)(client(), &status));
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(balance.rfind("{\"confirmed\":", 0), 0u) << balance;

  // from_amount present (100000) and to_amount absent; the quote's JSON echoes the amount.
  const std::string quote = json_text(ENTRY(uniffi_zephlar_ffi_fn_method_zephclient_get_quote_by_assets)(
      client(), text_buffer("BTC"), text_buffer("USDT"), buffer_of(optional_amount(100000)),
      buffer_of(optional_amount(std::nullopt)), &status));
  EXPECT_EQ(status.code, 0);
  EXPECT_NE(quote.find("100000"), std::string::npos) << quote;
}

TEST_F(CApiOperations, ErrorsArriveLowered) {
  ZephlarCallStatus status = fresh_status();

  // A node method on a client without a node.
  EXPECT_EQ(ENTRY(uniffi_zephlar_ffi_fn_method_zephclient_list_peers)(without_node(), &status).data, nullptr);
  // Code 1 because the call decoded its arguments and then failed in the core.
  ASSERT_EQ(status.code, 1);
  const Bytes node_error = bytes_of(status.error_buf);
  // Variant, then count 19, the length of "Node not configured", then the text.
  Bytes expected{0, 0, 0, 7, 0, 0, 0, 19};
  for (char c : std::string("Node not configured")) expected.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(node_error, expected);
  free_buffer(status.error_buf);
  status = fresh_status();

  // A swap that is not final when the time is up: the 21-byte TimeoutError.
  ScriptedAnswer waiting;
  waiting.body =
      R"({"swap":{"qty_from":100000,"qty_to":94380000,"from_asset":"BTC","to_asset":"USDT","payment_hash":"h",)"
      R"("status":"Waiting","requested_at":1,"initiated_at":null,"expires_at":601,"completed_at":null}})";
  service_.script("POST", "/api/v1/swaps/atomic/status", {waiting});
  // The scripted answer never becomes final, so the call ends with the timeout error within its
  // time limit.
  const ZephlarByteBuffer none = ENTRY(uniffi_zephlar_ffi_fn_method_zephclient_wait_for_swap_completion)(
      client(), text_buffer("h"), 0.0, 1.0, &status);
  EXPECT_EQ(none.data, nullptr);
  ASSERT_EQ(status.code, 1);
  // 8 header bytes plus 13 bytes of "Timeout error" make the 21 checked below.
  Bytes timeout{0, 0, 0, 4, 0, 0, 0, 0x0D};
  for (char c : std::string("Timeout error")) timeout.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(bytes_of(status.error_buf), timeout);
  EXPECT_EQ(timeout.size(), 21u);
  free_buffer(status.error_buf);
  status = fresh_status();

  // An empty text argument given as the empty buffer.
  ENTRY(uniffi_zephlar_ffi_fn_method_zephclient_get_pair_by_ticker)(client(), {0, 0, nullptr}, &status);
  // The empty buffer decodes as the empty ticker, so the display ends just after ": ".
  const LoweredError not_found = lowered_error(status);
  EXPECT_EQ(not_found.variant, 6);
  EXPECT_EQ(not_found.display, "Not found: Trading pair not found: ");

  // The fee estimate never gives a number.
  EXPECT_EQ(ENTRY(uniffi_zephlar_ffi_fn_method_zephclient_estimate_swap_fees)(client(), text_buffer("BTC/USDT"), 1000,
                                                                              &status),
            0u);
  // A code-1 error, not a fault: the call decodes and the core reports it.
  const LoweredError fees = lowered_error(status);
  EXPECT_EQ(fees.variant, 8);
  EXPECT_EQ(fees.display, "Internal error: Not implemented");

  // An answer outside 2xx.
  service_.script("GET", "/api/v1/market/assets", {ScriptedAnswer{403, "{}", {}, {}, ScriptedAnswer::Fault::none}});
  // A 403 from the service becomes variant 2 with the status's reason text.
  ENTRY(uniffi_zephlar_ffi_fn_method_zephclient_list_assets)(client(), &status);
  const LoweredError forbidden = lowered_error(status);
  EXPECT_EQ(forbidden.variant, 2);
  EXPECT_EQ(forbidden.display, "API error: Forbidden");
}

// Each malformed optional amount is refused by both quote methods before any quote request is
// sent.
TEST_F(CApiOperations, OptionalAmountsThatDoNotDecode) {
  struct Case {
    const char* label;
    Bytes from_amount;
    Bytes to_amount;
    std::string message;
  };
  // Tag 0 then a stray byte: absent, with one byte of junk left.
  Bytes junk_after_absent{0, 0};
  // Tag 1 then only 3 of the 8 amount bytes, hence "(3 < 8)".
  Bytes present_short{1, 0, 0, 0};
  const std::vector<Case> cases = {
      {"empty from_amount",
       {},
       {0},
       "Failed to convert arg 'from_amount': not enough bytes remaining in buffer (0 < 1)"},
      {"tag alone", {1}, {0}, "Failed to convert arg 'from_amount': not enough bytes remaining in buffer (0 < 8)"},
      {"short amount",
       present_short,
       {0},
       "Failed to convert arg 'from_amount': not enough bytes remaining in buffer (3 < 8)"},
      {"junk after absent",
       junk_after_absent,
       {0},
       "Failed to convert arg 'from_amount': junk data left in buffer after lifting (count: 1)"},
      {"tag 2", {2}, {0}, "Failed to convert arg 'from_amount': unexpected tag byte for Option"},
      {"bad to_amount", optional_amount(5), {9}, "Failed to convert arg 'to_amount': unexpected tag byte for Option"},
      {"both bad: the first is reported",
       {},
       {},
       "Failed to convert arg 'from_amount': not enough bytes remaining in buffer (0 < 1)"},
  };
  ZephlarCallStatus status = fresh_status();
  // Both methods get the same buffers and must report the same message; from_amount is decoded
  // first, so with both bad it is named.
  for (const Case& c : cases) {
    EXPECT_EQ(ENTRY(uniffi_zephlar_ffi_fn_method_zephclient_get_best_quote)(
                  client(), text_buffer("BTC/USDT"), buffer_of(c.from_amount), buffer_of(c.to_amount), &status)
                  .data,
              nullptr);
    EXPECT_EQ(unexpected_message(status), c.message) << c.label;
    ENTRY(uniffi_zephlar_ffi_fn_method_zephclient_get_quote_by_pair)
    (client(), text_buffer("BTC/USDT"), buffer_of(c.from_amount), buffer_of(c.to_amount), &status);
    EXPECT_EQ(unexpected_message(status), c.message) << c.label;
  }
  // Zero requests: every case failed in decoding, before the core was reached.
  EXPECT_EQ(requests_to("/api/v1/market/quote"), 0u);

  // Present and absent amounts decode; the core then wants exactly one.
  ENTRY(uniffi_zephlar_ffi_fn_method_zephclient_get_quote_by_pair)
  (client(), text_buffer("BTC/USDT"), buffer_of(optional_amount(std::nullopt)),
   buffer_of(optional_amount(std::nullopt)), &status);
  // Both absent decodes fine but the core refuses it as a code-1 error, and still sends nothing,
  // as the count of 1 below shows.
  EXPECT_EQ(lowered_error(status).variant, 3);
  const std::string quote = json_text(ENTRY(uniffi_zephlar_ffi_fn_method_zephclient_get_quote_by_pair)(
      client(), text_buffer("BTC/USDT"), buffer_of(optional_amount(1000)), buffer_of(optional_amount(std::nullopt)),
      &status));
  EXPECT_EQ(status.code, 0);
  // Only the call with a present amount reached the service.
  EXPECT_EQ(requests_to("/api/v1/market/quote"), 1u);
}

TEST_F(CApiOperations, BooleansOptionalTextsAndBrokenBuffers) {
  ZephlarCallStatus status = fresh_status();
  // accept = 2: refused, and the reference passed along is released all the
  // same (the client still frees cleanly in TearDown).
  for (const std::int8_t accept : {std::int8_t{2}, std::int8_t{-1}}) {
    // A boolean argument must be 0 or 1; 2 and -1 are refused, and the client's reference passed
    // along is still released.
    ENTRY(uniffi_zephlar_ffi_fn_method_zephclient_swap_order_rate_decision)
    (client(), text_buffer("order-1"), accept, &status);
    EXPECT_EQ(unexpected_message(status), "Failed to convert arg 'accept': unexpected byte for Boolean");
  }
  // No refused call reached the service; the accepted one below does.
  EXPECT_EQ(requests_to("/api/v1/swaps/orders/rate_decision"), 0u);
  json_text(ENTRY(uniffi_zephlar_ffi_fn_method_zephclient_swap_order_rate_decision)(client(), text_buffer("order-1"), 1,
                                                                                    &status));
  EXPECT_EQ(status.code, 0);

  // The status filter: 00 is no filter; 00 followed by anything is junk.
  json_text(ENTRY(uniffi_zephlar_ffi_fn_method_zephclient_get_order_history)(client(), buffer_of({0}), 10, 0, &status));
  // A lone 0 is the absent filter and the call succeeds.
  EXPECT_EQ(status.code, 0);
  // Absent followed by another byte: one byte of junk.
  ENTRY(uniffi_zephlar_ffi_fn_method_zephclient_get_order_history)(client(), buffer_of({0, 0}), 10, 0, &status);
  EXPECT_EQ(unexpected_message(status),
            "Failed to convert arg 'status': junk data left in buffer after lifting (count: 1)");
  Bytes filled{1};
  put_text(filled, "FILLED");
  const std::string history = json_text(
      ENTRY(uniffi_zephlar_ffi_fn_method_zephclient_get_order_history)(client(), buffer_of(filled), 10, 0, &status));
  EXPECT_EQ(status.code, 0);
  // Guards back() on an empty list before the filter is looked for in the last request's target.
  ASSERT_FALSE(service_.requests().empty());
  EXPECT_NE(service_.requests().back().target.find("status=FILLED"), std::string::npos);
  // A filter holding a NUL byte is never cut short into another filter: the
  // call fails before anything is sent.
  const std::size_t sent = service_.requests().size();
  // 11 bytes, the NUL in the middle; the call fails as a code-1 network error and the request
  // count proves nothing was sent.
  Bytes filled_nul{1};
  put_text(filled_nul, std::string_view("FILLED\0junk", 11));
  ENTRY(uniffi_zephlar_ffi_fn_method_zephclient_get_order_history)(client(), buffer_of(filled_nul), 10, 0, &status);
  EXPECT_EQ(lowered_error(status).display, "Network error: HTTP request failed");
  EXPECT_EQ(service_.requests().size(), sent);

  // A text buffer that fails verification: the verification message itself,
  // and the later argument is released unread.
  ZephlarByteBuffer broken = text_buffer("BTC/USDT");
  // A length above capacity fails verification of the first argument; the amount buffers after it
  // are released without being read.
  broken.len = broken.capacity + 1;
  ENTRY(uniffi_zephlar_ffi_fn_method_zephclient_get_best_quote)
  (client(), broken, buffer_of(optional_amount(1)), buffer_of({0}), &status);
  EXPECT_EQ(unexpected_message(status), "ByteBuffer length exceeds capacity");

  // Seconds that cannot be a time span, before any request.
  const std::size_t before = requests_to("/api/v1/swaps/atomic/status");
  // A negative first number of seconds is refused as a fault before the first status request; the
  // request count stays as it was.
  ENTRY(uniffi_zephlar_ffi_fn_method_zephclient_wait_for_swap_completion)
  (client(), text_buffer("h"), -1.0, 1.0, &status);
  EXPECT_EQ(unexpected_message(status), "cannot convert float seconds to Duration: value is negative");
  EXPECT_EQ(requests_to("/api/v1/swaps/atomic/status"), before);
}

}  // namespace
