// The best quote across the layers of a pair: which combinations are asked,
// in which order, and which answer wins.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/client/core_client.hpp"
#include "tests/client/market_data.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/task_runner.hpp"
#include "tests/support/test_clients.hpp"

namespace zephlar::client {
namespace {

using zephlar::testing::answer;
using zephlar::testing::AssetRow;
using zephlar::testing::assets_body;
using zephlar::testing::config_for;
using zephlar::testing::FakeService;
using zephlar::testing::make_client;
using zephlar::testing::quote_body;
using zephlar::testing::run_task;

// Tests CoreClient::get_best_quote against a scripted FakeService. Each test scripts the assets
// answer, builds a client and runs the call with run_task, then checks both the result and the
// quote requests the service recorded. use_assets must run before any call, because it is what
// creates the client. sent_quotes reduces each recorded quote body to its legs, such as
// "BTC:BTC_LN->USDT:RGB_LN", so that tests can check which layer combinations are asked and in
// what order.
constexpr const char* quote_path = "/api/v1/market/quote";
// Shorthand for an absent from-amount or to-amount in get_best_quote calls.
constexpr std::optional<std::int64_t> none = std::nullopt;

// One quote request as sent: "FROM_ID:FROM_LAYER->TO_ID:TO_LAYER".
struct SentQuote {
  std::string text;
  std::string body;
};

class BestQuoteTest : public ::testing::Test {
 protected:
  void use_assets(std::vector<AssetRow> assets) {
    service.script("GET", "/api/v1/market/assets", {answer(200, assets_body(assets))});
    client = make_client(config_for(service.base_url()));
    ASSERT_TRUE(client);
  }

  // Answers the next quote requests, one each, with these to-amounts.
  void answer_quotes(const std::vector<std::int64_t>& to_amounts) {
    // Each answer's rfq id is "rfq-" plus its position, so a test names the winner by the index of
    // its amount. The layers in the answer play no part in which answer wins.
    std::vector<zephlar::testing::ScriptedAnswer> answers;
    for (std::size_t i = 0; i < to_amounts.size(); ++i) {
      answers.push_back(answer(200, quote_body("rfq-" + std::to_string(i), "BTC_LN", "BTC_LN", to_amounts[i])));
    }
    service.script("POST", quote_path, answers);
  }

