/*
 * Checks the holders that let several copies share one differentiable curve, and the plain
 * log-linear discount curve that can be taken from a holder. Curves are built from constants on
 * the heap and moved into a holder, then read or changed through borrows that are checked at run
 * time. The plain copy is made from the curve's dated nodes, so a curve without nodes, or one
 * whose first factor is not 1, is refused. Recording runs during each test of the fixture, so
 * pillars can gain nodes when they are put on the tape.
 */
#include "curves/curve_element.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "curves/composite_term_structure.hpp"
#include "curves/zero_rate_term_structure.hpp"

namespace ravelind {
namespace {

Date d(std::int32_t y, std::uint32_t m, std::uint32_t day) { return Date::from_ymd(y, m, day); }

// Constants without tape nodes, so that a later has_node check shows the effect of
// put_pillars_on_tape and not of construction.
std::vector<Dual> unlinked(const std::vector<double>& xs) {
    std::vector<Dual> out;
    for (double x : xs) out.push_back(detail::unlinked<Dual>(x));
    return out;
}

// Already in date order, so the plain copy's dates can be compared with this list directly.
const std::vector<Date> pillar_dates{d(2025, 1, 1), d(2026, 1, 1), d(2027, 1, 1)};

// Extrapolation is off here, which lets a test see that the plain copy turns it on by itself.
std::unique_ptr<ADCurveElement> discount_element(Interpolator rule = Interpolator::Linear) {
    auto c = *DiscountTermStructure<Dual>::make(pillar_dates, unlinked({1.0, 0.97, 0.93}), DayCounter::Actual365, rule,
                                                false);
    return std::make_unique<DiscountTermStructure<Dual>>(std::move(c));
}

// The reference date is fixed at 2025-01-01 whatever the pillars are, so a caller can place the
// first pillar on it or after it. The curve is built in plain numbers and then converted, which
// leaves its rates without links.
std::unique_ptr<ADCurveElement> zero_element(std::vector<Date> dates, std::vector<double> rates, Compounding comp) {
    const auto plain = *ZeroRateTermStructure<double>::make(d(2025, 1, 1), std::move(dates), std::move(rates),
                                                            {DayCounter::Actual365, comp, Frequency::Annual},
                                                            Interpolator::Linear, true);
    return std::make_unique<ZeroRateTermStructure<Dual>>(plain.to_dual());
}

class CurveElements : public ::testing::Test {
protected:
    void SetUp() override { start_recording_fwd(); }
    void TearDown() override {
        // Recording stops before the tape is rewound, so that nodes from one test do not carry
        // over into the next.
        stop_recording_fwd();
        rewind_to_init_fwd();
    }
};

TEST_F(CurveElements, CopiesOfAHolderShareOneCurve) {
    const DiscountCurveElement first(MarketIndex::Kind::SOFR, discount_element());
    const DiscountCurveElement second = first;
    EXPECT_EQ(second.market_index(), MarketIndex(MarketIndex::Kind::SOFR));
    EXPECT_FALSE(second.curve()->nodes()->at(1).second.has_node());
    // The holder is const, yet it hands out a writable borrow of the shared curve. That borrow is
    // a temporary which ends with this statement, otherwise the read through the second copy on
    // the next line would conflict with it.
    first.curve_mut()->put_pillars_on_tape();
    EXPECT_TRUE(second.curve()->nodes()->at(1).second.has_node());
    // One writer or many readers, across copies.
    const Borrow<ADCurveElement> reading = second.curve();
    // Two readers may be alive together even when they come from different copies. Both are named
    // variables so that they still exist when the write borrow is tried, and that is what makes it
    // throw.
    const Borrow<ADCurveElement> another = first.curve();
    EXPECT_THROW(first.curve_mut(), InternalFault);
}

TEST_F(CurveElements, PlainCopyOfADiscountCurveIsLogLinearUnderTheGivenDayCounter) {
    const DiscountCurveElement holder(MarketIndex::Kind::SOFR, discount_element(Interpolator::Linear));
    holder.curve_mut()->put_pillars_on_tape();
    // The source is linear, uses Actual365 and does not extrapolate. All three settings differ in
    // the result, while the dates and factors are carried over with their plain values even though
    // the pillars are on the tape.
    const auto plain = holder.to_f64_term_structure(DayCounter::Actual360);
    ASSERT_TRUE(plain) << plain.error().to_string();
    EXPECT_EQ(plain->dates(), pillar_dates);
    EXPECT_EQ(plain->discount_factors(), (std::vector<double>{1.0, 0.97, 0.93}));
    EXPECT_EQ(plain->day_counter(), DayCounter::Actual360);
    EXPECT_EQ(plain->interpolator(), Interpolator::LogLinear);
    EXPECT_TRUE(plain->enable_extrapolation());
    EXPECT_EQ(*plain->discount_factor(d(2026, 1, 1)), 0.97);
    // From 2026-01-01 to 2026-07-01 is 181 of the segment's 365 days. The weight is the same under
    // Actual360, because the day basis divides out of both lengths.
    const double w = 181.0 / 365.0;
    EXPECT_NEAR(*plain->discount_factor(d(2026, 7, 1)), 0.97 * std::pow(0.93 / 0.97, w), 1e-15);
    // This date is 365 days past the last pillar, one more length of the last segment, so the
    // factor falls by the same ratio again: 0.93 times 0.93 / 0.97, about 0.8916.
    EXPECT_NEAR(*plain->discount_factor(d(2028, 1, 1)), 0.93 * (0.93 / 0.97), 1e-15);
}

// A zero curve's first node may lie after its reference date: the copy then
// starts from 1 at the reference date, the nodes themselves unchanged.
TEST_F(CurveElements, PlainCopyOfAZeroCurveStartsFromItsReferenceDate) {
    const DiscountCurveElement holder(MarketIndex::Kind::EURIBOR6m,
                                      zero_element({d(2025, 2, 1), d(2026, 1, 1)}, {0.02, 0.03}, Compounding::Continuous));
    // The curve's own node list starts at its first pillar, a month after the reference date, so
    // the extra starting point must come from the conversion.
    EXPECT_EQ(holder.curve()->nodes()->front().first, d(2025, 2, 1));
    const auto plain = holder.to_f64_term_structure(DayCounter::Actual365);
    ASSERT_TRUE(plain) << plain.error().to_string();
    EXPECT_EQ(plain->dates(), (std::vector<Date>{d(2025, 1, 1), d(2025, 2, 1), d(2026, 1, 1)}));
    EXPECT_EQ(plain->reference_date(), d(2025, 1, 1));
    EXPECT_EQ(*plain->discount_factor(d(2025, 1, 1)), 1.0);
    // The comparison is exact, as a lookup on a node date should give back the stored factor
    // without rounding from the interpolation.
    EXPECT_EQ(*plain->discount_factor(d(2026, 1, 1)), holder.curve()->discount_factor(d(2026, 1, 1))->value());
    // With a first pillar on the reference date nothing is added.
    const DiscountCurveElement on_reference(
        MarketIndex::Kind::EURIBOR6m, zero_element({d(2025, 1, 1), d(2026, 1, 1)}, {0.02, 0.03}, Compounding::Continuous));
    // Two pillars in and two dates out: a second entry on the reference date would give three.
    EXPECT_EQ(on_reference.to_f64_term_structure(DayCounter::Actual365)->dates().size(), 2u);
}

TEST_F(CurveElements, PlainCopyFailures) {
    using Composite = CompositeTermStructure<Dual, std::unique_ptr<ADCurveElement>>;
    // A composite reports no node list of its own, even though both of its components have one.
    const DiscountCurveElement composite(
        MarketIndex::Kind::SOFR,
        std::make_unique<Composite>(Composite::from_curves(discount_element(), discount_element())));
    EXPECT_EQ(composite.to_f64_term_structure(DayCounter::Actual365).error(),
              RVError::invalid_value("Curve has no nodes"));
    // A pillar whose discount factor fails leaves the zero curve without nodes.
    const DiscountCurveElement failing(MarketIndex::Kind::SOFR,
                                       zero_element({d(2027, 1, 1)}, {-0.6}, Compounding::Simple));
    // Two years at a simple rate of -0.6 give a growth factor of 1 - 0.6 * 2 = -0.2, which has no
    // valid discount factor. The failure shows up as missing nodes, so the message is the same as
    // for the composite.
    EXPECT_EQ(failing.to_f64_term_structure(DayCounter::Actual365).error(),
              RVError::invalid_value("Curve has no nodes"));
    // Nodes that do not start at 1.
    struct Offset final : detail::CurveInterface<Dual, Offset> {
        // Equal to the date of the single node below, so no starting 1 is put in front of it and
        // 0.99 stays the first factor.
        Date reference_date() const override { return d(2025, 1, 1); }
        DayCounter day_counter() const override { return DayCounter::Actual365; }
        Result<Dual> discount_factor(const Date&) const override { return Dual(); }
        Result<Dual> discount_factor_from_time(double) const override { return Dual(); }
        Result<Dual> forward_rate(const Date&, const Date&, Compounding, Frequency) const override { return Dual(); }
        Result<Dual> forward_rate_from_time(double, double) const override { return Dual(); }
        std::optional<CurveNodes<Dual>> nodes() const override {
            // Far enough from 1 to fail the check on the first factor, which is the one thing this
            // curve is built to trigger.
            return CurveNodes<Dual>{{d(2025, 1, 1), detail::unlinked<Dual>(0.99)}};
        }
        PillarList<Dual> curve_pillars() const { return {}; }
        std::vector<std::string> curve_pillar_labels() const { return {}; }
        void curve_put_pillars_on_tape() {}
        Result<std::unique_ptr<ADCurveElement>> curve_clone() const { return std::make_unique<Offset>(); }
    };
    // The holder takes any curve element, so a curve defined inside the test can be converted like
    // the library's own.
    const DiscountCurveElement offset(MarketIndex::Kind::SOFR, std::make_unique<Offset>());
    EXPECT_EQ(offset.to_f64_term_structure(DayCounter::Actual365).error(),
              RVError::invalid_value("First discount factor needs to be 1.0"));
}

TEST_F(CurveElements, SensitivityMatricesOfEachKind) {
    // The pillar values are attached before the matrix, giving two columns. Its two rows stand for
    // the factors 0.97 and 0.93, as the reference factor has no row.
    auto solved = std::move(*DiscountTermStructure<Dual>::make(pillar_dates, unlinked({1.0, 0.97, 0.93}),
                                                               DayCounter::Actual365, Interpolator::Linear, false))
                      .with_pillar_values(unlinked({0.03, 0.035}));
    ASSERT_TRUE(solved);
    const SensitivityMatrix matrix{{-0.9, 0.0}, {-0.1, -1.8}};
    const CreditCurveElement bootstrapped(MarketIndex::credit("ACME"),
                                          std::make_unique<DiscountTermStructure<Dual>>(
                                              std::move(*solved).with_ift_sensitivities(matrix)),
                                          0.4);
    EXPECT_EQ(bootstrapped.recovery(), 0.4);
    // The pointer is checked with an assertion that ends the test, because the next line reads
    // through it.
    ASSERT_NE(bootstrapped.curve()->ift_sensitivities(), nullptr);
    EXPECT_EQ(*bootstrapped.curve()->ift_sensitivities(), matrix);
    const DividendCurveElement zero(MarketIndex::equity("ACME"),
                                    zero_element({d(2026, 1, 1)}, {0.01}, Compounding::Continuous));
    // A curve that was given no matrix answers with a null pointer, so callers have to test for
    // null before reading. The composite and the plain discount curve below do the same.
    EXPECT_EQ(zero.curve()->ift_sensitivities(), nullptr);
    using Composite = CompositeTermStructure<Dual, std::unique_ptr<ADCurveElement>>;
    const Composite composite = Composite::from_curves(discount_element(), discount_element());
    EXPECT_EQ(composite.ift_sensitivities(), nullptr);
    EXPECT_EQ(discount_element()->ift_sensitivities(), nullptr);
}

}  // namespace
}  // namespace ravelind
