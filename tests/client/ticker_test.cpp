// Ticker matching by full Unicode upper-casing, the look-ups and the active
// lists built on the cached lists.
#include "core/client/ticker.hpp"

#include <gtest/gtest.h>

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
using zephlar::testing::PairRow;
using zephlar::testing::pairs_body;
using zephlar::testing::run_task;

// Each case pairs an input with the exact bytes to_upper_full must return. The cases cover
// characters whose upper case is longer than the input (one code point in, two or three out), the
// same result for i in every locale, code points with no mapping passing through unchanged,
// combining sequences left as they are, and an ill-formed byte replaced rather than dropped.
TEST(ToUpperFullTest, MapsEveryCharacterByTheFullMapping) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"usdt", "USDT"},
      {"UsDt", "USDT"},
      {" btc\t", " BTC\t"},          // nothing trimmed
      {"btc-1_x.9/", "BTC-1_X.9/"},  // only letters change
      {"ß", "SS"},                   // lengthening special casing
      {"straße", "STRASSE"},
      {"\xEF\xAC\x81", "FI"},                    // U+FB01 LATIN SMALL LIGATURE FI
      {"\xC5\x89", "\xCA\xBCN"},                 // U+0149 -> U+02BC U+004E
      {"\xCE\x90", "\xCE\x99\xCC\x88\xCC\x81"},  // U+0390 -> three code points
      {"i", "I"},                                // root locale: no dotted capital I
      {"\xC4\xB1", "I"},                         // U+0131 dotless i
      {"\xD1\x89", "\xD0\xA9"},                  // Cyrillic shcha
      {"\xC7\x85", "\xC7\x84"},                  // U+01C5 title case DZ with caron
      {"\xE2\x93\x90", "\xE2\x92\xB6"},          // circled a
      {"\xF0\x9F\x9A\x80", "\xF0\x9F\x9A\x80"},  // no mapping: unchanged
      {"\xE2\x82\xBF", "\xE2\x82\xBF"},          // BITCOIN SIGN
      {"\xC3\xA9th", "\xC3\x89TH"},              // precomposed e acute
      {"e\xCC\x81th", "E\xCC\x81TH"},            // decomposed: not normalised
      {"\xFF", "\xEF\xBF\xBD"},                  // ill-formed byte: U+FFFD
  };
  // Streaming c.in into the failure message names the failing case; the empty input prints as
  // nothing, so its failure shows only the two values.
  for (const auto& c : cases) EXPECT_EQ(to_upper_full(c.in), c.out) << c.in;
}

// Builds an Asset with only ticker, name and is_active set. Leaving active out keeps is_active
// empty, which the retain tests treat the same as false.
models::Asset asset(std::string ticker, std::string name = "", std::optional<bool> active = std::nullopt) {
  models::Asset a;
  a.ticker = std::move(ticker);
  a.name = std::move(name);
  a.is_active = active;
  return a;
}

// Builds a TradingPair from its base and quote tickers. id is assigned only when a non-empty one
// is given, so pairs built without one keep an empty optional and compare unequal to any
// std::optional<std::string>("...").
models::TradingPair pair(std::string base, std::string quote, std::optional<bool> active = std::nullopt,
                         std::string id = "") {
  models::TradingPair p;
  p.base.ticker = std::move(base);
  p.quote.ticker = std::move(quote);
  p.is_active = active;
  if (!id.empty()) p.id = std::move(id);
  return p;
}

// The wanted ticker is passed already upper case, and each asset's ticker is upper-cased by the
// full mapping before the comparison, so "usdt"/"USDT" and "STRASSE"/"straße" each collide. List
// order decides: for "STRASSE" the scan reaches asset("STRASSE", "ss") before asset("straße",
// "sharp"), so the answer is "ss".
TEST(FindInListTest, AssetsMatchOnUpperCasedTickersFirstWins) {
  const std::vector<models::Asset> assets = {asset("usdt", "lower"), asset("USDT", "upper"), asset("STRASSE", "ss"),
                                             asset("straße", "sharp"), asset(" BTC", "blank")};
  const struct {
    const char* upper;
    const char* name;  // empty: no match
  } cases[] = {
      {"USDT", "lower"},               // the earlier of two that differ only in case
      {"STRASSE", "ss"},               // the sharp-s spelling comes later
      {" BTC", "blank"}, {"BTC", ""},  // no trimming
      {"usdt", ""},                    // the wanted ticker is upper-cased by the caller
      {"", ""},
  };
  for (const auto& c : cases) {
    auto found = find_asset_in_list(assets, c.upper);
    // An empty expected name marks a case that must find nothing.
    if (*c.name == '\0') {
      EXPECT_FALSE(found) << c.upper;
    } else {
      ASSERT_TRUE(found) << c.upper;
      EXPECT_EQ(found->name, c.name) << c.upper;
    }
  }
  // With no earlier spelling in the list, the sharp-s ticker is found through its full upper-case
  // form "STRASSE".
  EXPECT_EQ(find_asset_in_list({asset("straße", "sharp")}, "STRASSE")->name, "sharp");
  EXPECT_FALSE(find_asset_in_list({}, "BTC"));
}