  std::vector<std::string> sent_quotes() const {
    // Matches each {"asset_id":...,"layer":... object in body order: the from_asset leg comes
    // first, then the to_asset leg. The amount is not captured. The first body in
    // DefaultLayersInBaseOuterOrder yields "BTC:BTC_LN->USDT:BTC_LN".
    static const std::regex leg(R"re(\{"asset_id":"([^"]*)","layer":"([A-Z_0-9]+)")re");
    std::vector<std::string> sent;
    for (const auto& request : service.requests()) {
      if (request.target != quote_path) continue;
      std::string text;
      for (std::sregex_iterator it(request.body.begin(), request.body.end(), leg), end; it != end; ++it) {
        // The first leg is added without a separator; each later leg is prefixed with "->".
        text += (text.empty() ? "" : "->") + (*it)[1].str() + ":" + (*it)[2].str();
      }
      sent.push_back(text);
    }
    return sent;
  }

  // Counts only requests to the quote path, since sent_quotes skips every other target.
  std::size_t quote_request_count() const { return sent_quotes().size(); }

  FakeService service;
  std::shared_ptr<CoreClient> client;
};

TEST_F(BestQuoteTest, DefaultLayersInBaseOuterOrder) {
  // The three cases are a missing layers field (the empty string leaves layers_json empty), a JSON
  // null and an empty array. Each falls back to BTC_LN then RGB_LN on both sides, with the base
  // layer as the outer loop. A fresh service per case keeps each case's recorded requests apart.
  for (const char* layers : {"", "null", "[]"}) {
    SCOPED_TRACE(layers);
    FakeService fresh;
    std::optional<std::string> layers_json;
    if (*layers) layers_json = layers;
    fresh.script("GET", "/api/v1/market/assets",
                 {answer(200, assets_body({{"BTC", layers_json}, {"USDT", layers_json}}))});
    auto c = make_client(config_for(fresh.base_url()));
    ASSERT_TRUE(c);
    auto best = run_task(c->get_best_quote("BTC/USDT", 100000, none));
    ASSERT_TRUE(best) << best.error().to_string();

    std::vector<std::string> sent;
    for (const auto& request : fresh.requests()) {
      if (request.target == quote_path) sent.push_back(request.body);
    }
    // Full bodies are compared, so the key order, the amount inside from_asset and the absent
    // to-amount are fixed too.
    EXPECT_EQ(
        sent,
        (std::vector<std::string>{
            R"({"from_asset":{"asset_id":"BTC","layer":"BTC_LN","amount":100000},"to_asset":{"asset_id":"USDT","layer":"BTC_LN"}})",
            R"({"from_asset":{"asset_id":"BTC","layer":"BTC_LN","amount":100000},"to_asset":{"asset_id":"USDT","layer":"RGB_LN"}})",
            R"({"from_asset":{"asset_id":"BTC","layer":"RGB_LN","amount":100000},"to_asset":{"asset_id":"USDT","layer":"BTC_LN"}})",
            R"({"from_asset":{"asset_id":"BTC","layer":"RGB_LN","amount":100000},"to_asset":{"asset_id":"USDT","layer":"RGB_LN"}})"}));
  }
}

// Base layers drive the outer loop and quote layers the inner one. " BTC_LN", with its leading
// space, is not recognised, so the second case uses the default base pair. In the last case,
// TAPASS_L1 alone leaves the quote side on its default pair.
TEST_F(BestQuoteTest, LayerListsFromSupportedLayers) {
  const struct {
    const char* base_layers;
    const char* quote_layers;
    std::vector<std::string> sent;
  } cases[] = {
      // Unknown, lower-case and TAPASS names are dropped.
      {R"(["RGB_LN","rgb_ln","TAPASS_LN"])", R"(["BTC_LN"])", {"BTC:RGB_LN->USDT:BTC_LN"}},
      // Nothing recognised: the default pair of layers.
      {R"(["TAPASS_L1"," BTC_LN","LIGHTNING"])",
       R"(["BTC_L1"])",
       {"BTC:BTC_LN->USDT:BTC_L1", "BTC:RGB_LN->USDT:BTC_L1"}},
      // Order and repeats are kept.
      {R"(["BTC_SPARK","BTC_L1","BTC_SPARK"])",
       R"(["ARKADE_ARKADE","LIQUID_LIQUID"])",
       {"BTC:BTC_SPARK->USDT:ARKADE_ARKADE", "BTC:BTC_SPARK->USDT:LIQUID_LIQUID", "BTC:BTC_L1->USDT:ARKADE_ARKADE",
        "BTC:BTC_L1->USDT:LIQUID_LIQUID", "BTC:BTC_SPARK->USDT:ARKADE_ARKADE", "BTC:BTC_SPARK->USDT:LIQUID_LIQUID"}},
      {R"(["BTC_ARKADE","BTC_LIQUID","BTC_CASHU","RGB_L1","SPARK_SPARK"])",
       R"(["TAPASS_L1"])",
       {"BTC:BTC_ARKADE->USDT:BTC_LN", "BTC:BTC_ARKADE->USDT:RGB_LN", "BTC:BTC_LIQUID->USDT:BTC_LN",
        "BTC:BTC_LIQUID->USDT:RGB_LN", "BTC:BTC_CASHU->USDT:BTC_LN", "BTC:BTC_CASHU->USDT:RGB_LN",
        "BTC:RGB_L1->USDT:BTC_LN", "BTC:RGB_L1->USDT:RGB_LN", "BTC:SPARK_SPARK->USDT:BTC_LN",
        "BTC:SPARK_SPARK->USDT:RGB_LN"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base_layers);
    service.reset();
    use_assets({{"BTC", c.base_layers}, {"USDT", c.quote_layers}});
    auto best = run_task(client->get_best_quote("BTC/USDT", 1, none));
    ASSERT_TRUE(best) << best.error().to_string();
    EXPECT_EQ(sent_quotes(), c.sent);
  }
}

// The largest to_amount wins and ties go to the earliest answer: {100, 250, 250, 90} picks index
// 1. In the last case, INT64_MAX at index 0 beats the equal one at index 3, and INT64_MIN does not
// wrap around to win.
TEST_F(BestQuoteTest, LargestToAmountWinsEarliestOfEquals) {
  const struct {
    std::vector<std::int64_t> to_amounts;
    const char* winner;
  } cases[] = {
      {{100, 250, 250, 90}, "rfq-1"},
      {{7, 7, 7, 7}, "rfq-0"},
      {{-5, 0, -1, -10}, "rfq-1"},  // a negative amount loses to any other
      {{-5, -7, -6, -9}, "rfq-0"},
      {{1, 2, 3, 4}, "rfq-3"},
      {{9223372036854775807, -9223372036854775807 - 1, 0, 9223372036854775807}, "rfq-0"},
  };
  for (const auto& c : cases) {
    service.reset();
    use_assets({{"BTC"}, {"USDT"}});
    answer_quotes(c.to_amounts);
    // Only a to-amount is given here, which selects the to-amount form of the request.
    auto best = run_task(client->get_best_quote("BTC/USDT", none, 500));
    ASSERT_TRUE(best) << best.error().to_string();
    EXPECT_EQ(best->rfq_id, c.winner) << ::testing::PrintToString(c.to_amounts);
  }
}

// In order, the four combinations get a 500, a success, an unparseable body and a 400. Only the
// second counts, yet all four are still requested: a failed combination does not stop the search.
TEST_F(BestQuoteTest, FailedCombinationsAreSkipped) {
  use_assets({{"BTC"}, {"USDT"}});
  service.script("POST", quote_path,
                 {answer(500, "{}"), answer(200, quote_body("second", "BTC_LN", "RGB_LN", 10)), answer(200, "not json"),
                  answer(400, "{}")});
  auto best = run_task(client->get_best_quote("BTC/USDT", 1, none));
  ASSERT_TRUE(best) << best.error().to_string();
  EXPECT_EQ(best->rfq_id, "second");
  EXPECT_EQ(quote_request_count(), 4u);
}

// When every combination fails, the result is NotFound naming the ticker as typed.
TEST_F(BestQuoteTest, NoSuccessfulCombinationIsQuoteNotFound) {
  use_assets({{"BTC"}, {"USDT"}});
  service.script("POST", quote_path, {answer(400, "{}"), answer(400, "{}"), answer(400, "{}"), answer(400, "{}")});
  auto best = run_task(client->get_best_quote("BTC/USDT", 1, none));
  ASSERT_FALSE(best);
  ASSERT_TRUE(best.error().is<CoreError::NotFound>());
  EXPECT_EQ(best.error().to_string(), "Quote not found: BTC/USDT");
  EXPECT_EQ(quote_request_count(), 4u);
}

// Both amounts absent or both given is rejected for every combination before any request is sent.
// The error is the same NotFound as when all requests fail.
TEST_F(BestQuoteTest, AmountErrorsSkipEveryCombinationWithoutARequest) {
  use_assets({{"BTC"}, {"USDT"}});
  for (auto [from, to] :
       {std::pair{none, none}, std::pair{std::optional<std::int64_t>(1), std::optional<std::int64_t>(2)}}) {
    auto best = run_task(client->get_best_quote("BTC/USDT", from, to));
    ASSERT_FALSE(best);
    EXPECT_EQ(best.error().to_string(), "Quote not found: BTC/USDT");
  }
  EXPECT_EQ(quote_request_count(), 0u);
}

// Assets are matched regardless of case, but the request carries the ticker's pieces as typed, not
// the asset list's spelling.
TEST_F(BestQuoteTest, LowerCaseTickerFindsAssetsAndSendsItsOwnPieces) {
  use_assets({{"BTC", R"(["BTC_LN"])"}, {"USDT", R"(["RGB_LN"])"}});
  auto best = run_task(client->get_best_quote("btc/Usdt", 1, none));
  ASSERT_TRUE(best) << best.error().to_string();
  EXPECT_EQ(sent_quotes(), (std::vector<std::string>{"btc:BTC_LN->Usdt:RGB_LN"}));
}

// A ticker without exactly one slash fails validation. An unknown asset is named as typed, and an
// empty base gives an empty name. No case sends a quote request.
TEST_F(BestQuoteTest, TickerAndAssetErrorsEndTheSearch) {
  use_assets({{"BTC"}, {"USDT"}});
  const struct {
    const char* ticker;
    const char* text;
  } cases[] = {
      {"BTCUSDT", "Validation error: Ticker must be in format ASSET/ASSET"},
      {"BTC/USDT/XAUT", "Validation error: Ticker must be in format ASSET/ASSET"},
      {"", "Validation error: Ticker must be in format ASSET/ASSET"},
      {"DOGE/USDT", "Asset not found: DOGE"},
      {"BTC/doge", "Asset not found: doge"},
      {"/USDT", "Asset not found: "},
  };
  for (const auto& c : cases) {
    auto best = run_task(client->get_best_quote(c.ticker, 1, none));
    ASSERT_FALSE(best) << c.ticker;
    EXPECT_EQ(best.error().to_string(), c.text);
  }
  EXPECT_EQ(quote_request_count(), 0u);
}

}  // namespace
}  // namespace zephlar::client
