/*
 * Checks how payment structures, dates and amounts become notionals, principal flows and coupons.
 * The functions that add flows append to a list the caller owns, and the coupon builders also
 * return a Result, so the tests look at both the list and the error. A coupon period lies between
 * neighbouring dates: three dates need two notionals, and the second coupon accrues from the
 * second date to the third.
 */
#include "instruments/cashflows/leg_amortisation.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace ravelind {
namespace {

Date ymd(int y, unsigned m, unsigned d) { return Date::from_ymd(y, m, d); }

// Each entry is the notional outstanding in one period. Equal redemptions of 100 over 4 periods
// repay 25 at a time: 100, 75, 50, 25. Zero yields one entry even for a count of 5, and
// EqualPayments and Other yield none, so the result's size need not equal the count.
TEST(LegAmortisation, NotionalsByStructure) {
    struct Case {
        PaymentStructure structure;
        std::uint64_t count;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {PaymentStructure::Bullet, 3, {100, 100, 100}},
        {PaymentStructure::EqualRedemptions, 4, {100, 75, 50, 25}},
        {PaymentStructure::EqualRedemptions, 3, {90, 60, 30}},
        {PaymentStructure::Zero, 5, {100}},
        {PaymentStructure::EqualPayments, 4, {}},
        {PaymentStructure::Other, 4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << record::variant_name(c.structure) << " over " << c.count);
        // Starting from 90 gives exact steps of 30 over three periods, so the doubles can be
        // compared with ==. Bullet also has a count of 3, hence the test on the structure.
        const double notional = c.count == 3 && c.structure == PaymentStructure::EqualRedemptions ? 90.0 : 100.0;
        EXPECT_EQ(notionals_vector(c.count, c.structure, notional), c.expected);
    }
}

TEST(LegAmortisation, PrincipalFlowsPairDatesAndAmountsUpToTheShorterList) {
    std::vector<CashflowType<double>> flows;
    const Date dates[] = {ymd(2025, 1, 1), ymd(2025, 2, 1), ymd(2025, 3, 1)};
    const double amounts[] = {10.0, 20.0};
    add_cashflows_to_vec<double>(flows, dates, amounts, true);
    // Appends after the two flows already there. One date against two amounts gives one flow, so
    // the 20 is dropped, just as the third date was in the call above.
    add_cashflows_to_vec<double>(flows, std::span(dates, 1), amounts, false);
    ASSERT_EQ(flows.size(), 3u);
    EXPECT_EQ(std::get<Disbursement>(flows[0].variant()), (Disbursement{10.0, ymd(2025, 1, 1)}));
    EXPECT_EQ(std::get<Disbursement>(flows[1].variant()), (Disbursement{20.0, ymd(2025, 2, 1)}));
    EXPECT_EQ(std::get<Redemption>(flows[2].variant()), (Redemption{10.0, ymd(2025, 1, 1)}));
}

TEST(LegAmortisation, EqualPaymentRedemptionsNeedTwoDates) {
    const InterestRate<double> rate{0.04, {DayCounter::Thirty360, Compounding::Simple, Frequency::Quarterly}};
    const Date one[] = {ymd(2025, 1, 15)};
    EXPECT_TRUE(calculate_equal_payment_redemptions(std::span<const Date>(one), rate, 100.0).empty());
    // One period: the whole principal comes back.
    const Date two[] = {ymd(2025, 1, 15), ymd(2025, 4, 15)};
    // A 30/360 quarter at 4% accrues 1 on 100, so getting 100 and not 101 shows that the list
    // holds principal without interest.
    const auto single = calculate_equal_payment_redemptions(std::span<const Date>(two), rate, 100.0);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_NEAR(single[0], 100.0, 1e-12);
}

TEST(LegAmortisation, CouponOperationsShareTheirChecks) {
    const InterestRate<double> rate{0.04, {}};
    const Date dates[] = {ymd(2025, 1, 15), ymd(2025, 4, 15), ymd(2025, 7, 15)};
    const double two[] = {100.0, 50.0};
    const double three[] = {100.0, 50.0, 25.0};
    const Date one_date[] = {ymd(2025, 1, 15)};
    const MarketIndex index = MarketIndex::Kind::EURIBOR3m;
    using Flows = std::vector<CashflowType<double>>;
    struct Case {
        const char* name;
        std::function<Result<void>(Flows&)> run;
        const char* message;
    };
    // In the last case one date and no notionals agree in length, which leaves the date count as
    // the only reason to refuse.
    const Case cases[] = {
        {"fixed, lengths", [&](Flows& f) { return build_fixed_rate_coupons_from_notionals<double>(f, dates, three, rate); },
         "Dates and notionals must have the same length"},
        {"floating, lengths",
         [&](Flows& f) { return build_floating_rate_coupons_from_notionals<double>(f, dates, three, 0.0, index); },
         "Dates and notionals must have the same length"},
        {"option, one date before the strikes",
         [&](Flows& f) {
             // Both strikes are missing as well, so the expected message proves that the dates are
             // checked first.
             return build_embedded_option_coupons_from_notionals<double>(f, one_date, {}, 0.0, index, std::nullopt,
                                                                         std::nullopt);
         },
         "Dates must have at least two elements"},
        {"option, no strike",
         [&](Flows& f) {
             return build_embedded_option_coupons_from_notionals<double>(f, dates, two, 0.0, index, std::nullopt,
                                                                         std::nullopt);
         },
         "At least one of floorlet or caplet strike must be set for option-embedded coupons"},
        {"fixed, one date", [&](Flows& f) { return build_fixed_rate_coupons_from_notionals<double>(f, one_date, {}, rate); },
         "Dates must have at least two elements"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Flows flows;
        auto result = c.run(flows);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().tag(), ErrorKind::InvalidValue);
        EXPECT_EQ(result.error().detail(), c.message);
        // A refused call must leave the caller's list as it was, with no partial coupons.
        EXPECT_TRUE(flows.empty());
    }
    // A floor alone: the fixing floored at F, paid with the spread on top.
    Flows floored;
    ASSERT_TRUE(build_embedded_option_coupons_from_notionals<double>(floored, dates, two, 0.01, index, 0.0, std::nullopt));
    ASSERT_EQ(floored.size(), 2u);
    auto coupon = std::get<OptionEmbeddedCoupon<double>>(floored[1].variant());
    EXPECT_EQ(coupon.notional, 50.0);
    EXPECT_EQ(coupon.accrual_start_date, ymd(2025, 4, 15));
    EXPECT_EQ(coupon.payment_date, ymd(2025, 7, 15));
    coupon.fixing = -0.02;
    // The -2% fixing is floored at 0 before the 1% spread is added. From 15 April to 15 July is 91
    // days, so the amount is 0.01 * 91 / 360 * 50, about 0.1264.
    EXPECT_NEAR(*coupon.amount(), (0.0 + 0.01) * 91.0 / 360.0 * 50.0, 1e-12);
}

}  // namespace
}  // namespace ravelind
