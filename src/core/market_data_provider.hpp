#pragma once
// The interface through which a pricer obtains market data. Dispatch is
// static: a provider is any type with these three operations, and the type of
// its answer is its own (the market view answers with its `MarketData`).

#include <concepts>
#include <type_traits>

#include "core/market_data_request.hpp"
#include "time/date.hpp"
#include "utils/error.hpp"

namespace ravelind {

template <class P>
concept MarketDataProvider = requires(P& provider, const MarketDataRequest& request) {
    // Whether stored fixings are used for past dates.
    { provider.anchor_fixings() } -> std::convertible_to<bool>;
    // The answer to a request, or the failure to assemble it.
    { provider.handle_request(request) };
    // The evaluation date: the reference date of the quotes.
    { provider.evaluation_date() } -> std::convertible_to<Date>;
};

namespace detail {
template <class R>
struct result_value;
template <class T>
struct result_value<Result<T>> {
    using type = T;
};
}  // namespace detail

// The answer type of a provider: the value of its `handle_request` result.
template <MarketDataProvider P>
using MarketAnswer = typename detail::result_value<
    std::remove_cvref_t<decltype(std::declval<P&>().handle_request(std::declval<const MarketDataRequest&>()))>>::type;

}  // namespace ravelind