// Pairs are matched on their joined ticker, base + "/" + quote, upper-cased as one string.
// pair("BTC/X", "Y") joins to "BTC/X/Y", so a slash inside the base is never taken as the
// separator, and "GROß" upper-cases to "GROSS" before "/BTC" is added.
TEST(FindInListTest, PairsMatchOnTheirJoinedTicker) {
  const std::vector<models::TradingPair> pairs = {
      pair("BTC", "USDT", true, "first"), pair("btc", "usdt", true, "second"), pair("BTC/X", "Y", true, "slashed"),
      pair("GROß", "BTC", true, "sharp")};
  const struct {
    const char* upper;
    const char* id;
  } cases[] = {
      {"BTC/USDT", "first"},  {"USDT/BTC", ""},        // no reversal
      {" BTC/USDT", ""},                               // no trimming
      {"BTC/USDT ", ""},      {"BTC/X/Y", "slashed"},  // compared whole, never split
      {"GROSS/BTC", "sharp"}, {"BTCUSDT", ""},
  };
  for (const auto& c : cases) {
    auto found = find_pair_in_list(pairs, c.upper);
    if (*c.id == '\0') {
      EXPECT_FALSE(found) << c.upper;
    } else {
      ASSERT_TRUE(found) << c.upper;
      EXPECT_EQ(found->id, std::optional<std::string>(c.id)) << c.upper;
    }
  }
  // pair_ticker joins with "/" and leaves case alone; upper-casing belongs to the matching.
  EXPECT_EQ(pair_ticker(pair("a", "b")), "a/b");
}

// Only is_active == true survives; false and an unset value are both dropped, and survivors keep
// their relative order (A before D, C before G).
TEST(RetainActiveTest, KeepsOnlyTrueInOrder) {
  auto assets = retain_active_assets({asset("A", "", true), asset("B", "", false), asset("C"), asset("D", "", true)});
  ASSERT_EQ(assets.size(), 2u);
  EXPECT_EQ(assets[0].ticker, "A");
  EXPECT_EQ(assets[1].ticker, "D");
  auto pairs = retain_active_pairs({pair("A", "B"), pair("C", "D", true), pair("E", "F", false), pair("G", "H", true)});
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].base.ticker, "C");
  EXPECT_EQ(pairs[1].base.ticker, "G");
  EXPECT_TRUE(retain_active_assets({}).empty());
}

// The fake service gets one scripted answer per list endpoint. The assets list has "USDT" (true)
// ahead of "usdt" (false), BTC unset and GROSS true; the pairs list has p1 true, p2 false and p3
// unset. The request_count checks in the tests show how often each list is actually fetched.
class LookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The third value of each row sets is_active, as ActiveListsKeepOnlyTrue shows: only USDT and
    // GROSS come back as active.
    service.script("GET", "/api/v1/market/assets",
                   {answer(200, assets_body({{"USDT", std::nullopt, "true"},
                                             {"usdt", std::nullopt, "false"},
                                             {"BTC"},
                                             {"GROSS", std::nullopt, "true"}}))});
    service.script("GET", "/api/v1/market/pairs",
                   {answer(200, pairs_body({{"BTC", "USDT", "true", "p1"},
                                            {"BTC", "XAUT", "false", "p2"},
                                            {"XAUT", "USDT", std::nullopt, "p3"}}))});
    // The client points at the fake service; the ASSERT in SetUp ends the test early when no
    // client could be made.
    client = make_client(config_for(service.base_url()));
    ASSERT_TRUE(client);
  }

  // Counts every request the fake service recorded, across both list endpoints.
  std::size_t request_count() const { return service.requests().size(); }

  FakeService service;
  std::shared_ptr<CoreClient> client;
};

// Every spelling upper-cases to "USDT", which both the "USDT" and the "usdt" rows match; the first
// row wins, so is_active is true each time. "groß" upper-cases to "GROSS". Five lookups cost one
// request: the assets list is fetched once and then reused.
TEST_F(LookupTest, FindsAssetsWithoutRegardToCase) {
  for (const char* ticker : {"usdt", "USDT", "Usdt"}) {
    auto found = run_task(client->find_asset_by_ticker(ticker));
    ASSERT_TRUE(found) << ticker << ": " << found.error().to_string();
    EXPECT_EQ(found->ticker, "USDT") << ticker;  // the earlier of the two
    EXPECT_EQ(found->is_active, true);
  }
  auto sharp = run_task(client->find_asset_by_ticker("groß"));
  ASSERT_TRUE(sharp) << sharp.error().to_string();
  EXPECT_EQ(sharp->ticker, "GROSS");
  EXPECT_EQ(request_count(), 1u);  // served from the cache after the first
}

