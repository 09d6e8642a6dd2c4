// The single atomic-swap requests: node info, init, execute and status. The
// exact requests, the decoded answers and the errors that end them.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/client/core_client.hpp"
#include "core/json/json.hpp"
#include "tests/swaps/service_test.hpp"

namespace zephlar::client {
namespace {

using models::SwapStatus;
using zephlar::testing::answer;
using zephlar::testing::config_for;
using zephlar::testing::error_of;
using zephlar::testing::expect_api_error;
using zephlar::testing::expect_json_error;
using zephlar::testing::expect_requests;
using zephlar::testing::FakeService;
using zephlar::testing::get_request;
using zephlar::testing::make_client;
using zephlar::testing::post_request;
using zephlar::testing::run_task;
using zephlar::testing::ServiceTest;
namespace fake_data = zephlar::testing::fake_data;

// The exact targets the fake service records; tests compare against these strings, so the client
// must join base URL and path without doubling or dropping a slash.
constexpr const char* nodeinfo_path = "/api/v1/swaps/nodeinfo";
constexpr const char* init_path = "/api/v1/swaps/init";
constexpr const char* execute_path = "/api/v1/swaps/execute";
constexpr const char* status_path = "/api/v1/swaps/atomic/status";

using AtomicSwapTest = ServiceTest;

// With nothing scripted, the service answers from its defaults, so the decoded fields are checked
// against the fake_data constants.
TEST_F(AtomicSwapTest, NodeInfoIsAPlainGetToTheService) {
  // The client has no node URL; the service answers for its own node.
  ASSERT_FALSE(client->has_node());
  auto info = run_task(client->get_node_info());
  ASSERT_TRUE(info) << info.error().to_string();
  EXPECT_EQ(info->pubkey, std::optional<std::string>(fake_data::service_pubkey));
  EXPECT_EQ(info->network, std::optional<std::string>("regtest"));  // free text, not a Network
  EXPECT_EQ(info->block_height, std::optional<std::int64_t>(fake_data::block_height));
  // Exactly one bodiless GET and nothing else: node info is asked for once, from the service.
  expect_requests(service, {get_request(nodeinfo_path)});
}

TEST_F(AtomicSwapTest, TrailingSlashesOfTheBaseUrlAreDropped) {
  // The base URL has three trailing slashes. The recorded targets below must still start with a
  // single slash, not "///".
  auto slashed = make_client(config_for(service.base_url() + "///"));
  ASSERT_TRUE(slashed);
  ASSERT_TRUE(run_task(slashed->get_node_info()));
  // An init call is added so that both a GET and a POST go through the slashed base URL.
  ASSERT_TRUE(run_task(slashed->init_maker_swap({"r", "a", 1, "b", 2})));
  ASSERT_EQ(service.requests().size(), 2u);
  EXPECT_EQ(service.requests()[0].target, nodeinfo_path);
  EXPECT_EQ(service.requests()[1].target, init_path);
}

TEST_F(AtomicSwapTest, NodeInfoAnswers) {
  struct Case {
    const char* body;
    std::optional<models::SwapNodeInfoResponse> expected;  // none: a Json error
    const char* fault;                                     // what the error names
  };
  // All three members must be present, but each may be null. Unknown members such as num_channels
  // are ignored. An array decodes by position (pubkey, network, block_height). 10.0 and "10" are
  // not integers. A repeated member, text after the value and an empty body are all rejected.
  const Case cases[] = {
      {R"({"pubkey":null,"network":null,"block_height":null})", models::SwapNodeInfoResponse{}, ""},
      {R"({"pubkey":"k","network":"Regtest","block_height":10,"num_channels":3})",
       models::SwapNodeInfoResponse{"k", "Regtest", 10}, ""},
      {R"(["k",null,-1])", models::SwapNodeInfoResponse{"k", std::nullopt, -1}, ""},
      {R"({"network":"Regtest","block_height":10})", std::nullopt, "missing field `pubkey`"},
      {"{}", std::nullopt, "missing field `pubkey`"},
      {R"({"pubkey":"k","network":"Regtest"})", std::nullopt, "missing field `block_height`"},
      {R"({"pubkey":"k","block_height":1})", std::nullopt, "missing field `network`"},
      {R"({"pubkey":"k","network":"Regtest","block_height":10.0})", std::nullopt, "invalid type"},
      {R"({"pubkey":"k","network":"Regtest","block_height":"10"})", std::nullopt, "invalid type"},
      {R"({"pubkey":1,"network":"Regtest","block_height":10})", std::nullopt, "invalid type"},
      {R"({"pubkey":"k","pubkey":"k","network":"n","block_height":1})", std::nullopt, "duplicate field"},
      {R"({"pubkey":"k","network":"n","block_height":1} x)", std::nullopt, "trailing characters"},
      {"", std::nullopt, "EOF"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so the count checked below covers this case's single call only.
    service.clear_requests();
    // One scripted answer per case, consumed by the call that follows.
    service.script("GET", nodeinfo_path, {answer(200, c.body)});
    auto info = run_task(client->get_node_info());
    if (c.expected) {
      ASSERT_TRUE(info) << c.body << ": " << info.error().to_string();
      EXPECT_EQ(*info, *c.expected) << c.body;
    } else {
      // The call must fail with a Json error naming this case's fault; no partial result comes
      // back.
      expect_json_error(error_of(info), c.fault);
    }
    // A body that does not decode is not asked for again.
    EXPECT_EQ(service.requests().size(), 1u) << c.body;
  }
}

TEST_F(AtomicSwapTest, InitAndExecuteSendTheirRecordsAsGiven) {
  // Amounts are signed and not checked, so a negative to_amount goes out as written.
  ASSERT_TRUE(run_task(client->init_maker_swap({"r1", "a", 1000, "b", -250})));
  // Empty strings, zero and the smallest int64 are all sent; the body below spells INT64_MIN as
  // -9223372036854775808.
  ASSERT_TRUE(run_task(client->init_maker_swap({"", "", 0, "", INT64_MIN})));
  ASSERT_TRUE(run_task(client->execute_maker_swap({"s", "", "h"})));
  // The quote, backslash, newline and control byte 0x01 must be escaped in the body, while the
  // non-ASCII UTF-8 bytes pass through unescaped.
  ASSERT_TRUE(run_task(client->execute_maker_swap({"s\"1\\", "k\n", "\x01h\xc3\xa9"})));
  // Members are written without whitespace in a fixed order (rfq_id, from_asset, from_amount,
  // to_asset, to_amount; swapstring, taker_pubkey, payment_hash), and the four requests must
  // appear in call order.
  expect_requests(
      service,
      {
          post_request(init_path,
                       R"({"rfq_id":"r1","from_asset":"a","from_amount":1000,"to_asset":"b","to_amount":-250})"),
          post_request(
              init_path,
              R"({"rfq_id":"","from_asset":"","from_amount":0,"to_asset":"","to_amount":-9223372036854775808})"),
          post_request(execute_path, R"({"swapstring":"s","taker_pubkey":"","payment_hash":"h"})"),
          post_request(execute_path,
                       "{\"swapstring\":\"s\\\"1\\\\\",\"taker_pubkey\":\"k\\n\","
                       "\"payment_hash\":\"\\u0001h\xc3\xa9\"}"),
      });
}

TEST_F(AtomicSwapTest, InitReturnsTheAnswerUnchanged) {
  // The answer lists payment_hash before swapstring and carries an unknown member, extra; neither
  // changes the decoded SwapResponse.
  service.script("POST", init_path, {answer(200, R"({"payment_hash":"h1","extra":[1],"swapstring":"s1"})")});
  auto swap = run_task(client->init_maker_swap({"r1", "a", 1, "b", 2}));
  ASSERT_TRUE(swap) << swap.error().to_string();
  // SwapResponse is built as {swapstring, payment_hash}, so s1 and h1 must land in the right
  // members whatever the answer's order.
  EXPECT_EQ(*swap, (models::SwapResponse{"s1", "h1"}));
}

TEST_F(AtomicSwapTest, InitAnswersThatDoNotDecodeAreNotRetried) {
  // With tries to spare, a 2xx body that does not decode still ends the call.
  auto retrying = make_client(config_for(service.base_url(), {.max_retries = 2}));
  ASSERT_TRUE(retrying);
  // A missing payment_hash, a null swapstring and a numeric swapstring each fail decoding; the
  // null is reported as "invalid type: null".
  const struct {
    const char* body;
    const char* fault;
  } cases[] = {
      {R"({"swapstring":"s"})", "missing field `payment_hash`"},
      {R"({"swapstring":null,"payment_hash":"h"})", "invalid type: null"},
      {R"({"swapstring":1,"payment_hash":"h"})", "invalid type"},
  };
  for (const auto& c : cases) {
    service.clear_requests();
    service.script("POST", init_path, {answer(200, c.body)});
    expect_json_error(error_of(run_task(retrying->init_maker_swap({"r", "a", 1, "b", 2}))), c.fault);
    // One request per case: the decode error ends the call instead of using a retry.
    EXPECT_EQ(service.requests().size(), 1u) << c.body;
  }
}

TEST_F(AtomicSwapTest, ExecuteAnswers) {
  struct Case {
    const char* body;
    std::optional<models::ConfirmSwapResponse> expected;
  };
  // Status is a signed 64-bit integer. 4294967296 (2^32) and INT64_MIN decode, while
  // 9223372036854775808 overflows. A string, a fraction and the exponent form 1e2 are rejected
  // even when the value is whole. The message is required and may not be null. The array form
  // decodes by position.
  const Case cases[] = {
      // The status is not interpreted: any integer is a success.
      {R"({"status":-1,"message":"failed"})", models::ConfirmSwapResponse{-1, "failed"}},
      {R"({"status":4294967296,"message":""})", models::ConfirmSwapResponse{4294967296, ""}},
      {R"({"status":-9223372036854775808,"message":"m"})", models::ConfirmSwapResponse{INT64_MIN, "m"}},
      {R"([200,"ok"])", models::ConfirmSwapResponse{200, "ok"}},
      {R"({"status":"0","message":"m"})", std::nullopt},
      {R"({"status":0.5,"message":"m"})", std::nullopt},
      {R"({"status":1e2,"message":"m"})", std::nullopt},
      {R"({"status":9223372036854775808,"message":"m"})", std::nullopt},
      {R"({"status":0,"message":null})", std::nullopt},
      {R"({"status":0})", std::nullopt},
  };
  for (const Case& c : cases) {
    // The answer is rescripted for each case; requests are not cleared because only the decoded
    // result is checked.
    service.script("POST", execute_path, {answer(200, c.body)});
    auto confirmed = run_task(client->execute_maker_swap({"s", "k", "h"}));
    if (c.expected) {
      ASSERT_TRUE(confirmed) << c.body << ": " << confirmed.error().to_string();
      EXPECT_EQ(*confirmed, *c.expected);
    } else {
      // Failing cases check only the error's kind, not its text.
      EXPECT_TRUE(error_of(confirmed).is<CoreError::Json>()) << c.body;
    }
  }
}

TEST_F(AtomicSwapTest, ErrorStatusesEndTheCallWithTheAnswer) {
  // 409 is not worth another try, even with tries to spare.
  auto retrying = make_client(config_for(service.base_url(), {.max_retries = 2}));
  ASSERT_TRUE(retrying);
  service.script("POST", init_path, {answer(409, R"({"detail":"rfq used"})")});
  const CoreError conflict = error_of(run_task(retrying->init_maker_swap({"r1", "a", 1, "b", 2})));
  // The answer's body is kept unchanged as the error's details.
  expect_api_error(conflict, 409, R"({"detail":"rfq used"})");
  // The error's text carries the status and its reason phrase, not the body.
  EXPECT_EQ(conflict.to_string(), "API error (409): Conflict");
  EXPECT_EQ(service.requests().size(), 1u);

  // 502 is tried three times with the same body; the third answer is the
  // error.
  service.clear_requests();
  // Three 502 answers are queued. With max_retries 2 the call makes 1 + 2 = 3 attempts and
  // consumes all of them.
  service.script("POST", init_path, {answer(502, "first"), answer(502, "second"), answer(502, "third")});
  // The error carries the last attempt's answer, "third", rather than the first.
  expect_api_error(error_of(run_task(retrying->init_maker_swap({"r1", "a", 1000, "b", -250}))), 502, "third");
  const std::string body = R"({"rfq_id":"r1","from_asset":"a","from_amount":1000,"to_asset":"b","to_amount":-250})";
  // Every attempt resends a byte-identical body.
  expect_requests(service,
                  {post_request(init_path, body), post_request(init_path, body), post_request(init_path, body)});
}

TEST_F(AtomicSwapTest, SwapStatusSendsTheHashAndKeepsTheAnswer) {
  const std::string swap_json =
      R"({"qty_from":100,"qty_to":9500,"from_asset":null,"payment_hash":"other","status":"Pending",)"
      R"("requested_at":1,"initiated_at":2,"expires_at":3,"completed_at":null})";
  // Three answers for three calls, consumed in order: no swap member, swap null, then a full swap.
  service.script("POST", status_path,
                 {answer(200, "{}"), answer(200, R"({"swap":null})"), answer(200, "{\"swap\":" + swap_json + "}")});

  auto absent = run_task(client->get_swap_status("h1"));
  ASSERT_TRUE(absent) << absent.error().to_string();
  // A missing swap member and an explicit null both decode as no swap.
  EXPECT_FALSE(absent->swap);
  auto null = run_task(client->get_swap_status(""));
  ASSERT_TRUE(null) << null.error().to_string();
  EXPECT_FALSE(null->swap);
  // The quote inside the hash must be escaped in the request body.
  auto present = run_task(client->get_swap_status("a\"b"));
  ASSERT_TRUE(present) << present.error().to_string();
  // The expected Swap is decoded from the same JSON, so the comparison covers every member,
  // including the null from_asset and completed_at.
  auto expected = json::from_response_body<models::Swap>(swap_json);
  ASSERT_TRUE(expected);
  ASSERT_TRUE(present->swap);
  EXPECT_EQ(*present->swap, *expected);
  EXPECT_EQ(present->swap->status, SwapStatus::Pending);
  // The hash in the answer is not compared with the one asked for.
  EXPECT_EQ(present->swap->payment_hash, "other");

  // Each call posts only the hash, escaped, even when it is empty.
  expect_requests(service, {post_request(status_path, R"({"payment_hash":"h1"})"),
                            post_request(status_path, R"({"payment_hash":""})"),
                            post_request(status_path, R"({"payment_hash":"a\"b"})")});
}

TEST_F(AtomicSwapTest, SwapStatusAnswersThatDoNotDecode) {
  // Status variants match by exact name, so "Done" and the lowercase "succeeded" are unknown.
  // Status is required. An empty array for swap fails as a positional record with too few
  // elements.
  const struct {
    const char* body;
    const char* fault;
  } cases[] = {
      {R"({"swap":{"qty_from":1,"qty_to":1,"payment_hash":"h","status":"Done","requested_at":1,"expires_at":2}})",
       "unknown variant `Done`"},
      {R"({"swap":{"qty_from":1,"qty_to":1,"payment_hash":"h","status":"succeeded","requested_at":1,"expires_at":2}})",
       "unknown variant `succeeded`"},
      {R"({"swap":{"qty_from":1,"qty_to":1,"payment_hash":"h","requested_at":1,"expires_at":2}})",
       "missing field `status`"},
      {R"({"swap":[]})", "invalid length"},
  };
  for (const auto& c : cases) {
    // Each call consumes the answer scripted just before it.
    service.script("POST", status_path, {answer(200, c.body)});
    expect_json_error(error_of(run_task(client->get_swap_status("h"))), c.fault);
  }
}

}  // namespace
}  // namespace zephlar::client
