/*
 * Tests how MakeLeg turns its settings into a Leg: which errors come first, what each payment
 * structure requires, and which cashflows, dates and leg terms result. Most cases start from one
 * of two complete makers, fixed or floating, and change a copy, so a failure points at the changed
 * setting. Cashflows sit in a vector whose order depends on the structure, and many tests index
 * into it directly. The closing tests use the Dual number type under a recording fixture to check
 * which inputs the coupons and the leg share.
 */
#include "instruments/cashflows/make_leg.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "utils/float_text.hpp"

namespace ravelind {
namespace {

Date ymd(int y, unsigned m, unsigned d) { return Date::from_ymd(y, m, d); }

using Leg0 = Leg<double>;
using M = MakeLeg<double>;

const RateDefinition thirty_simple{DayCounter::Thirty360, Compounding::Simple, Frequency::Quarterly};

// A fixed quarterly bullet leg of 100 from 2025-01-15 to 2025-10-15.
M fixed_bullet() {
    // Three quarters give three coupons. A bullet leg lists the disbursement at index 0, the
    // redemption at 1 and the coupons from 2, so here they fill 2 to 4; tests below rely on those
    // positions.
    return M{}
        .with_payment_structure(PaymentStructure::Bullet)
        .with_payment_frequency(Frequency::Quarterly)
        .with_side(Side::LongReceive)
        .with_currency(Currency::USD)
        .with_rate_type(RateType::Fixed)
        .with_rate(InterestRate<double>{0.04, thirty_simple})
        .with_notional(100.0)
        .with_start_date(ymd(2025, 1, 15))
        .with_end_date(ymd(2025, 10, 15));
}

M floating_bullet() {
    M m = fixed_bullet().with_rate_type(RateType::Floating).with_spread(0.01).with_forward_index(
        MarketIndex::Kind::EURIBOR3m);
    // The fixed rate inherited from fixed_bullet() is dropped, so the floating cases show that
    // such a leg builds from its spread and index alone.
    m.rate.reset();
    return m;
}

// One line per cashflow: kind, amounts and dates.
std::string describe(const CashflowType<double>& c) {
    // std::visit needs an overload for every alternative of the variant, so a new cashflow kind
    // stops this from compiling until it is given a text here.
    struct Visitor {
        std::string operator()(const FixedRateCoupon<double>& x) const {
            return fmt::format("fixed {} {}..{} on {}", plain_double_text(x.rate.rate), x.accrual_start_date.to_string(),
                               x.accrual_end_date.to_string(), plain_double_text(x.notional));
        }
        std::string operator()(const FloatingRateCoupon<double>& x) const {
            return fmt::format("floating {}+{} {}..{} on {}", x.index.to_string(), plain_double_text(x.spread),
                               x.accrual_start_date.to_string(), x.accrual_end_date.to_string(),
                               plain_double_text(x.notional));
        }
        std::string operator()(const OptionEmbeddedCoupon<double>& x) const {
            return fmt::format("option {}+{} {}..{} on {}", x.payoff.debug(), plain_double_text(x.spread),
                               x.accrual_start_date.to_string(), x.accrual_end_date.to_string(),
                               plain_double_text(x.notional));
        }
        std::string operator()(const Redemption& x) const {
            return fmt::format("redemption {} on {}", plain_double_text(x.amount), x.payment_date.to_string());
        }
        std::string operator()(const Disbursement& x) const {
            return fmt::format("disbursement {} on {}", plain_double_text(x.amount), x.payment_date.to_string());
        }
        std::string operator()(const ConstantAmount&) const { return "constant"; }
        std::string operator()(const OptionEmbeddedCashflow<double>&) const { return "option cashflow"; }
    };
    return std::visit(Visitor{}, c.variant());
}

// Keeps the order of the leg, so comparing the result with an expected list checks positions as
// well as contents.
std::vector<std::string> describe(const Leg0& leg) {
    std::vector<std::string> out;
    for (const auto& c : leg.cashflows) out.push_back(describe(c));
    return out;
}

// Only fixed coupons and redemptions are valued. Every other kind gives 0.0, disbursements and
// floating coupons included, so a sum over a leg containing those would not be its total cash.
double amount(const CashflowType<double>& c) {
    if (auto* fixed = std::get_if<FixedRateCoupon<double>>(&c.variant())) return *fixed->amount();
    if (auto* r = std::get_if<Redemption>(&c.variant())) return r->amount;
    return 0.0;
}

TEST(MakeLeg, ChecksInOrder) {
    struct Case {
        const char* name;
        M maker;
        ErrorKind kind;
        const char* message;
    };
    // Takes the maker by value and clears one optional through a pointer to member, so calls can
    // be nested to remove several settings while the original stays whole.
    auto without = [](M m, auto member) {
        (m.*member).reset();
        return m;
    };
    // The table stores bare pointers into this string, so it has to be declared outside the rows
    // and outlive them.
    const std::string unresolved =
        "MakeLeg has unresolved date tenors. Supply the corresponding absolute dates or call maker.build_using(&context)";
    // The rows follow the order of the checks: tenors, empty dates, general terms, terms that
    // clash with the structure, dates and schedule, notional, then rate or spread and index. Rows
    // with two faults pin that order. A first coupon date of 2026-01-15 lies past the end of
    // 2025-10-15 and is reported although the notional is missing too. In the last rows principal
    // is compared with its sign, so 100 out against -100 back is refused, and so is 50 + 50.00001,
    // which is off by 0.00001.
    const Case cases[] = {
        {"start date and tenor", fixed_bullet().with_start_tenor(Period(1, TimeUnit::Months)),
         ErrorKind::UnresolvedProduct, unresolved.c_str()},
        {"first coupon tenor", fixed_bullet().with_first_coupon_tenor(Period(1, TimeUnit::Months)),
         ErrorKind::UnresolvedProduct, unresolved.c_str()},
        {"redemption tenors, tenors before everything",
         without(M{}, &M::currency).with_redemption_tenors({{Period(1, TimeUnit::Years), 100.0}}),
         ErrorKind::UnresolvedProduct, unresolved.c_str()},
        {"empty start date", fixed_bullet().with_start_date(Date()), ErrorKind::InvalidValue,
         "MakeLeg dates must not be empty"},
        {"empty first coupon date before required terms",
         without(fixed_bullet().with_first_coupon_date(Date()), &M::payment_structure), ErrorKind::InvalidValue,
         "MakeLeg dates must not be empty"},
        {"no structure, no currency", without(without(fixed_bullet(), &M::payment_structure), &M::currency),
         ErrorKind::ValueNotSet, "Structure"},
        {"no frequency", without(fixed_bullet(), &M::payment_frequency), ErrorKind::ValueNotSet, "Payment frequency"},
        {"no side, no currency", without(without(fixed_bullet(), &M::side), &M::currency), ErrorKind::ValueNotSet,
         "Side"},
        {"no currency", without(fixed_bullet(), &M::currency), ErrorKind::ValueNotSet, "Currency"},
        {"no rate type", without(fixed_bullet(), &M::rate_type), ErrorKind::ValueNotSet, "Rate type"},
        {"fixed with a floorlet", fixed_bullet().with_floorlet_strike(0.0), ErrorKind::InvalidValue,
         "Caplet and floorlet strikes should not be set for fixed rate leg"},
        {"floating equal payments without dates",
         without(without(floating_bullet().with_payment_structure(PaymentStructure::EqualPayments), &M::start_date),
                 &M::end_date),
         ErrorKind::InvalidValue, "Equal payments structure is not compatible with floating rate leg"},
        {"no start date", without(fixed_bullet(), &M::start_date), ErrorKind::ValueNotSet, "Start date"},
        {"no end date", without(fixed_bullet(), &M::end_date), ErrorKind::ValueNotSet, "End date"},
        {"frequency without a tenor", fixed_bullet().with_payment_frequency(Frequency::OtherFrequency),
         ErrorKind::InvalidValue, "Payment frequency OtherFrequency has no tenor to generate a schedule"},
        {"first coupon on the start", fixed_bullet().with_first_coupon_date(ymd(2025, 1, 15)), ErrorKind::InvalidValue,
         "First coupon date must be after start date"},
        {"schedule error before the notional",
         without(fixed_bullet().with_first_coupon_date(ymd(2026, 1, 15)), &M::notional), ErrorKind::MakeSchedule,
         "first date out of effective-termination date range"},
        {"no notional", without(fixed_bullet(), &M::notional), ErrorKind::ValueNotSet, "Notional"},
        {"NaN notional before the rate", without(fixed_bullet().with_notional(std::nan("")), &M::rate),
         ErrorKind::InvalidValue, "Notional must be finite"},
        {"infinite notional", floating_bullet().with_notional(std::numeric_limits<double>::infinity()),
         ErrorKind::InvalidValue, "Notional must be finite"},
        {"no rate", without(fixed_bullet(), &M::rate), ErrorKind::ValueNotSet, "Rate"},
        {"non-finite rate", fixed_bullet().with_rate(InterestRate<double>{std::nan(""), thirty_simple}),
         ErrorKind::InvalidValue, "Coupon rates and spreads must be finite"},
        {"no spread, no index", without(without(floating_bullet(), &M::spread), &M::forward_index),
         ErrorKind::ValueNotSet, "Spread"},
        {"no index", without(floating_bullet(), &M::forward_index), ErrorKind::ValueNotSet, "Forward Market Index"},
        {"floor above cap", floating_bullet().with_floorlet_strike(0.06).with_caplet_strike(0.05),
         ErrorKind::InvalidValue, "Coupon floor cannot exceed cap"},
        {"equal payments on a one-date schedule",
         fixed_bullet().with_payment_structure(PaymentStructure::EqualPayments).with_end_date(ymd(2025, 1, 15)),
         ErrorKind::InvalidValue, "Dates must have at least two elements"},
        {"other without disbursements",
         fixed_bullet().with_payment_structure(PaymentStructure::Other).with_redemptions({}), ErrorKind::ValueNotSet,
         "Disbursements"},
        {"other without redemptions",
         fixed_bullet().with_payment_structure(PaymentStructure::Other).with_disbursements({}), ErrorKind::ValueNotSet,
         "Redemptions"},
        {"other, 100 out against -100 back",
         fixed_bullet()
             .with_payment_structure(PaymentStructure::Other)
             .with_disbursements({{ymd(2025, 1, 15), 100.0}})
             .with_redemptions({{ymd(2026, 1, 15), -100.0}}),
         ErrorKind::InvalidValue, "Notional and redemption must be equal"},
        {"other, 100.00001 back",
         fixed_bullet()
             .with_payment_structure(PaymentStructure::Other)
             .with_disbursements({{ymd(2025, 1, 15), 100.0}})
             .with_redemptions({{ymd(2025, 6, 15), 50.0}, {ymd(2026, 1, 15), 50.00001}}),
         ErrorKind::InvalidValue, "Notional and redemption must be equal"},
    };
    // Stops at the first maker that unexpectedly builds, since there would be no error to inspect;
    // a wrong kind or message lets the remaining rows run.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto leg = c.maker.build();
        ASSERT_FALSE(leg);
        EXPECT_EQ(leg.error().tag(), c.kind) << leg.error().to_string();
        EXPECT_EQ(leg.error().detail(), c.message);
    }
}

TEST(MakeLeg, WhatEachStructureNeeds) {
    struct Case {
        const char* name;
        M maker;
    };
    // The principal maps are set but empty, which is enough: only an unset map counts as missing.
    // OtherFrequency is accepted here because this structure generates no schedule, while a fixed
    // bullet leg with the same frequency is refused.
    M other = M{}
                  .with_payment_structure(PaymentStructure::Other)
                  .with_payment_frequency(Frequency::OtherFrequency)
                  .with_side(Side::PayShort)
                  .with_currency(Currency::EUR)
                  .with_disbursements({})
                  .with_redemptions({});
    // The first coupon date lies a year before the start and would be out of range for a coupon
    // schedule. A zero leg has no coupons and does not look at it.
    M zero = fixed_bullet().with_payment_structure(PaymentStructure::Zero).with_first_coupon_date(ymd(2024, 1, 1));
    zero.rate_type.reset();
    M zero_floating = zero.with_rate_type(RateType::Floating);
    // The last row sets the other side of the principal tolerance: with 100 paid out, a difference
    // of 0.0000005 passes, while the 0.00001 in the test above is refused.
    const Case cases[] = {
        {"other without dates, rate type or notional", other},
        {"zero without rate type, with a first coupon date before the start", zero},
        {"zero floating without index", zero_floating},
        {"other, 100.0000005 back",
         other.with_disbursements({{ymd(2025, 1, 15), 100.0}}).with_redemptions({{ymd(2026, 1, 15), 100.0000005}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto leg = c.maker.build();
        // The streamed message is evaluated only when the expectation fails, so error() is not
        // called on a leg that was built.
        EXPECT_TRUE(leg) << leg.error().to_string();
    }
}

TEST(MakeLeg, FlowsOfEachStructure) {
    struct Case {
        const char* name;
        M maker;
        std::vector<std::string> flows;
        // What the leg reports, which need not be what the maker was given. A coupon leg starts at
        // the end of its first period, so the fixed bullet has 2025-04-15 and not 2025-01-15. A
        // zero leg keeps the maker's start. With the Other structure the two are the earliest and
        // latest principal dates, and with no principal at all both are 1970-01-01.
        Date start, end;
    };
    // Positions differ by structure: a bullet leg puts its redemption before the coupons, equal
    // redemptions put theirs after. In the latter, 100 over four quarters repays 25 each time, so
    // the coupons accrue on 100, 75, 50 and 25. The cap applies to the index alone and the spread
    // is added outside it. With the Other structure, disbursements come first and each group is
    // sorted by date, so the 2024-12-01 redemption still follows the 2025-03-01 disbursement.
    const Case cases[] = {
        {"fixed bullet", fixed_bullet(),
         {"disbursement 100 on 2025-01-15", "redemption 100 on 2025-10-15", "fixed 0.04 2025-01-15..2025-04-15 on 100",
          "fixed 0.04 2025-04-15..2025-07-15 on 100", "fixed 0.04 2025-07-15..2025-10-15 on 100"},
         ymd(2025, 4, 15), ymd(2025, 10, 15)},
        {"floating equal redemptions",
         floating_bullet().with_payment_structure(PaymentStructure::EqualRedemptions).with_end_date(ymd(2026, 1, 15)),
         {"disbursement 100 on 2025-01-15", "floating EURIBOR3m+0.01 2025-01-15..2025-04-15 on 100",
          "floating EURIBOR3m+0.01 2025-04-15..2025-07-15 on 75", "floating EURIBOR3m+0.01 2025-07-15..2025-10-15 on 50",
          "floating EURIBOR3m+0.01 2025-10-15..2026-01-15 on 25", "redemption 25 on 2025-04-15",
          "redemption 25 on 2025-07-15", "redemption 25 on 2025-10-15", "redemption 25 on 2026-01-15"},
         ymd(2025, 4, 15), ymd(2026, 1, 15)},
        {"capped floating bullet", floating_bullet().with_caplet_strike(0.05).with_end_date(ymd(2025, 7, 15)),
         {"disbursement 100 on 2025-01-15", "redemption 100 on 2025-07-15",
          "option Min(Index, Const(0.05))+0.01 2025-01-15..2025-04-15 on 100",
          "option Min(Index, Const(0.05))+0.01 2025-04-15..2025-07-15 on 100"},
         ymd(2025, 4, 15), ymd(2025, 7, 15)},
        {"zero", fixed_bullet().with_payment_structure(PaymentStructure::Zero),
         {"disbursement 100 on 2025-01-15", "redemption 100 on 2025-10-15"}, ymd(2025, 1, 15), ymd(2025, 10, 15)},
        {"bullet ignores principal maps",
         fixed_bullet().with_end_date(ymd(2025, 4, 15)).with_disbursements({{ymd(2025, 2, 1), 5.0}}).with_redemptions(
             {{ymd(2025, 3, 1), 5.0}}),
         {"disbursement 100 on 2025-01-15", "redemption 100 on 2025-04-15", "fixed 0.04 2025-01-15..2025-04-15 on 100"},
         ymd(2025, 4, 15), ymd(2025, 4, 15)},
        {"other in date order",
         fixed_bullet()
             .with_payment_structure(PaymentStructure::Other)
             .with_disbursements({{ymd(2025, 3, 1), 40.0}, {ymd(2025, 2, 1), 60.0}})
             .with_redemptions({{ymd(2027, 1, 1), 70.0}, {ymd(2024, 12, 1), 30.0}}),
         {"disbursement 60 on 2025-02-01", "disbursement 40 on 2025-03-01", "redemption 30 on 2024-12-01",
          "redemption 70 on 2027-01-01"},
         ymd(2024, 12, 1), ymd(2027, 1, 1)},
        {"other without principal",
         fixed_bullet().with_payment_structure(PaymentStructure::Other).with_disbursements({}).with_redemptions({}),
         {}, ymd(1970, 1, 1), ymd(1970, 1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto leg = c.maker.build();
        ASSERT_TRUE(leg) << leg.error().to_string();
        EXPECT_EQ(describe(*leg), c.flows);
        EXPECT_EQ(leg->start_date, c.start);
        EXPECT_EQ(leg->end_date, c.end);
    }
}

TEST(MakeLeg, LegTermsByLegType) {
    auto fixed = fixed_bullet().with_leg_index(1).with_discount_index(MarketIndex::Kind::SOFR).build();
    ASSERT_TRUE(fixed);
    // The extra parentheses keep the commas inside the braces from being read as separators of
    // macro arguments.
    EXPECT_EQ(fixed->rate, (InterestRate<double>{0.04, thirty_simple}));
    EXPECT_FALSE(fixed->spread);
    EXPECT_FALSE(fixed->market_index);
    EXPECT_EQ(fixed->leg_index, 1u);
    EXPECT_EQ(fixed->discount_index(), MarketIndex(MarketIndex::Kind::SOFR));
    EXPECT_EQ(fixed->currency(), Currency::USD);
    // No asset class was set on this maker, so this is the default; the floating leg below
    // replaces it.
    EXPECT_EQ(fixed->asset_class(), AssetClass::InterestRate);
    EXPECT_TRUE(fixed->is_linear);

    auto floating = floating_bullet().with_floorlet_strike(0.0).with_asset_class(AssetClass::FixedIncome).build();
    ASSERT_TRUE(floating);
    EXPECT_EQ(floating->spread, 0.01);
    EXPECT_EQ(floating->market_index, MarketIndex(MarketIndex::Kind::EURIBOR3m));
    EXPECT_FALSE(floating->rate);
    // An unset discount index stays unset and is not filled in from the forward index.
    EXPECT_FALSE(floating->discount_index());
    EXPECT_EQ(floating->leg_index, 0u);
    EXPECT_EQ(floating->asset_class(), AssetClass::FixedIncome);
    // A floor turns the coupons into option coupons, but the leg is still marked linear.
    EXPECT_TRUE(floating->is_linear);

    // The maker still carries a spread and an index, but a zero leg has no coupons to apply them
    // to, so none of the rate terms reach the leg.
    auto zero = floating_bullet().with_payment_structure(PaymentStructure::Zero).build();
    ASSERT_TRUE(zero);
    EXPECT_FALSE(zero->spread);
    EXPECT_FALSE(zero->market_index);
    EXPECT_FALSE(zero->rate);
}

TEST(MakeLeg, CapsAndFloorsBoundTheFixing) {
    // Ending after one quarter leaves a single coupon, at index 2 behind the disbursement and the
    // redemption.
    auto leg = floating_bullet().with_caplet_strike(0.05).with_end_date(ymd(2025, 4, 15)).build();
    ASSERT_TRUE(leg);
    // This is a copy, so the fixings assigned in the loop do not reach the leg.
    auto coupon = std::get<OptionEmbeddedCoupon<double>>(leg->cashflows[2].variant());
    // No day counter of its own: the index's.
    EXPECT_FALSE(coupon.own_day_counter);
    ASSERT_EQ(coupon.day_counter(), DayCounter::Actual360);
    const double tau = 90.0 / 360.0;
    // One fixing lies on each side of the cap. At 0.03 the coupon pays (0.03 + 0.01) * 0.25 * 100
    // = 1.0; at 0.07 the index is held at 0.05 and it pays (0.05 + 0.01) * 0.25 * 100 = 1.5.
    for (const double fixing : {0.03, 0.07}) {
        coupon.fixing = fixing;
        EXPECT_NEAR(*coupon.amount(), (std::min(fixing, 0.05) + 0.01) * tau * 100.0, 1e-12);
    }
}

TEST(MakeLeg, EqualPaymentsPayOneAmountEachPeriod) {
    struct Case {
        const char* name;
        InterestRate<double> rate;
        double payment;  // 0: only constant
    };
    // The first payment is the level annuity at 1% a quarter over four quarters: 100 * 0.01 / (1 -
    // 1.01^-4) = 25.6281. Actual365 makes the periods unequal in length, so the second row only
    // asks that the payments match each other.
    const Case cases[] = {
        {"4% simple 30/360 quarterly", {0.04, thirty_simple}, 25.6281093911660},
        // The coupon accrues simply on the outstanding principal, so the
        // annual compounding of the rate changes nothing for equal payments.
        {"5% annually compounded, Actual365", {0.05, {DayCounter::Actual365, Compounding::Compounded, Frequency::Annual}},
         0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto leg = fixed_bullet()
                       .with_payment_structure(PaymentStructure::EqualPayments)
                       .with_rate(c.rate)
                       .with_end_date(ymd(2026, 1, 15))
                       .build();
        ASSERT_TRUE(leg) << leg.error().to_string();
        // One disbursement, then four coupons at 1 to 4, then four redemptions at 5 to 8. Coupon 1
        // + k and redemption 5 + k belong to the same period, which the sums below depend on.
        ASSERT_EQ(leg->cashflows.size(), 9u);
        ASSERT_TRUE(std::holds_alternative<Disbursement>(leg->cashflows[0].variant()));
        // In the 4% row this is a coupon of 1.0 plus a redemption of 24.6281.
        const double first = amount(leg->cashflows[1]) + amount(leg->cashflows[5]);
        if (c.payment != 0.0) {
            EXPECT_NEAR(first, c.payment, 1e-9);
        }
        double redeemed = 0.0;
        double outstanding = 100.0;
        for (int k = 0; k < 4; ++k) {
            const auto& coupon = std::get<FixedRateCoupon<double>>(leg->cashflows[1 + k].variant());
            const auto& redemption = std::get<Redemption>(leg->cashflows[5 + k].variant());
            // Compared exactly, which works only while the test subtracts each redemption in turn
            // just as the leg does. In the 4% row the second coupon accrues on 100 - 24.6281 =
            // 75.3719 and pays 0.7537, leaving 24.8744 to redeem.
            EXPECT_EQ(coupon.notional, outstanding);
            EXPECT_EQ(coupon.payment_date, redemption.payment_date);
            EXPECT_NEAR(*coupon.amount() + redemption.amount, first, 1e-12) << "period " << k + 1;
            redeemed += redemption.amount;
            outstanding -= redemption.amount;
        }
        // The level payment has to repay the whole principal by the last period, with nothing left
        // over.
        EXPECT_NEAR(redeemed, 100.0, 1e-12);
    }
}

TEST(MakeLeg, ScheduleDefaultsAndFirstCouponDate) {
    // 2025-01-15 to 2025-12-01 is not a whole number of quarters.
    const M odd = fixed_bullet().with_end_date(ymd(2025, 12, 1));
    auto bullet = odd.build();
    // Only the structure changes, so any difference in the dates comes from the default rule
    // chosen for it. The coupons also move: they start at index 2 in the bullet leg and at index 1
    // here.
    auto amortising = odd.with_payment_structure(PaymentStructure::EqualRedemptions).build();
    ASSERT_TRUE(bullet && amortising);
    // Forward for a bullet leg: the short period comes last.
    EXPECT_EQ(std::get<FixedRateCoupon<double>>(bullet->cashflows.back().variant()).accrual_start_date,
              ymd(2025, 10, 15));
    // Backward for the others: the short period comes first.
    EXPECT_EQ(std::get<FixedRateCoupon<double>>(amortising->cashflows[1].variant()).accrual_end_date,
              ymd(2025, 3, 1));
    // A given rule wins.
    auto backward_bullet = odd.with_date_generation_rule(DateGenerationRule::Backward).build();
    // Counting back from 2025-12-01 gives 09-01, 06-01 and 03-01, so the first coupon ends on
    // 2025-03-01 even for a bullet leg.
    EXPECT_EQ(std::get<FixedRateCoupon<double>>(backward_bullet->cashflows[2].variant()).accrual_end_date,
              ymd(2025, 3, 1));

    auto first = fixed_bullet().with_first_coupon_date(ymd(2025, 2, 15)).build();
    ASSERT_TRUE(first);
    // The start of the leg follows the end of the first coupon period, so it moves with the first
    // coupon date while accrual still begins on 2025-01-15.
    EXPECT_EQ(first->start_date, ymd(2025, 2, 15));
    EXPECT_EQ(std::get<FixedRateCoupon<double>>(first->cashflows[2].variant()).accrual_end_date, ymd(2025, 2, 15));

    // Calendar and conventions: 2025-03-15 is a Saturday on TARGET.
    auto adjusted = fixed_bullet()
                        .with_start_date(ymd(2024, 12, 15))
                        .with_end_date(ymd(2025, 3, 15))
                        .with_calendar(TARGET())
                        .with_business_day_convention(BusinessDayConvention::Following)
                        .build();
    ASSERT_TRUE(adjusted);
    // The start, Sunday 2024-12-15, rolls to Monday. The end stays on its Saturday because the
    // business day convention does not cover the last date, which has a convention of its own.
    EXPECT_EQ(std::get<Disbursement>(adjusted->cashflows[0].variant()).payment_date, ymd(2024, 12, 16));
    EXPECT_EQ(std::get<Redemption>(adjusted->cashflows[1].variant()).payment_date, ymd(2025, 3, 15));
    auto terminated = fixed_bullet()
                          .with_start_date(ymd(2024, 12, 15))
                          .with_end_date(ymd(2025, 3, 15))
                          .with_calendar(TARGET())
                          .with_termination_date_convention(BusinessDayConvention::Following)
                          .build();
    // With only the termination convention set, the end now rolls from Saturday to Monday
    // 2025-03-17.
    EXPECT_EQ(std::get<Redemption>(terminated->cashflows[1].variant()).payment_date, ymd(2025, 3, 17));
}

TEST(MakeLeg, EndOfMonthReachesCouponLegsOnly) {
    // The start is the last day of February, which is what lets the flag take effect: one month on
    // is 2025-03-31 instead of 2025-03-28.
    const M monthly = fixed_bullet()
                          .with_payment_frequency(Frequency::Monthly)
                          .with_start_date(ymd(2025, 2, 28))
                          .with_end_date(ymd(2025, 5, 31))
                          .with_end_of_month(true);
    auto bullet = monthly.build();
    ASSERT_TRUE(bullet);
    EXPECT_EQ(std::get<FixedRateCoupon<double>>(bullet->cashflows[2].variant()).accrual_end_date, ymd(2025, 3, 31));
    // The flag is incompatible with this rule; a zero leg never passes it on.
    const M third_wednesday = monthly.with_date_generation_rule(DateGenerationRule::ThirdWednesday);
    auto refused = third_wednesday.build();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().detail(), "endOfMonth convention incompatible with date generation rule");
    auto zero = third_wednesday.with_payment_structure(PaymentStructure::Zero).build();
    EXPECT_TRUE(zero) << zero.error().to_string();
}

TEST(MakeLeg, BuildLeavesTheBuilderReusable) {
    // Held const, so build() and the setters used below cannot change it; each setter works on a
    // copy, and every check starts from the same settings.
    const M maker = floating_bullet();
    auto a = maker.build();
    auto b = maker.build();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(describe(*a), describe(*b));
    EXPECT_TRUE(maker.is_resolved());
    // The end date is already set, so adding an end tenor leaves a slot with both and the maker
    // unresolved.
    EXPECT_FALSE(maker.with_end_tenor(Period(1, TimeUnit::Years)).is_resolved());
    // Tenors of principal flows count as well, even on a bullet leg, which ignores the
    // disbursement dates it is given.
    EXPECT_FALSE(maker.with_disbursement_tenors({{Period(1, TimeUnit::Days), 1.0}}).is_resolved());
}

TEST(Leg, CopiesSnapshotFixings) {
    auto leg = floating_bullet().build();
    ASSERT_TRUE(leg);
    const auto& source = std::get<FloatingRateCoupon<double>>(leg->cashflows[2].variant());
    // A fixing can be stored through a const reference, so a const leg does not guarantee that its
    // fixings stay unchanged.
    source.set_fixing(0.03);
    // The copy takes the fixing as it stands now, 0.03. From here the two legs are independent:
    // setting 0.05 on the copy leaves the source at 0.03.
    const Leg0 copy = *leg;
    const auto& copied = std::get<FloatingRateCoupon<double>>(copy.cashflows[2].variant());
    EXPECT_EQ(copied.fixing(), 0.03);
    copied.set_fixing(0.05);
    EXPECT_EQ(source.fixing(), 0.03);
    // The next coupon never had a fixing, and copying does not supply one.
    EXPECT_FALSE(std::get<FloatingRateCoupon<double>>(copy.cashflows[3].variant()).fixing());
}

// Keeps recording on for the whole test body, so the Dual inputs made there get the nodes these
// tests compare. TearDown also runs when a fatal assertion leaves the body early, so recording is
// stopped and the tape rewound before the next test either way.
class DualLeg : public ::testing::Test {
protected:
    void SetUp() override { start_recording_fwd(); }
    void TearDown() override {
        stop_recording_fwd();
        rewind_to_init_fwd();
    }
};

TEST_F(DualLeg, SpreadIsOneInputForTheCouponsAndAnotherForTheLeg) {
    MakeLeg<Dual> maker = MakeLeg<Dual>{}
                              .with_payment_structure(PaymentStructure::Bullet)
                              .with_payment_frequency(Frequency::Quarterly)
                              .with_side(Side::PayShort)
                              .with_currency(Currency::EUR)
                              .with_rate_type(RateType::Floating)
                              .with_spread(0.01)
                              .with_forward_index(MarketIndex::Kind::EURIBOR3m)
                              .with_notional(100.0)
                              .with_start_date(ymd(2025, 1, 15))
                              .with_end_date(ymd(2025, 10, 15));
    auto leg = maker.build();
    // A second build from the same maker shows whether the inputs belong to the maker or to each
    // leg.
    auto again = maker.build();
    ASSERT_TRUE(leg && again);
    const auto& c1 = std::get<FloatingRateCoupon<Dual>>(leg->cashflows[2].variant());
    const auto& c3 = std::get<FloatingRateCoupon<Dual>>(leg->cashflows[4].variant());
    ASSERT_TRUE(c1.spread.has_node());
    // The first and last coupons share one node, so the adjoint read from either covers all the
    // coupons of the leg.
    EXPECT_EQ(c1.spread.node(), c3.spread.node());
    ASSERT_TRUE(leg->spread && leg->spread->has_node());
    // The spread stored on the leg is a separate input. The sensitivity of the coupons must be
    // read from a coupon's spread, because this node takes no part in their amounts.
    EXPECT_NE(leg->spread->node(), c1.spread.node());
    // Each build makes a fresh input, so sensitivities of two legs from one maker do not mix.
    EXPECT_NE(std::get<FloatingRateCoupon<Dual>>(again->cashflows[2].variant()).spread.node(), c1.spread.node());

    // The sensitivity of the coupons to the spread is their summed accrual.
    Dual total(0.0);
    // Indices 2 to 4 are the three coupons. Each needs its fixing before amount() is read, and the
    // chosen 0.02 does not affect the result, since the amount is linear in the spread.
    for (std::size_t k = 2; k < 5; ++k) {
        const auto& coupon = std::get<FloatingRateCoupon<Dual>>(leg->cashflows[k].variant());
        coupon.set_fixing(Dual(0.02));
        total = Dual(total + *coupon.amount());
    }
    ASSERT_TRUE(total.backward_to_mark());
    // The three Actual360 periods have 90, 91 and 92 days, so the derivative is 273 / 360 * 100 =
    // 75.83.
    EXPECT_NEAR(c1.spread.adjoint().value().val.val, (90.0 + 91.0 + 92.0) / 360.0 * 100.0, 1e-12);
}

TEST_F(DualLeg, FixedCouponsCarryTheBuildersRateInput) {
    // Kept in a named variable so that its node can be compared with those in the leg. Unlike a
    // floating spread, which becomes a new input at each build, the rate is passed through, and
    // the caller reads the sensitivity from its own value.
    const Dual rate(0.04);
    auto leg = MakeLeg<Dual>{}
                   .with_payment_structure(PaymentStructure::EqualPayments)
                   .with_payment_frequency(Frequency::Quarterly)
                   .with_side(Side::LongReceive)
                   .with_currency(Currency::USD)
                   .with_rate_type(RateType::Fixed)
                   .with_rate(InterestRate<Dual>{rate, thirty_simple})
                   .with_notional(100.0)
                   .with_start_date(ymd(2025, 1, 15))
                   .with_end_date(ymd(2026, 1, 15))
                   .build();
    ASSERT_TRUE(leg);
    // Equal payments put the four coupons at 1 to 4, directly after the disbursement.
    for (std::size_t k = 1; k < 5; ++k)
        EXPECT_EQ(std::get<FixedRateCoupon<Dual>>(leg->cashflows[k].variant()).rate.rate.node(), rate.node());
    EXPECT_EQ(leg->rate->rate.node(), rate.node());
    // The amortisation is plain: the same as the plain leg's.
    auto plain = fixed_bullet().with_payment_structure(PaymentStructure::EqualPayments).with_end_date(ymd(2026, 1, 15)).build();
    // The redemptions at 5 to 8 must match to the last bit, so no tolerance is given.
    for (std::size_t k = 5; k < 9; ++k)
        EXPECT_EQ(std::get<Redemption>(leg->cashflows[k].variant()).amount,
                  std::get<Redemption>(plain->cashflows[k].variant()).amount);
}

}  // namespace
}  // namespace ravelind
