#include "xva/claim_preprocessing.hpp"

#include <map>
#include <tuple>

#include "pricers/overnight_fixing.hpp"
#include "scripting/script_engine.hpp"
#include "xva/claim_valuation.hpp"

namespace ravelind {

namespace {

// The day counter of a coupon claim; nothing for the other strategies.
std::optional<DayCounter> coupon_day_counter(const ContingentClaim& claim) {
    if (const auto* s = std::get_if<FloatingCoupon>(&claim.evaluation_strategy)) return s->day_counter;
    if (const auto* s = std::get_if<OptionCoupon>(&claim.evaluation_strategy)) return s->day_counter;
    return std::nullopt;
}

}  // namespace

Result<void> FixingPreprocessor::process(ContingentClaim& claim) const {
    const auto day_counter = coupon_day_counter(claim);
    if (!day_counter || !claim.fixing_date || !(*claim.fixing_date < evaluation_date_) || !claim.market_index) return {};
    // A claim paid by the evaluation date is in no exposure: nothing reads its fixings.
    if (!still_to_pay(claim.payment_date, evaluation_date_)) return {};
    const MarketIndex& index = *claim.market_index;
    static const FixingStore no_fixings;
    const FixingStore& store = fixings_ ? *fixings_ : no_fixings;
    // Which index compounds is the pricers' rule too. A term rate fixed in
    // the past has no forward on curves that start today: without its stored
    // fixing it is refused with the store's error, as a pricer refuses it.
    if (!compounds_daily_fixings(index)) {
        claim.fixing = RV_TRY(store.fixing(index, *claim.fixing_date));
        return {};
    }
    const Date start = claim.accrual_start.value_or(*claim.fixing_date);
    const Date end = claim.accrual_end.value_or(claim.payment_date);
    // A period of no length accrues nothing and is left as it is.
    if (!(start < evaluation_date_) || !(start < end)) return {};
    FloatingRateCoupon<double> coupon(index, start, end, claim.payment_date, 1.0, 0.0);
    coupon.day_counter = *day_counter;
    // The store's own error for the first day it lacks, as the pricers report it.
    std::optional<RVError> missing;
    const FixingSource stored = [&](const Date& day) -> std::optional<double> {
        auto fixing = store.fixing(index, day);
        if (fixing) return *fixing;
        if (!missing) missing = std::move(fixing).error();
        return std::nullopt;
    };
    auto fixed = stored_overnight_growth(coupon, evaluation_date_, stored);
    if (!fixed) return Unexpected(missing ? std::move(*missing) : std::move(fixed).error());
    if (!(fixed->forecast_start < end)) {
        claim.fixing = (fixed->growth - 1.0) / year_fraction(*day_counter, start, end);
        return {};
    }
    claim.compounded_factor = fixed->growth;
    claim.compounding_start = start;
    claim.accrual_start = fixed->forecast_start;
    return {};
}

void ClaimCompressionPreprocessor::compress(std::vector<ContingentClaim>& claims) {
    using Key = std::tuple<Date, Currency, std::optional<Currency>>;
    std::map<Key, std::vector<ContingentClaim>> groups;
    std::vector<ContingentClaim> others;
    for (auto& claim : claims) {
        if (std::holds_alternative<FixedAmount>(claim.evaluation_strategy)) {
            Key key{claim.payment_date, claim.currency, claim.other_currency};
            groups[key].push_back(std::move(claim));
        } else {
            others.push_back(std::move(claim));
        }
    }
    claims.clear();
    for (auto& [key, group] : groups) {
        if (group.size() == 1) {
            claims.push_back(std::move(group.front()));
            continue;
        }
        double total = 0.0;
        for (const auto& claim : group) {
            const double notional = claim.side == Side::PayShort ? -claim.notional : claim.notional;
            total += std::get<FixedAmount>(claim.evaluation_strategy).amount * notional;
        }
        ContingentClaim merged;
        merged.trade_id = "compressed";
        merged.leg_id = 0;
        merged.side = Side::LongReceive;
        merged.notional = 1.0;
        merged.payment_date = std::get<0>(key);
        merged.currency = std::get<1>(key);
        merged.other_currency = std::get<2>(key);
        merged.evaluation_strategy = FixedAmount{total};
        claims.push_back(std::move(merged));
    }
    for (auto& claim : others) claims.push_back(std::move(claim));
}

Result<void> PreprocessorExecutor::visit(NettingSets& netting_sets) {
    requests.clear();
    for (auto& [name, set] : netting_sets) {
        for (auto& claim : set.claims)
            for (const auto& preprocessor : preprocessors) RV_CHECK(preprocessor->process(claim));
        if (compress_claims) ClaimCompressionPreprocessor::compress(set.claims);
        for (auto& claim : set.claims) {
            const std::size_t first = requests.size();
            requests.push_back(simulation_request(claim));
            // A scripted payment's block: its script's requests after its own.
            if (const auto* scripted = std::get_if<Scripted>(&claim.evaluation_strategy))
                requests.insert(requests.end(), scripted->payoff.engine->requests.begin(),
                                scripted->payoff.engine->requests.end());
            for (std::size_t k = first; k < requests.size(); ++k) requests[k].horizon_date = claim.payment_date;
            // A claim the policy cannot place would be valued undiscounted:
            // fail instead of reporting an exposure off by the discount factor.
            // (A set without a policy has no CSA terms, which the run refuses.)
            if (set.discount_policy) {
                const MarketIndex index = RV_TRY(set.discount_policy->accept(ClaimDiscountable(claim)));
                requests[first].discount = DiscountRequest{index, claim.payment_date};
            }
            claim.response_index = first;
        }
    }
    return {};
}

}  // namespace ravelind
