// Completing a swap from a quote: the requests in each branch, in order and
// exactly, and where each failure stops the sequence.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/client/core_client.hpp"
#include "core/json/json.hpp"
#include "tests/swaps/service_test.hpp"

namespace zephlar::client {
namespace {

using models::Layer;
using zephlar::testing::answer;
using zephlar::testing::config_for;
using zephlar::testing::error_of;
using zephlar::testing::expect_requests;
using zephlar::testing::FakeService;
using zephlar::testing::get_request;
using zephlar::testing::make_client;
using zephlar::testing::post_request;
using zephlar::testing::request_lines;
using zephlar::testing::run_task;
using zephlar::testing::ScriptedAnswer;

// Route targets used both to script answers and to build expected requests.
constexpr const char* nodeinfo_path = "/api/v1/swaps/nodeinfo";
constexpr const char* init_path = "/api/v1/swaps/init";
constexpr const char* taker_path = "/api/v1/swaps/taker";
constexpr const char* execute_path = "/api/v1/swaps/execute";

// Method and target of each request as request_lines reports them; comparing these lists checks
// which steps ran and in what order.
constexpr const char* init_line = "POST /api/v1/swaps/init";
constexpr const char* nodeinfo_line = "GET /api/v1/swaps/nodeinfo";
constexpr const char* taker_line = "POST /api/v1/swaps/taker";
constexpr const char* execute_line = "POST /api/v1/swaps/execute";

// A quote whose legs' tickers differ from their asset ids, and which
// expired long ago (nothing looks at that).
models::PairQuoteResponse sample_quote() {
  // Each leg lists its asset id first. init_body below sends BTC and USDT from that member, and
  // USDt, the to leg's ticker, never appears.
  models::PairQuoteResponse quote;
  quote.rfq_id = "r1";
  // The leg amounts 100000 and 9500 become from_amount and to_amount in the init body; price, fee
  // and timestamps are not sent.
  quote.from_asset = {"BTC", "Bitcoin", "BTC", Layer::BTC_LN, 100000, 8};
  quote.to_asset = {"USDT", "Tether USD", "USDt", Layer::RGB_LN, 9500, 6};
  quote.price = 95000;
  quote.fee = {10, 5, 0.001, 15, "BTC", 8};
  quote.timestamp = 1;
  quote.expires_at = 2;
  return quote;
}

// The init body that sample_quote must produce: rfq_id, then each leg's asset id and amount, with
// no whitespace.
constexpr const char* init_body =
    R"({"rfq_id":"r1","from_asset":"BTC","from_amount":100000,"to_asset":"USDT","to_amount":9500})";

class CompleteSwapTest : public ::testing::Test {
 protected:
  // A client on the service; with a node URL (of a second fake server that
  // must receive nothing) when asked.
  std::shared_ptr<CoreClient> make(bool with_node) {
    // Every client talks to the same fake service; only whether the node URL is set differs.
    auto config = config_for(service.base_url());
    if (with_node) config.node_url = node.base_url();
    auto client = make_client(std::move(config));
    // Guards that has_node matches the request, since the branch under test depends on it.
    EXPECT_TRUE(client && client->has_node() == with_node);
    return client;
  }

  // The answers of a swap that goes through.
  void script_happy_path() {
    // One answer per route. Init supplies the swapstring and payment_hash, node info the pubkey,
    // and execute the confirmation. The taker answer is consumed only when a node is set.
    service.script("POST", init_path, {answer(200, R"({"swapstring":"s1","payment_hash":"h1"})")});
    service.script("GET", nodeinfo_path, {answer(200, R"({"pubkey":"pk1","network":"regtest","block_height":5})")});
    service.script("POST", taker_path, {answer(200, "{}")});
    service.script("POST", execute_path, {answer(200, R"({"status":200,"message":"done"})")});
  }

