#pragma once
// Rate futures valued as their exchange quote: 100 − 100 × the forward rate of
// the contract's period on its index's curve. A quote, not a present value:
// the traded price, the contract size, the notional and the side play no part.

#include <memory>
#include <optional>
#include <string_view>

#include "core/pricer.hpp"
#include "instruments/rates/rate_futures.hpp"
#include "pricers/pricer_state.hpp"

namespace ravelind {

inline const RateFutures& trade_instrument(const RateFuturesTrade& trade) { return trade.futures; }

template <class MD>
class RateFuturesState final : public MarketDataState<RateFuturesState<MD>, MD> {
public:
    using MarketDataState<RateFuturesState<MD>, MD>::MarketDataState;
};

class RateFuturesPricer {
public:
    static constexpr std::string_view missing_request_message = "Missing market-data request for rate futures";

    // The curve of the contract's index alone.
    std::optional<MarketDataRequest> market_data_request(const RateFuturesTrade& trade) const {
        return MarketDataRequest{}.with_constructed_elements_request(
            {ConstructedElementRequest::discount_curve(trade.futures.market_index())});
    }
    // Accepted and ignored: a quote is not discounted.
    void set_discount_policy(std::unique_ptr<DiscountPolicy>) {}

    template <class MD>
    Result<RateFuturesState<MD>> make_state(const RateFuturesTrade&, MD&& answer, Date) const {
        return RateFuturesState<MD>(std::forward<MD>(answer));
    }

    template <class S>
    Result<double> handle_value(const RateFuturesTrade& trade, S& state) const {
        const RateFutures& futures = trade.futures;
        return record_value(state, [&]() -> Result<Dual> {
            const DiscountCurveElement* element = RV_TRY(state.get_discount_curve_element(futures.market_index()));
            const auto curve = element->curve();
            const Dual forward = RV_TRY(curve->forward_rate(futures.start_date(), futures.end_date(),
                                                            futures.rate_definition().compounding,
                                                            futures.rate_definition().frequency));
            return Dual(100.0 - 100.0 * forward);
        });
    }

    template <class S>
    Result<SensitivityMap> handle_sensitivities(const RateFuturesTrade& trade, S& state) const {
        return sensitivity_step(
            *this, trade, state,
            [&](PillarSensitivities& pairs) -> Result<void> {
                const DiscountCurveElement* element = RV_TRY(state.get_discount_curve_element(trade.futures.market_index()));
                return pairs.add(element->curve()->pillars());
            },
            SensitivityOptions{.missing_value_message = "Missing value in futures state"});
    }
};

}  // namespace ravelind
