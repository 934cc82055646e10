/*
 * Turns a builder's optional fields into a claim in two stages: seven presence checks, then a
 * transfer of the fields. The first missing field ends the build with an error naming it, so a
 * call reports at most one gap.
 */
#include "xva/contingent_claim.hpp"

namespace ravelind {

Result<ContingentClaim> MakeContingentClaim::build() && {
    auto required = [](bool present, const char* name) -> Result<void> {
        if (!present) return Unexpected(RVError::invalid_value(fmt::format("{} is required", name)));
        return {};
    };
    RV_CHECK(required(trade_id.has_value(), "trade_id"));
    RV_CHECK(required(leg_id.has_value(), "leg_id"));
    RV_CHECK(required(payment_date.has_value(), "payment_date"));
    RV_CHECK(required(currency.has_value(), "currency"));
    RV_CHECK(required(notional.has_value(), "notional"));
    RV_CHECK(required(side.has_value(), "side"));
    RV_CHECK(required(evaluation_strategy.has_value(), "evaluation_strategy"));
    // Dereferencing the optionals relies on the checks above. Fields without a check pass through
    // as they are, while the fixing, the compounding data and the response index start unset.
    ContingentClaim claim{
        .trade_id = std::move(*trade_id),
        .leg_id = *leg_id,
        .side = *side,
        .payment_date = *payment_date,
        .currency = *currency,
        .other_currency = other_currency,
        .notional = *notional,
        .evaluation_strategy = std::move(*evaluation_strategy),
        .market_index = std::move(market_index),
        .fixing_date = fixing_date,
        .accrual_start = accrual_start,
        .accrual_end = accrual_end,
        .fixing = std::nullopt,
        .compounded_factor = 0.0,
        .compounding_start = std::nullopt,
        .response_index = std::nullopt,
    };
    return claim;
}

}  // namespace ravelind
