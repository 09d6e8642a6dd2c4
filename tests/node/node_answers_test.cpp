// How the node operations read the node's answers: records with their
// defaults, lists taken out of their answer record, untyped JSON values,
// and the failures of answers of the wrong shape, of error statuses and of
// repeated tries.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/client/core_client.hpp"
#include "tests/node/node_test_support.hpp"
#include "tests/support/fake_service.hpp"

namespace zephlar::testing {
namespace {

// Tests how a core client reads a fake node's answers: each case scripts status and body answers
// on node_ at one operation's method and path, runs that operation through a client whose node URL
// is node_, and compares outcome_text of the result and the number of requests node_ recorded.
// run_answer_cases holds the loop shared by the cases with a single 200 answer. The retry tests
// also read RetryWaits to check the waits between tries. The last two tests leave node_ unscripted
// and drive several tasks at once, or tasks whose client is already gone. Recorded requests are
// cleared or reset before each case is scripted, so the request counts belong to that case alone.
class NodeAnswerTest : public NodeTest {
 protected:
  // The base URL points at port 1 of localhost, so only node_ answers. max_retries counts tries
  // after the first: client_for(2) makes at most 3 requests and client_for(3) at most 4, as the
  // retry tests check.
  std::shared_ptr<client::CoreClient> client_for(std::uint32_t max_retries) {
    return make_client(config_for("http://127.0.0.1:1", {.node_url = node_.base_url(), .max_retries = max_retries}));
  }