// The NotFound error carries the ticker exactly as the caller passed it, neither upper-cased nor
// trimmed. " BTC" therefore leaves two spaces after the colon, and the empty ticker leaves the
// text ending in ": ".
TEST_F(LookupTest, NotFoundKeepsTheCallersForm) {
  const struct {
    const char* ticker;
    const char* text;
  } cases[] = {
      {"xaut", "Asset not found: xaut"},
      {" BTC", "Asset not found:  BTC"},
      {"", "Asset not found: "},
  };
  for (const auto& c : cases) {
    auto missing = run_task(client->find_asset_by_ticker(c.ticker));
    ASSERT_FALSE(missing);
    ASSERT_TRUE(missing.error().is<CoreError::NotFound>());
    EXPECT_EQ(missing.error().get_if<CoreError::NotFound>()->id, c.ticker);
    EXPECT_EQ(missing.error().to_string(), c.text);
  }
}

// "btc/usdt" upper-cases to "BTC/USDT", which is p1. The reversed pair, a leading blank, a bare
// base and a trailing slash all fail, and each error echoes the input after "TradingPair not
// found: ". One request for five lookups: the pairs list is cached and the assets list is never
// asked for.
TEST_F(LookupTest, FindsPairsByTheirWholeTicker) {
  auto found = run_task(client->find_pair_by_ticker("btc/usdt"));
  ASSERT_TRUE(found) << found.error().to_string();
  EXPECT_EQ(found->id, std::optional<std::string>("p1"));
  for (const char* ticker : {"USDT/BTC", " BTC/USDT", "BTC", "BTC/"}) {
    auto missing = run_task(client->find_pair_by_ticker(ticker));
    ASSERT_FALSE(missing) << ticker;
    EXPECT_EQ(missing.error().to_string(), std::string("TradingPair not found: ") + ticker);
  }
  EXPECT_EQ(request_count(), 1u);
}

// list_active_assets keeps USDT and GROSS and drops "usdt" (false) and BTC (unset).
// list_active_pairs keeps only p1. list_assets still returns all four rows, so the filter works on
// a copy. Two requests for three calls: the assets list fetched for the filter is reused by
// list_assets.
TEST_F(LookupTest, ActiveListsKeepOnlyTrue) {
  auto assets = run_task(client->list_active_assets());
  ASSERT_TRUE(assets);
  std::vector<std::string> tickers;
  for (const auto& a : *assets) tickers.push_back(a.ticker);
  EXPECT_EQ(tickers, (std::vector<std::string>{"USDT", "GROSS"}));

  auto pairs = run_task(client->list_active_pairs());
  ASSERT_TRUE(pairs);
  ASSERT_EQ(pairs->size(), 1u);
  EXPECT_EQ(pairs->front().id, std::optional<std::string>("p1"));

  // The full lists are untouched by the filtering.
  auto all = run_task(client->list_assets());
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 4u);
  EXPECT_EQ(request_count(), 2u);
}

// Connecting to port 1 fails, and the error from fetching the list is returned as it stands
// instead of a NotFound. This holds for both finds and both active lists.
TEST(LookupFailureTest, ListErrorsComeBeforeMatching) {
  // Nothing listens on port 1 of the loopback address.
  auto client = make_client(config_for("http://127.0.0.1:1"));
  ASSERT_TRUE(client);
  auto asset = run_task(client->find_asset_by_ticker("BTC"));
  ASSERT_FALSE(asset);
  EXPECT_EQ(asset.error().to_string(), "Network error: Connection failed");
  auto pair = run_task(client->find_pair_by_ticker("BTC/USDT"));
  ASSERT_FALSE(pair);
  EXPECT_TRUE(pair.error().is<CoreError::Network>());
  EXPECT_FALSE(run_task(client->list_active_assets()));
  EXPECT_FALSE(run_task(client->list_active_pairs()));
}

// Empty lists make the finds return NotFound, while the active lists succeed and are empty. Two
// requests for four calls show that an empty list is not fetched a second time.
TEST(LookupFailureTest, EmptyListsFindNothing) {
  FakeService service;
  service.script("GET", "/api/v1/market/assets", {answer(200, assets_body({}))});
  service.script("GET", "/api/v1/market/pairs", {answer(200, pairs_body({}))});
  auto client = make_client(config_for(service.base_url()));
  ASSERT_TRUE(client);
  auto asset = run_task(client->find_asset_by_ticker("BTC"));
  ASSERT_FALSE(asset);
  EXPECT_EQ(asset.error().to_string(), "Asset not found: BTC");
  auto pair = run_task(client->find_pair_by_ticker("BTC/USDT"));
  ASSERT_FALSE(pair);
  EXPECT_EQ(pair.error().to_string(), "TradingPair not found: BTC/USDT");
  auto assets = run_task(client->list_active_assets());
  ASSERT_TRUE(assets);
  EXPECT_TRUE(assets->empty());
  auto pairs = run_task(client->list_active_pairs());
  ASSERT_TRUE(pairs);
  EXPECT_TRUE(pairs->empty());
  EXPECT_EQ(service.requests().size(), 2u);
}

}  // namespace
}  // namespace zephlar::client
