#pragma once
// One simulated payment of a trade: who pays, when, in which currency, on
// how much notional, and how its amount per unit of notional is formed on a
// simulated path.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/discountable.hpp"
#include "core/payoff_ops.hpp"
#include "core/side.hpp"
#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "instruments/cashflows/leg.hpp"
#include "instruments/claims/scripted_payoff.hpp"
#include "time/date.hpp"
#include "time/day_counter.hpp"
#include "utils/error.hpp"

namespace ravelind {

// The strategies that legs produce; each gives the amount per unit of notional.
struct FixedAmount {
    double amount = 0.0;
    friend bool operator==(const FixedAmount&, const FixedAmount&) = default;
};

// (rate + spread) x accrual fraction.
struct FloatingCoupon {
    double spread = 0.0;
    DayCounter day_counter = DayCounter::Actual360;
    friend bool operator==(const FloatingCoupon&, const FloatingCoupon&) = default;
};

// payoff(rate + spread) x accrual fraction.
struct OptionCoupon {
    PayoffOps payoff = PayoffOps::index();
    double spread = 0.0;
    DayCounter day_counter = DayCounter::Actual360;
    friend bool operator==(const OptionCoupon&, const OptionCoupon&) = default;
};

// payoff(simulated spot at the observation date).
struct OptionCashflow {
    PayoffOps payoff = PayoffOps::index();
    Date observation_date;
    friend bool operator==(const OptionCashflow&, const OptionCashflow&) = default;
};

// payoff(simulated path-dependent value of the index over the dates).
struct PathDependent {
    PayoffOps payoff = PayoffOps::index();
    std::vector<Date> observation_dates;
    friend bool operator==(const PathDependent&, const PathDependent&) = default;
};

struct ContingentClaim;

// The full value of an owned inner claim; copies are deep.
struct Nested {
    explicit Nested(ContingentClaim inner);
    Nested(const Nested& other);
    Nested(Nested&&) noexcept;
    Nested& operator=(const Nested& other);
    Nested& operator=(Nested&&) noexcept;
    ~Nested();

    const ContingentClaim& inner() const { return *inner_; }
    friend bool operator==(const Nested& a, const Nested& b);

private:
    std::unique_ptr<ContingentClaim> inner_;
};

// One payment of a scripted product, valued from the block of its script's
// responses that follows the claim's own.
struct Scripted {
    ScriptedPayoff payoff;
    friend bool operator==(const Scripted&, const Scripted&) = default;
};

// Legs give the first four; the others come only from callers that build
// the claim with its strategy.
using ClaimEvaluationStrategy =
    std::variant<FixedAmount, FloatingCoupon, OptionCoupon, OptionCashflow, PathDependent, Nested, Scripted>;

struct ContingentClaim {
    std::string trade_id;
    std::size_t leg_id = 0;
    // PayShort negates the notional in valuation.
    Side side = Side::LongReceive;
    Date payment_date;
    Currency currency = Currency::USD;
    // Absent for every claim built from a leg.
    std::optional<Currency> other_currency;
    double notional = 0.0;
    ClaimEvaluationStrategy evaluation_strategy;
    std::optional<MarketIndex> market_index;
    std::optional<Date> fixing_date;
    std::optional<Date> accrual_start;
    std::optional<Date> accrual_end;
    // Set by claim preprocessing, never by the builder.
    std::optional<double> fixing;
    double compounded_factor = 0.0;
    std::optional<Date> compounding_start;
    std::optional<std::size_t> response_index;

    friend bool operator==(const ContingentClaim&, const ContingentClaim&) = default;
};

// A claim as discount policies see it: an interest-rate flow in the claim's
// currency, naming its index. A view, because the claim's `currency` field
// would clash with the interface's `currency()`.
class ClaimDiscountable final : public Discountable {
public:
    explicit ClaimDiscountable(const ContingentClaim& claim) : claim_(claim) {}
    AssetClass asset_class() const override { return AssetClass::InterestRate; }
    std::optional<MarketIndex> discount_index() const override { return claim_.market_index; }
    Currency currency() const override { return claim_.currency; }

private:
    const ContingentClaim& claim_;
};

// Every field optional until `build`, which names the first required one missing.
struct MakeContingentClaim {
    std::optional<std::string> trade_id;
    std::optional<std::size_t> leg_id;
    std::optional<Side> side;
    std::optional<Date> payment_date;
    std::optional<Currency> currency;
    std::optional<Currency> other_currency;
    std::optional<double> notional;
    std::optional<ClaimEvaluationStrategy> evaluation_strategy;
    std::optional<MarketIndex> market_index;
    std::optional<Date> fixing_date;
    std::optional<Date> accrual_start;
    std::optional<Date> accrual_end;

    Result<ContingentClaim> build() &&;
};

// One claim per cashflow of the leg, in cashflow order, on the leg's side and
// currency. Coupons accrue on their own day counters, as their pricers do. Overnight coupons convert only with plain compounding (no
// lookback, lockout, shift or daily spread compounding): NotImplemented
// otherwise, failing the whole conversion.
Result<std::vector<ContingentClaim>> into_contingent_claims(const Leg<double>& leg, std::string_view trade_id);
// The claims of every leg in list order; the first failing leg ends it.
Result<std::vector<ContingentClaim>> into_contingent_claims(std::vector<Leg<double>> legs, std::string_view trade_id);

}  // namespace ravelind