  // Shared by every case of a test, which is why each case clears or resets it before scripting.
  FakeService node_;
};

// One 200 answer and what the operation makes of it: "ok" and the result
// written as compact JSON, or "error" and the error's text.
struct AnswerCase {
  // Looked up through node_operation, which gives the method, path, request body and call used for
  // the case.
  std::string_view operation;
  std::string body;
  // The exact outcome_text, including its "ok " or "error " prefix.
  std::string outcome;
};

// The ASSERT_NE leaves only this helper, not the calling test, when the client could not be made.
// Every case gets one request even though the tests pass client_for(3): a 200 answer that fails to
// decode is final.
void run_answer_cases(FakeService& node, const std::shared_ptr<client::CoreClient>& client,
                      const std::vector<AnswerCase>& cases) {
  ASSERT_NE(client, nullptr);
  for (const AnswerCase& c : cases) {
    const NodeOperation& op = node_operation(c.operation);
    SCOPED_TRACE(std::string(c.operation) + " on " + c.body);
    // Without this the request count would include every earlier case's request.
    node.clear_requests();
    node.script(std::string(op.method), std::string(op.path), {answer(200, c.body)});
    const NodeOutcome outcome = op.call(client);
    EXPECT_EQ(outcome_text(outcome), c.outcome);
    // A decoding failure is never tried again.
    EXPECT_EQ(node.requests().size(), 1u);
  }
}

TEST_F(NodeAnswerTest, StatusRecordsAndLists) {
  // The largest i64, so block_height accepts the full range while 9223372036854775808 fails in the
  // balance cases.
  const std::string nine = "9223372036854775807";
  // Records also take a JSON array filled in member order: ["p","n",1] gives pubkey p, network n
  // and block_height 1, and [] gives every default. Unknown members such as "x" or "extra" are
  // dropped, while repeated members and trailing text fail. List operations read their list out of
  // a wrapper record, so "{}" lacks the member, and "[]" fails as a wrapper with no elements.
  run_answer_cases(
      node_, client_for(3),
      {
          // RgbNodeInfo: every member defaults; present ones must have their type.
          {"get_rgb_node_info", "{}",
           R"(ok {"pubkey":"","network":"","block_height":0,"num_channels":0,"num_peers":0})"},
          {"get_rgb_node_info",
           R"({"pubkey":"p","network":"Testnet","block_height":7,"num_channels":1,"num_peers":3,"x":[1]})",
           R"(ok {"pubkey":"p","network":"Testnet","block_height":7,"num_channels":1,"num_peers":3})"},
          {"get_rgb_node_info", R"({"num_peers":-2,"block_height":)" + nine + "}",
           R"(ok {"pubkey":"","network":"","block_height":)" + nine + R"(,"num_channels":0,"num_peers":-2})"},
          {"get_rgb_node_info", R"({"block_height":"12"})",
           R"(error JSON error: invalid type: string "12", expected i64 at line 1 column 20)"},
          {"get_rgb_node_info", R"({"pubkey":null})",
           "error JSON error: invalid type: null, expected a string at line 1 column 14"},
          {"get_rgb_node_info", R"(["p","n",1])",
           R"(ok {"pubkey":"p","network":"n","block_height":1,"num_channels":0,"num_peers":0})"},
          {"get_rgb_node_info", "[]",
           R"(ok {"pubkey":"","network":"","block_height":0,"num_channels":0,"num_peers":0})"},
          {"get_rgb_node_info", "{} {}", "error JSON error: trailing characters at line 1 column 4"},
          {"get_rgb_node_info", R"({"pubkey":"a","pubkey":"b"})",
           "error JSON error: duplicate field `pubkey` at line 1 column 22"},

          // Peers.
          {"list_peers", R"({"peers":[]})", "ok []"},
          {"list_peers", R"({"peers":[{"pubkey":"p"}]})", R"(ok [{"pubkey":"p","address":null,"connected":false}])"},
          {"list_peers", R"({"peers":[{"pubkey":"p","address":null,"connected":true,"extra":{}}]})",
           R"(ok [{"pubkey":"p","address":null,"connected":true}])"},
          {"list_peers", R"({"total":2,"peers":[{"pubkey":"b","address":"h:1"},{"pubkey":"a"}]})",
           R"(ok [{"pubkey":"b","address":"h:1","connected":false},{"pubkey":"a","address":null,"connected":false}])"},
          {"list_peers", R"({"peers":[{"address":"a"}]})",
           "error JSON error: missing field `pubkey` at line 1 column 25"},
          {"list_peers", R"({"peers":[{"pubkey":"p"},{"pubkey":1}]})",
           "error JSON error: invalid type: integer `1`, expected a string at line 1 column 36"},
          {"list_peers", "{}", "error JSON error: missing field `peers` at line 1 column 2"},
          {"list_peers", R"({"peers":[]} x)", "error JSON error: trailing characters at line 1 column 14"},
          {"list_peers", R"({"peers":null})",
           "error JSON error: invalid type: null, expected a sequence at line 1 column 13"},
          {"list_peers", R"({"peers":{}})",
           "error JSON error: invalid type: map, expected a sequence at line 1 column 9"},
          {"list_peers", "[]",
           "error JSON error: invalid length 0, expected struct Response with 1 element at line 1 column 2"},

          // Channels.
          {"list_channels", R"({"channels":[]})", "ok []"},
          {"list_channels", R"({"channels":[{"channel_id":"c","asset_id":"rgb:x","capacity":5}],"more":true})",
           R"(ok [{"channel_id":"c","peer_pubkey":"","capacity":5,"local_balance":0,"remote_balance":0,"is_active":false,"is_public":false}])"},
          {"list_channels", R"({"channels":[{"peer_pubkey":"p"}]})",
           "error JSON error: missing field `channel_id` at line 1 column 32"},
          {"list_channels", R"({"channels":[{"channel_id":"c","is_active":1}]})",
           "error JSON error: invalid type: integer `1`, expected a boolean at line 1 column 44"},
          {"list_channels", "{}", "error JSON error: missing field `channels` at line 1 column 2"},

          // Payments.
          {"list_payments", R"({"payments":[]})", "ok []"},
          {"list_payments", R"({"payments":[{"payment_hash":"h","amount_msat":-1,"preimage":"x"}]})",
           R"(ok [{"payment_hash":"h","status":"","amount_msat":-1,"direction":"","created_at":0}])"},
          {"list_payments", R"({"payments":[{"status":"Pending"}]})",
           "error JSON error: missing field `payment_hash` at line 1 column 33"},
          {"list_payments", R"({"payments":null})",
           "error JSON error: invalid type: null, expected a sequence at line 1 column 16"},
      });
}

// Amounts must be JSON integers within i64: 1e2 fails even though it equals 100, and so does -0.0.
// Precision is a u8, so 255 passes and both 256 and -1 fail. An unknown member 300 levels deep is
// still skipped, though untyped values stop at 128 levels.
TEST_F(NodeAnswerTest, FundsRecordsAndLists) {
  run_answer_cases(
      node_, client_for(3),
      {
          // BtcBalance: members default to 0; numbers must be whole and in range.
          {"get_btc_balance", "{}", R"(ok {"confirmed":0,"unconfirmed":0,"total":0})"},
          {"get_btc_balance", R"({"confirmed":1000,"unconfirmed":20,"total":1020})",
           R"(ok {"confirmed":1000,"unconfirmed":20,"total":1020})"},
          // total is taken as sent, not computed.
          {"get_btc_balance", R"({"total":5,"confirmed":-5})", R"(ok {"confirmed":-5,"unconfirmed":0,"total":5})"},
          {"get_btc_balance", R"({"confirmed":1.5})",
           "error JSON error: invalid type: floating point `1.5`, expected i64 at line 1 column 16"},
          {"get_btc_balance", R"({"confirmed":1e2})",
           "error JSON error: invalid type: floating point `100.0`, expected i64 at line 1 column 16"},
          {"get_btc_balance", R"({"total":"10"})",
           R"(error JSON error: invalid type: string "10", expected i64 at line 1 column 13)"},
          {"get_btc_balance", R"({"confirmed":null})",
           "error JSON error: invalid type: null, expected i64 at line 1 column 17"},
          {"get_btc_balance", R"({"confirmed":9223372036854775808})",
           "error JSON error: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 32"},
          {"get_btc_balance", "[7]", R"(ok {"confirmed":7,"unconfirmed":0,"total":0})"},
          {"get_btc_balance", "[1,2,3,4]", "error JSON error: trailing characters at line 1 column 8"},
          // An unknown member is skipped however deeply it nests.
          {"get_btc_balance", R"({"x":)" + std::string(300, '[') + std::string(300, ']') + R"(,"total":3})",
           R"(ok {"confirmed":0,"unconfirmed":0,"total":3})"},
          {"get_btc_balance", R"({"total":1,"total":2})",
           "error JSON error: duplicate field `total` at line 1 column 18"},
          {"get_btc_balance", "7",
           "error JSON error: invalid type: integer `7`, expected struct BtcBalance at line 1 column 1"},

          // RgbAssetBalance, read the same way.
          {"get_asset_balance", R"({"settled":5})", R"(ok {"settled":5,"future":0,"spendable":0})"},
          {"get_asset_balance", R"({"settled":1,"future":2,"spendable":3,"offchain_outbound":4})",
           R"(ok {"settled":1,"future":2,"spendable":3})"},
          {"get_asset_balance", R"({"spendable":-0.0})",
           "error JSON error: invalid type: floating point `-0.0`, expected i64 at line 1 column 17"},

          // Node assets.
          {"list_node_assets", R"({"assets":[]})", "ok []"},
          {"list_node_assets", R"({"assets":[{"asset_id":"a"}]})",
           R"(ok [{"asset_id":"a","ticker":"","name":"","precision":0,"balance":{"settled":0,"future":0,"spendable":0}}])"},
          {"list_node_assets",
           R"({"assets":[{"asset_id":"b","precision":255,"balance":{"future":3}},{"asset_id":"a","ticker":"T","name":"N","issued_supply":9}]})",
           R"(ok [{"asset_id":"b","ticker":"","name":"","precision":255,"balance":{"settled":0,"future":3,"spendable":0}},)"
           R"({"asset_id":"a","ticker":"T","name":"N","precision":0,"balance":{"settled":0,"future":0,"spendable":0}}])"},
          {"list_node_assets", R"({"assets":[{"asset_id":"a","precision":256}]})",
           "error JSON error: invalid value: integer `256`, expected u8 at line 1 column 42"},
          {"list_node_assets", R"({"assets":[{"asset_id":"a","precision":-1}]})",
           "error JSON error: invalid value: integer `-1`, expected u8 at line 1 column 41"},
          {"list_node_assets", R"({"assets":[{"asset_id":"a","precision":2.5}]})",
           "error JSON error: invalid type: floating point `2.5`, expected u8 at line 1 column 42"},
          {"list_node_assets", R"({"assets":[{"asset_id":"a","ticker":null}]})",
           "error JSON error: invalid type: null, expected a string at line 1 column 40"},
          {"list_node_assets", R"({"assets":[{"ticker":"T"}]})",
           "error JSON error: missing field `asset_id` at line 1 column 25"},
          {"list_node_assets", "{}", "error JSON error: missing field `assets` at line 1 column 2"},

          // On-chain address.
          {"get_onchain_address", R"({"address":"A","kind":1})", R"(ok {"address":"A"})"},
          {"get_onchain_address", R"({"address":"not an address at all"})",
           R"(ok {"address":"not an address at all"})"},
          {"get_onchain_address", "{}", "error JSON error: missing field `address` at line 1 column 2"},
          {"get_onchain_address", R"({"address":null})",
           "error JSON error: invalid type: null, expected a string at line 1 column 15"},
      });
}

// Untyped values differ from records on repeated names: "a":null then "a":true keeps the last one
// instead of failing. deep is 127 nested arrays and passes; wrapping it in one more array makes
// 128 levels, which fails at column 128.
TEST_F(NodeAnswerTest, AnyJsonValueIsASuccess) {
  // Every operation whose answer has no record hands on whatever JSON the
  // node sends, objects with their members in ascending order of name.
  const std::string deep = std::string(127, '[') + std::string(127, ']');
  // Each of these six names gets the whole case list, run through a fresh client_for(3).
  for (const std::string_view name :
       {"connect_peer", "init_wallet", "unlock_wallet", "lock_wallet", "decode_ln_invoice", "whitelist_trade"}) {
    run_answer_cases(
        node_, client_for(3),
        {
            {name, "null", "ok null"},
            {name, "false", "ok false"},
            {name, " 42 ", "ok 42"},
            {name, "-1.50", "ok -1.5"},
            {name, R"("done")", R"(ok "done")"},
            {name, R"([1,{"b":2,"a":1}])", R"(ok [1,{"a":1,"b":2}])"},
            {name, R"({"z":{"y":1,"x":[]},"a":null,"a":true})", R"(ok {"a":true,"z":{"x":[],"y":1}})"},
            // A failure reported inside a 2xx answer is the node's business.
            {name, R"({"error":"wrong password","code":401})", R"(ok {"code":401,"error":"wrong password"})"},
            {name, deep, "ok " + deep},
            {name, "[" + deep + "]", "error JSON error: recursion limit exceeded at line 1 column 128"},
            {name, "[]]", "error JSON error: trailing characters at line 1 column 3"},
        });
  }
}

// Answers that decode as nothing, whatever the operation's answer kind.
TEST_F(NodeAnswerTest, UndecodableAnswersFailAfterOneTry) {
  // All cases share one client, since every case expects a single request and no retry takes
  // place.
  auto client = client_for(3);
  ASSERT_NE(client, nullptr);
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {200, "", "JSON error: EOF while parsing a value at line 1 column 0"},
      {200, " \r\n\t", "JSON error: EOF while parsing a value at line 2 column 1"},
      {204, "", "JSON error: EOF while parsing a value at line 1 column 0"},
      {201, "ok", "JSON error: expected value at line 1 column 1"},
      {200, "Internal error", "JSON error: expected value at line 1 column 1"},
      {200, "\n<html>", "JSON error: expected value at line 2 column 1"},
  };
  // Every operation in node_operations(), not only the ones with untyped answers, because these
  // bodies fail before any record is read.
  for (const NodeOperation& op : node_operations()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(op.name) + " on " + std::to_string(c.status) + " " + c.body);
      node_.clear_requests();
      // Statuses 204 and 201 count as success, so their bodies are still parsed as JSON, and an
      // empty body fails as EOF.
      node_.script(std::string(op.method), std::string(op.path), {answer(c.status, c.body)});
      const NodeOutcome outcome = op.call(client);
      // Stops at the first case that unexpectedly succeeds and prints what it decoded.
      ASSERT_FALSE(outcome) << outcome_text(outcome);
      EXPECT_TRUE(outcome.error().is<CoreError::Json>());
      EXPECT_EQ(outcome.error().to_string(), c.error);
      EXPECT_EQ(node_.requests().size(), 1u);
    }
  }
}

