/*
 * Each MarketApi call hands the client's http_ and a fixed path to a shared request helper. Assets
 * and pairs are fetched with GET and no body; a quote POSTs the request, which is taken by value
 * and moved in.
 */
#include "core/api/market/market_api.hpp"

#include <string>
#include <utility>

#include "core/api/request.hpp"

namespace zephlar::api {

using detail::get;
using detail::post;

Task<models::AssetsResponse> MarketApi::list_assets() const { return get<models::AssetsResponse>(http_, assets_path); }

Task<models::TradingPairsResponse> MarketApi::list_pairs() const {
  return get<models::TradingPairsResponse>(http_, pairs_path);
}

Task<models::PairQuoteResponse> MarketApi::get_quote(models::PairQuoteRequest request) const {
  return post<models::PairQuoteResponse>(http_, quote_path, std::move(request));
}

}  // namespace zephlar::api
