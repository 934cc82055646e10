/*
 * Breaks a leg into contingent claims, one per cashflow and in the same order. Each cashflow kind
 * fills a fresh maker with a strategy, a notional and a payment date, plus an index and accrual
 * dates where the kind has them; the maker then checks the required fields and yields the claim.
 * Fixed flows are expressed per unit of notional, so sign and rate sit in the strategy and the
 * size in the notional. The first failure ends the whole conversion.
 */
#include "instruments/claims/contingent_claim.hpp"

#include "indices/rate_index_details.hpp"
#include "instruments/make_frame.hpp"

namespace ravelind {

Nested::Nested(ContingentClaim inner) : inner_(std::make_unique<ContingentClaim>(std::move(inner))) {}
// Copies duplicate the held claim, so two holders never share one. A moved-from holder has no
// claim and must not be copied or compared until it is assigned again, as both dereference the
// pointer.
Nested::Nested(const Nested& other) : inner_(std::make_unique<ContingentClaim>(*other.inner_)) {}
Nested::Nested(Nested&&) noexcept = default;
Nested& Nested::operator=(const Nested& other) {
    if (this != &other) inner_ = std::make_unique<ContingentClaim>(*other.inner_);
    return *this;
}
Nested& Nested::operator=(Nested&&) noexcept = default;
Nested::~Nested() = default;
bool operator==(const Nested& a, const Nested& b) { return *a.inner_ == *b.inner_; }

// Consumes the maker: the trade id, strategy and market index are moved out. Index, fixing date
// and accrual dates are optional and pass unchecked, so a strategy that needs them depends on the
// caller having set them.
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
    RV_CHECK(maker::check_notional(*notional));
    RV_CHECK(required(side.has_value(), "side"));
    RV_CHECK(required(evaluation_strategy.has_value(), "evaluation_strategy"));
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

namespace {

// Joins the lambdas into one visitor, so a cashflow kind without its own lambda is a compile
// error, not a silently skipped flow.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// One departure from plain daily compounding, such as a two-day lookback, is enough to make the
// conversion refuse the coupon.
bool plain_overnight(const OvernightCouponConventions& c) {
    return c.averaging == OvernightAveraging::Compound && c.lookback_days == 0 && c.lockout_days == 0 &&
           !c.observation_shift && !c.compound_spread_daily;
}

// Falls back to Actual/360 for an index without rate conventions, where
// OptionEmbeddedCoupon::day_counter would return the lookup's error.
DayCounter index_day_counter(const MarketIndex& index) {
    auto details = index.rate_index_details();
    return details ? details->rate_definition().day_counter : DayCounter::Actual360;
}

}  // namespace

Result<std::vector<ContingentClaim>> into_contingent_claims(const Leg<double>& leg, std::string_view trade_id) {
    std::vector<ContingentClaim> claims;
    claims.reserve(leg.cashflows.size());
    for (const auto& cashflow : leg.cashflows) {
        MakeContingentClaim m;
        m.trade_id = std::string(trade_id);
        m.leg_id = static_cast<std::size_t>(leg.leg_index);
        m.side = leg.side;
        m.currency = leg.currency();
        auto coupon_dates = [&](const auto& coupon) {
            m.payment_date = coupon.payment_date;
            m.notional = coupon.notional;
            m.accrual_start = coupon.accrual_start_date;
            m.accrual_end = coupon.accrual_end_date;
        };
        auto principal = [&](const auto& flow, double unit) {
            // The sign goes into the unit and the amount stays as given: a disbursement of 1000
            // becomes a unit of -1 on a notional of 1000.
            m.evaluation_strategy = FixedAmount{unit};
            m.notional = flow.amount;
            m.payment_date = flow.payment_date;
        };
        const Result<void> filled = std::visit(
            Overloaded{
                [&](const FixedRateCoupon<double>& c) -> Result<void> {
                    // Through the coupons' own accrual, so a zero notional stays finite.
                    const double tau =
                        year_fraction(c.rate.rate_definition.day_counter, c.accrual_start_date, c.accrual_end_date);
                    // Interest per unit of notional: 4% over half a year gives 0.02, which the
                    // notional then scales.
                    m.evaluation_strategy = FixedAmount{simple_accrual(c.rate.rate, tau, 1.0)};
                    coupon_dates(c);
                    return {};
                },
                [&](const FloatingRateCoupon<double>& c) -> Result<void> {
                    if (const auto& on = c.overnight_conventions(); on && !plain_overnight(*on))
                        return Unexpected(RVError::not_implemented(
                            "Nonstandard overnight observation conventions are not supported by XVA claim "
                            "conversion"));
                    m.evaluation_strategy = FloatingCoupon{c.spread, c.day_counter};
                    coupon_dates(c);
                    // An index set on the leg takes precedence over the coupon's own.
                    m.market_index = leg.market_index ? *leg.market_index : c.index;
                    m.fixing_date = c.accrual_start_date;
                    return {};
                },
                [&](const OptionEmbeddedCoupon<double>& c) -> Result<void> {
                    m.evaluation_strategy =
                        OptionCoupon{c.payoff, c.spread, c.own_day_counter.value_or(index_day_counter(c.index))};
                    coupon_dates(c);
                    m.market_index = leg.market_index ? *leg.market_index : c.index;
                    m.fixing_date = c.accrual_start_date;
                    return {};
                },
                [&](const Redemption& r) -> Result<void> {
                    principal(r, 1.0);
                    return {};
                },
                // Principal paid out counts against the redemptions.
                [&](const Disbursement& d) -> Result<void> {
                    principal(d, -1.0);
                    return {};
                },
                [&](const ConstantAmount& a) -> Result<void> {
                    principal(a, 1.0);
                    return {};
                },
                [&](const OptionEmbeddedCashflow<double>& c) -> Result<void> {
                    // This cashflow has no date of its own, so the leg's end date stands in for
                    // it.
                    m.evaluation_strategy = OptionCashflow{c.payoff, leg.end_date};
                    m.notional = c.amount;
                    m.payment_date = leg.end_date;
                    m.market_index = leg.market_index ? *leg.market_index : c.index;
                    return {};
                },
            },
            cashflow.variant());
        // Tested before build, which would otherwise hide the conversion's own error behind a
        // missing required field.
        RV_CHECK(filled);
        claims.push_back(RV_TRY(std::move(m).build()));
    }
    return claims;
}

// Within a trade, legs are told apart by leg_id, copied from leg_index. MakeLeg gives 0 when none
// is set, so legs sharing an index yield claims with the same id.
Result<std::vector<ContingentClaim>> into_contingent_claims(std::vector<Leg<double>> legs, std::string_view trade_id) {
    std::vector<ContingentClaim> claims;
    for (const auto& leg : legs) {
        auto more = RV_TRY(into_contingent_claims(leg, trade_id));
        claims.insert(claims.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    return claims;
}

}  // namespace ravelind