// Status answers outside 2xx: which are tried again, and what the caller
// receives in the end.
struct StatusCase {
  std::string_view label;
  std::string_view operation;
  // Served in order, one per request.
  std::vector<ScriptedAnswer> answers;
  // The number of requests node_ must record, which is also one more than the number of waits.
  std::size_t tries;
  std::string outcome;                 // as outcome_text writes it
  // nullopt when the final outcome is a success or a non-Api error, where no details can be
  // compared.
  std::optional<std::string> details;  // of the final Api error
};

// With client_for(2) a case makes at most 3 tries. 4xx statuses other than 429 end the call after
// one try, while 429 and 5xx are tried again. The caller gets the last answer: "503 every time"
// reports "still busy", and "retryable then final" stops after the 400 at 2 tries. Status 599 has
// no phrase, so it reads "Unknown error".
TEST_F(NodeAnswerTest, ErrorStatusesAndRetries) {
  const std::vector<StatusCase> cases = {
      {"404 is final",
       "get_rgb_node_info",
       {answer(404, "no such path")},
       1,
       "error API error (404): Not Found",
       "no such path"},
      {"400 is final",
       "unlock_wallet",
       {answer(400, R"({"error":"wrong password","code":400})")},
       1,
       "error API error (400): Bad Request",
       R"({"error":"wrong password","code":400})"},
      {"401 is final", "lock_wallet", {answer(401, "")}, 1, "error API error (401): Unauthorized", ""},
      {"403 is final", "list_node_assets", {answer(403, "locked")}, 1, "error API error (403): Forbidden", "locked"},
      {"invalid UTF-8 in details is replaced",
       "list_payments",
       {answer(409,
               "a\xff"
               "b")},
       1,
       "error API error (409): Conflict",
       "a\xef\xbf\xbd"
       "b"},
      {"503 every time",
       "unlock_wallet",
       {answer(503, "busy"), answer(503, "busy"), answer(503, "still busy")},
       3,
       "error API error (503): Service Unavailable",
       "still busy"},
      {"429 every time",
       "list_peers",
       {answer(429, "slow"), answer(429, "slow"), answer(429, "slow")},
       3,
       "error API error (429): Too Many Requests",
       "slow"},
      {"status without a phrase",
       "get_btc_balance",
       {answer(599, "x"), answer(599, "x"), answer(599, "y")},
       3,
       "error API error (599): Unknown error",
       "y"},
      {"500 then success",
       "init_wallet",
       {answer(500, "oops"), answer(200, R"({"mnemonic":"w"})")},
       2,
       R"(ok {"mnemonic":"w"})",
       std::nullopt},
      {"retryable then final",
       "whitelist_trade",
       {answer(502, "gw"), answer(400, "bad swap")},
       2,
       "error API error (400): Bad Request",
       "bad swap"},
      {"retryable then undecodable",
       "get_onchain_address",
       {answer(500, ""), answer(200, "{}")},
       2,
       "error JSON error: missing field `address` at line 1 column 2",
       std::nullopt},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.label);
    const NodeOperation& op = node_operation(c.operation);
    // A full reset rather than clear_requests, so nothing from the previous case carries into this
    // one.
    node_.reset();
    node_.script(std::string(op.method), std::string(op.path), c.answers);
    // Made before the call so that it sees every wait the call takes.
    const RetryWaits waits;
    auto client = client_for(2);
    ASSERT_NE(client, nullptr);

    const NodeOutcome outcome = op.call(client);
    EXPECT_EQ(outcome_text(outcome), c.outcome);
    if (c.details) {
      ASSERT_FALSE(outcome);
      // Details belong only to the Api kind of error, so any other kind fails here.
      const auto* api = outcome.error().get_if<CoreError::Api>();
      ASSERT_NE(api, nullptr);
      EXPECT_EQ(api->details, c.details);
    }

    const auto requests = node_.requests();
    ASSERT_EQ(requests.size(), c.tries);
    // One wait between each pair of tries: 3 tries give 2 waits, and 1 try gives none.
    EXPECT_EQ(waits.waits().size(), c.tries - 1);
    // Every try is the same request, body included.
    for (const RecordedRequest& r : requests) {
      EXPECT_EQ(r.method, op.method);
      EXPECT_EQ(r.target, op.path);
      EXPECT_EQ(r.body, op.body);
    }
  }
}