  FakeService service;
  // A second fake server used as the node URL; tests assert that it receives no request.
  FakeService node;
};

TEST_F(CompleteSwapTest, WithoutANodeInitNodeInfoAndExecute) {
  auto client = make(false);
  script_happy_path();
  auto confirmed = run_task(client->complete_swap_from_quote(sample_quote()));
  ASSERT_TRUE(confirmed) << confirmed.error().to_string();
  EXPECT_EQ(*confirmed, (models::ConfirmSwapResponse{200, "done"}));
  // Without a node there is no taker step. Execute follows node info and joins init's swapstring
  // and payment_hash with node info's pubkey.
  expect_requests(service,
                  {
                      post_request(init_path, init_body),
                      get_request(nodeinfo_path),
                      post_request(execute_path, R"({"swapstring":"s1","taker_pubkey":"pk1","payment_hash":"h1"})"),
                  });
}

TEST_F(CompleteSwapTest, AnExecuteDroppedAfterItWasReadIsNeverSentAgain) {
  // The execute step runs on the connection the earlier steps left open;
  // the service reads it and drops the connection without answering. It may
  // have executed the swap, so the call fails rather than execute it twice.
  for (const auto fault : {ScriptedAnswer::Fault::reset_before_headers, ScriptedAnswer::Fault::close_before_headers}) {
    // Each round starts from a reset service and a new client.
    service.reset();
    auto client = make(false);
    service.script("POST", init_path, {answer(200, R"({"swapstring":"s1","payment_hash":"h1"})")});
    service.script("GET", nodeinfo_path, {answer(200, R"({"pubkey":"pk1","network":"regtest","block_height":5})")});
    // A scripted answer with only its fault set.
    ScriptedAnswer dropped;
    dropped.fault = fault;
    service.script("POST", execute_path, {dropped});
    auto confirmed = run_task(client->complete_swap_from_quote(sample_quote()));
    ASSERT_FALSE(confirmed);
    // The drop surfaces as a network error rather than an API or JSON error.
    EXPECT_EQ(error_of(confirmed).to_string(), "Network error: HTTP request failed");
    // Execute appears only once: it is not resent after the drop.
    EXPECT_EQ(request_lines(service), (std::vector<std::string>{init_line, nodeinfo_line, execute_line}));
  }
}

TEST_F(CompleteSwapTest, WithANodeTheTakerRequestGoesToTheService) {
  auto client = make(true);
  script_happy_path();
  auto confirmed = run_task(client->complete_swap_from_quote(sample_quote()));
  ASSERT_TRUE(confirmed) << confirmed.error().to_string();
  EXPECT_EQ(*confirmed, (models::ConfirmSwapResponse{200, "done"}));
  // With a node, the taker request carries only the swapstring, sits between node info and
  // execute, and goes to the service as well.
  expect_requests(service,
                  {
                      post_request(init_path, init_body),
                      get_request(nodeinfo_path),
                      post_request(taker_path, R"({"swapstring":"s1"})"),
                      post_request(execute_path, R"({"swapstring":"s1","taker_pubkey":"pk1","payment_hash":"h1"})"),
                  });
  // The node URL is configured but never contacted by this sequence.
  EXPECT_TRUE(node.requests().empty());
}

TEST_F(CompleteSwapTest, TheFirstFailureEndsItUnchanged) {
  struct Script {
    const char* method;
    const char* path;
    ScriptedAnswer answer;
  };
  struct Case {
    const char* name;
    bool with_node;
    Script failure;
    std::vector<std::string> lines;  // the requests sent, in order
    std::string text;                // the start of the error's text
    std::optional<std::string> details;
  };
  const std::string missing_pubkey = R"({"network":"regtest","block_height":5})";
  // A null pubkey fails as a configuration error with or without a node, while a missing pubkey
  // member fails decoding. A taker answer must be JSON, so an empty body or bare text fails.
  // Details are checked only for API errors, where they hold the answer's body.
  const Case cases[] = {
      {"init fails",
       true,
       {"POST", init_path, answer(500, "init down")},
       {init_line},
       "API error (500): Internal Server Error",
       "init down"},
      {"init answer does not decode",
       true,
       {"POST", init_path, answer(200, R"({"swapstring":"s1"})")},
       {init_line},
       "JSON error: missing field `payment_hash`",
       std::nullopt},
      {"node info fails",
       true,
       {"GET", nodeinfo_path, answer(404, "gone")},
       {init_line, nodeinfo_line},
       "API error (404): Not Found",
       "gone"},
      {"null pubkey without node",
       false,
       {"GET", nodeinfo_path, answer(200, R"({"pubkey":null,"network":"regtest","block_height":5})")},
       {init_line, nodeinfo_line},
       "Configuration error: Node pubkey not available",
       std::nullopt},
      {"null pubkey with node",
       true,
       {"GET", nodeinfo_path, answer(200, R"({"pubkey":null,"network":"regtest","block_height":5})")},
       {init_line, nodeinfo_line},
       "Configuration error: Node pubkey not available",
       std::nullopt},
      {"pubkey missing",
       true,
       {"GET", nodeinfo_path, answer(200, missing_pubkey)},
       {init_line, nodeinfo_line},
       "JSON error: missing field `pubkey`",
       std::nullopt},
      {"taker fails",
       true,
       {"POST", taker_path, answer(422, R"({"detail":"bad"})")},
       {init_line, nodeinfo_line, taker_line},
       "API error (422): Unprocessable Entity",
       R"({"detail":"bad"})"},
      {"taker answers nothing",
       true,
       {"POST", taker_path, answer(200, "")},
       {init_line, nodeinfo_line, taker_line},
       "JSON error: EOF while parsing a value",
       std::nullopt},
      {"taker answers bare text",
       true,
       {"POST", taker_path, answer(200, "ok")},
       {init_line, nodeinfo_line, taker_line},
       "JSON error: expected",
       std::nullopt},
      {"execute fails without node",
       false,
       {"POST", execute_path, answer(400, "no")},
       {init_line, nodeinfo_line, execute_line},
       "API error (400): Bad Request",
       "no"},
      {"execute fails with node",
       true,
       {"POST", execute_path, answer(503, "busy")},
       {init_line, nodeinfo_line, taker_line, execute_line},
       "API error (503): Service Unavailable",
       "busy"},
      {"execute answer does not decode",
       true,
       {"POST", execute_path, answer(200, R"({"status":"200","message":""})")},
       {init_line, nodeinfo_line, taker_line, execute_line},
       "JSON error: invalid type",
       std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the failing case in the assertion output.
    SCOPED_TRACE(c.name);
    // Each case starts with no scripts and no recorded requests.
    service.reset();
    auto client = make(c.with_node);
    // The failing answer is queued before the ones that would succeed.
    service.script(c.failure.method, c.failure.path, {c.failure.answer});
    // Fills the other routes, so every step before the failing one succeeds with these answers.
    script_happy_path();
    const CoreError error = error_of(run_task(client->complete_swap_from_quote(sample_quote())));
    // rfind at position 0 matches only at the start, so this checks that the error's text begins
    // with c.text.
    EXPECT_EQ(error.to_string().rfind(c.text, 0), 0u) << error.to_string();
    if (c.details) {
      // get_if yields null unless the error is an API error, and the test stops in that case.
      const auto* api = error.get_if<CoreError::Api>();
      ASSERT_NE(api, nullptr);
      EXPECT_EQ(api->details, c.details);
    }
    // Nothing is undone: no request beyond the failing one.
    EXPECT_EQ(request_lines(service), c.lines);
  }
  // Across all twelve cases the node server received nothing.
  EXPECT_TRUE(node.requests().empty());
}

TEST_F(CompleteSwapTest, AnyJsonValueAnswersTheTakerRequest) {
  auto client = make(true);
  // An object, null, an array, a string and a number with surrounding spaces all count as a
  // successful taker answer.
  for (const char* body : {"{}", "null", "[]", "\"ok\"", " 12 ", R"({"accepted":[true,false]})"}) {
    SCOPED_TRACE(body);
    service.reset();
    // Queued ahead of the happy path's {} for the taker route, so this body is the one consumed.
    service.script("POST", taker_path, {answer(200, body)});
    script_happy_path();
    auto confirmed = run_task(client->complete_swap_from_quote(sample_quote()));
    ASSERT_TRUE(confirmed) << confirmed.error().to_string();
    EXPECT_EQ(request_lines(service), (std::vector<std::string>{init_line, nodeinfo_line, taker_line, execute_line}));
  }
}

TEST_F(CompleteSwapTest, AnEmptyPubkeyIsAKey) {
  auto client = make(false);
  // Queued ahead of the happy path's node info. Network and block height may be null because only
  // the pubkey is used.
  service.script("GET", nodeinfo_path, {answer(200, R"({"pubkey":"","network":null,"block_height":null})")});
  script_happy_path();
  ASSERT_TRUE(run_task(client->complete_swap_from_quote(sample_quote())));
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 3u);
  // Without a node the requests are init, node info and execute, so index 2 is execute; the empty
  // string goes out as the taker pubkey instead of failing.
  EXPECT_EQ(requests[2].body, R"({"swapstring":"s1","taker_pubkey":"","payment_hash":"h1"})");
}

TEST_F(CompleteSwapTest, QuoteValuesGoOutAsTheyAre) {
  auto client = make(false);
  auto quote = sample_quote();
  // The quote is not checked: an empty rfq id, a quote character in an asset id, a zero amount and
  // a negative amount all pass.
  quote.rfq_id = "";
  quote.from_asset.asset_id = "a\"b";
  quote.from_asset.amount = 0;
  quote.to_asset.amount = -1;
  script_happy_path();
  ASSERT_TRUE(run_task(client->complete_swap_from_quote(quote)));
  ASSERT_FALSE(service.requests().empty());
  // The first request is init; the quote character is escaped and the amounts keep their values
  // and signs.
  EXPECT_EQ(service.requests()[0].body,
            R"({"rfq_id":"","from_asset":"a\"b","from_amount":0,"to_asset":"USDT","to_amount":-1})");
}

TEST_F(CompleteSwapTest, AgainstTheServicesOwnAnswers) {
  // The default routes: the swap is Waiting once initialised and Succeeded
  // once executed.
  auto client = make(true);
  auto quote = sample_quote();
  // The legs carry the fake service's own asset ids; nothing is scripted, so every step gets the
  // default routes' answers.
  quote.from_asset.asset_id = std::string(zephlar::testing::fake_data::btc_asset_id);
  quote.to_asset.asset_id = std::string(zephlar::testing::fake_data::usdt_asset_id);
  auto confirmed = run_task(client->complete_swap_from_quote(quote));
  ASSERT_TRUE(confirmed) << confirmed.error().to_string();
  EXPECT_EQ(*confirmed, (models::ConfirmSwapResponse{200, "Swap executed"}));

  const auto requests = service.requests();
  // Four requests because a node is set: init, node info, taker and execute.
  ASSERT_EQ(requests.size(), 4u);
  // Request bodies are decoded back into their models to check what was sent.
  auto init = json::from_response_body<models::SwapRequest>(requests[0].body);
  ASSERT_TRUE(init);
  EXPECT_EQ(init->to_asset, zephlar::testing::fake_data::usdt_asset_id);
  auto executed = json::from_response_body<models::ConfirmSwapRequest>(requests[3].body);
  ASSERT_TRUE(executed);
  // The taker pubkey came from the default node-info answer.
  EXPECT_EQ(executed->taker_pubkey, zephlar::testing::fake_data::service_pubkey);
  // Polls with the execute request's payment hash, every millisecond, for up to sixty seconds.
  auto swap = run_task(
      client->wait_for_swap_completion(executed->payment_hash, std::chrono::seconds(60), std::chrono::milliseconds(1)));
  ASSERT_TRUE(swap) << swap.error().to_string();
  EXPECT_EQ(swap->status, models::SwapStatus::Succeeded);
  // The recorded swap keeps the quote's from amount of 100000.
  EXPECT_EQ(swap->qty_from, 100000);
}

}  // namespace
}  // namespace zephlar::client