// client_for(3) with four 503 answers uses them all: 4 requests and 3 waits, and the caller gets
// the last 503.
TEST_F(NodeAnswerTest, RetryWaitsGrowFromTheInitialDelay) {
  const RetryWaits waits;
  auto client = client_for(3);
  ASSERT_NE(client, nullptr);
  node_.script("POST", "/unlock", {answer(503, ""), answer(503, ""), answer(503, ""), answer(503, "")});
  const NodeOutcome outcome = node_operation("unlock_wallet").call(client);
  EXPECT_EQ(outcome_text(outcome), "error API error (503): Service Unavailable");
  EXPECT_EQ(node_.requests().size(), 4u);

  // 100, 200 and 400 ms, each with up to a quarter more of jitter.
  const auto seen = waits.waits();
  ASSERT_EQ(seen.size(), 3u);
  const std::chrono::milliseconds base[] = {100ms, 200ms, 400ms};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_GE(seen[i], base[i]) << i;
    // Jitter stays below a quarter of the base wait, so the third wait lies in [400 ms, 500 ms).
    EXPECT_LT(seen[i], base[i] + base[i] / 4) << i;
  }
}

// client_for(0) allows no retries, so each operation makes exactly one request and the total must
// equal the number of operations.
TEST_F(NodeAnswerTest, ConcurrentOperationsOnOneClientAreIndependent) {
  auto client = client_for(0);
  ASSERT_NE(client, nullptr);
  asio::io_context context;
  std::vector<std::optional<NodeOutcome>> outcomes(node_operations().size());
  // Every operation, started together on one thread.
  for (std::size_t i = 0; i < node_operations().size(); ++i) {
    // Each task is created in the capture list by start(client) before the context runs, so all of
    // them are in flight together when run() begins.
    asio::co_spawn(
        context,
        [&outcomes, i, task = node_operations()[i].start(client)]() mutable -> asio::awaitable<void> {
          outcomes[i].emplace(co_await std::move(task));
        },
        [](std::exception_ptr e) {
          // Rethrowing lets an exception from a task escape context.run() and fail the test
          // instead of being dropped.
          if (e) std::rethrow_exception(e);
        });
  }
  context.run();

  // Each outcome is what the operation gives when it runs alone.
  FakeService alone;
  // Its own FakeService, left unscripted like node_ here, so both give the same default answers
  // and the outcomes can be compared.
  auto reference = make_client(config_for("http://127.0.0.1:1", {.node_url = alone.base_url()}));
  ASSERT_NE(reference, nullptr);
  for (std::size_t i = 0; i < node_operations().size(); ++i) {
    const NodeOperation& op = node_operations()[i];
    SCOPED_TRACE(op.name);
    // An empty optional means the coroutine never finished before run() returned.
    ASSERT_TRUE(outcomes[i].has_value());
    ASSERT_TRUE(*outcomes[i]) << outcome_text(*outcomes[i]);
    if (op.name == "decode_ln_invoice") continue;  // its answer holds the time
    EXPECT_EQ(outcome_text(*outcomes[i]), outcome_text(op.call(reference)));
  }
  // Also shows the reference calls went to the other service, not to node_.
  EXPECT_EQ(node_.requests().size(), node_operations().size());
}

// The client may go before its operations end: each task keeps what it
// needs.
TEST_F(NodeAnswerTest, OperationsOutliveTheCallersClient) {
  // No retries, so each task makes a single request to the unscripted node_.
  auto client = client_for(0);
  ASSERT_NE(client, nullptr);
  auto task = client->get_btc_balance();
  auto peers = client->list_peers();
  // The client is released after both tasks exist but before either one runs.
  client.reset();
  const auto balance = run_task(std::move(task));
  ASSERT_TRUE(balance) << balance.error().to_string();
  // 1'525'000 and two peers are what unscripted node_ answers, so the tasks reached the node
  // without their client.
  EXPECT_EQ(balance->total, 1'525'000);
  const auto listed = run_task(std::move(peers));
  ASSERT_TRUE(listed) << listed.error().to_string();
  EXPECT_EQ(listed->size(), 2u);
}

}  // namespace
}  // namespace zephlar::testing
