// The loan builder: level instalments of French and balloon loans against
// the annuity property (coupon plus redemption equal in every period), the
// quarterly case pinned, the balloon residual, interest-only structures,
// positional coupons, reset schedules and shared observations, payment-date
// adjustment, and the order of its checks.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ad/tape.hpp"
#include "loan_support.hpp"

namespace ravelind {
namespace {

using namespace loan_test;

// Builds loans from small fixtures and checks the balances, coupons, dates, rate resets and error
// messages that come out. A maker is varied through with_ calls, which return a changed maker, so
// one const maker can seed many cases. Calling build() then gives either a loan or an error, and
// the tests assert which one before reading further. Balances and dates are read through
// periods(), one record per payment period, while resets come from coupon_observations(), indexed
// by the same periods. The level-instalment check is shared by the French and balloon cases, and
// the function that computes contractual balances is also called directly, without a maker.
struct LevelCase {
    const char* name;
    MakeLoan maker;
    // Fraction of the notional still owed after the last level instalment. It is paid on top of
    // that instalment: 0.25 on a notional of 100 adds 25 to the final payment.
    double residual = 0.0;
};

// Coupon plus redemption is one instalment A in every period, the last
// repaying what is outstanding plus the residual; the balance never rises.
void expect_level_instalments(const LevelCase& c) {
    SCOPED_TRACE(c.name);
    const auto built = c.maker.build();
    // A fatal assertion leaves this helper but not the test that called it, so the remaining cases
    // in the table still run.
    ASSERT_TRUE(built) << built.error().to_string();
    const auto p = periods(*built);
    // With one or two periods the comparison would show little, and the first period is read just
    // below without a further check.
    ASSERT_GT(p.size(), 2u);
    const double n = 100.0;
    // The reference instalment is taken from the first period instead of being computed, so this
    // check proves levelness but not the amount. The amount is pinned by the quarterly test below.
    const double a = p[0].coupon + p[0].redemption;
    EXPECT_DOUBLE_EQ(p[0].notional, n);
    for (std::size_t i = 0; i < p.size(); ++i) {
        SCOPED_TRACE(i);
        const double instalment = p[i].coupon + p[i].redemption;
        // The last period has no following balance to compare with and carries the residual, so it
        // gets its own branch.
        if (i + 1 < p.size()) {
            EXPECT_NEAR(instalment, a, 1e-9 * n);
            // The balance must roll forward exactly by the redemption. The tolerance is tighter
            // than the instalment's, 1e-10 against 1e-7 on a notional of 100, because this is one
            // subtraction and not a sum of computed terms.
            EXPECT_NEAR(p[i + 1].notional, p[i].notional - p[i].redemption, 1e-12 * n);
        } else {
            // For the 0.25 balloon the last payment is the level instalment plus 25; for French
            // loans the residual is zero and the last payment is like the others.
            EXPECT_NEAR(instalment, a + c.residual * n, 1e-9 * n);
            // Redeeming the whole opening balance of the last period is what closes the loan at
            // zero, residual included.
            EXPECT_DOUBLE_EQ(p[i].redemption, p[i].notional);
        }
    }
}

TEST(LoanBuilder, FrenchAndBalloonLoansPayLevelInstalments) {
    // Monthly Actual360 periods have different lengths, so their interest differs and the
    // redemption has to absorb it to keep the sum level. The calendar case checks that moving
    // payment dates leaves the instalment level, and a zero balloon must meet the same rule as a
    // French loan.
    const LevelCase cases[] = {
        {"French 4% simple Thirty360 quarterly",
         loan({fixed(0.04, DayCounter::Thirty360, Compounding::Simple, Frequency::Quarterly)})
             .with_payment_frequency(Frequency::Quarterly)},
        {"French monthly Actual360 5% over two years", loan({fixed(0.05)}, E, d(2027, 1, 15))},
        {"French with payments moved by a calendar",
         loan({fixed(0.05)}, E, d(2027, 1, 15))
             .with_calendar(UnitedStates(UnitedStatesMarket::Settlement))
             .with_business_day_convention(BusinessDayConvention::Following)},
        {"balloon 0.25", loan({fixed(0.05)}, E, d(2027, 1, 15)).with_repayment(LoanRepaymentStructure::balloon(0.25)),
         0.25},
        {"balloon 0 is French", loan({fixed(0.05)}, E, d(2027, 1, 15)).with_repayment(LoanRepaymentStructure::balloon(0.0))},
    };
    for (const auto& c : cases) expect_level_instalments(c);
}

TEST(LoanBuilder, TheQuarterlyFrenchScheduleIsTheAnnuityOfOnePercentPeriods) {
    // A Thirty360 quarter is 90/360 of a year, so 4% simple interest gives exactly 1% per period
    // and the balances can be worked out by hand.
    const auto built = loan({fixed(0.04, DayCounter::Thirty360, Compounding::Simple, Frequency::Quarterly)})
                           .with_payment_frequency(Frequency::Quarterly)
                           .build();
    ASSERT_TRUE(built) << built.error().to_string();
    // A = 100 / Σ 1.01^-k; B_{k+1} = 1.01 B_k - A.
    double annuity = 0.0;
    // The discount factors of the four periods sum to about 3.90197, which makes the instalment
    // about 25.62811.
    for (int k = 1; k <= 4; ++k) annuity += std::pow(1.01, -k);
    const double a = 100.0 / annuity;
    // Opening balances by the recursion above: 1.01 * 100 - 25.62811 = 75.37189, then 50.49750,
    // then 25.37437. One more step gives zero, so the fourth instalment repays the loan.
    const double expected[] = {100.0, 75.37189060883395, 50.49750012375624, 25.374365733827755};
    const auto p = periods(*built);
    ASSERT_EQ(p.size(), 4u);
    // The balance is also rolled forward here, so the built schedule is held against both the
    // literals and the recursion. A slip in one of them shows as a disagreement.
    double balance = 100.0;
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(p[i].notional, expected[i], 1e-12);
        EXPECT_NEAR(p[i].notional, balance, 1e-12);
        // The coupon is one percent of the opening balance of its own period, so it falls from
        // 1.00 to about 0.25 while the redemption grows.
        EXPECT_NEAR(p[i].coupon, 0.01 * balance, 1e-12);
        balance = 1.01 * balance - a;
    }
    // The rate reported is the annual quote of the first coupon, not the 1% earned in a quarter.
    EXPECT_DOUBLE_EQ(*built->initial_amortization_rate(), 0.04);
}

TEST(LoanBuilder, BulletAndFullBalloonLoansPayInterestOnly) {
    // Monthly Actual360 periods of unequal length from 2025-01-01: a full
    // balloon's annuity recursion would rise above the notional.
    const MakeLoan unequal = loan({fixed(0.05)}, d(2025, 1, 1), d(2026, 1, 1));
    // Both structures must give the same flat schedule, so a full balloon is held to the bullet
    // result on equal terms.
    for (const auto& structure : {LoanRepaymentStructure::bullet(), LoanRepaymentStructure::balloon(1.0)}) {
        // A January of 31 days earns about 0.431 at 5%, above the average month's 0.422. A level
        // instalment near that average would not cover the interest, and the balance would grow.
        for (const MakeLoan& maker : {unequal, loan({fixed(0.05)})}) {
            const auto built = maker.with_repayment(structure).build();
            ASSERT_TRUE(built) << built.error().to_string();
            const auto p = periods(*built);
            ASSERT_EQ(p.size(), 12u);
            for (std::size_t i = 0; i < p.size(); ++i) {
                // Exact equality is meant: an interest-only balance must stay at the notional and
                // not pick up rounding from an annuity calculation.
                EXPECT_EQ(p[i].notional, 100.0);
                EXPECT_EQ(p[i].redemption, i + 1 < p.size() ? 0.0 : 100.0);
            }
        }
    }
}

// Calls the balance calculation directly with period rates, so refusals can be provoked that
// depend on the rates alone, without finding loan dates that produce them.
TEST(LoanBuilder, ContractualBalancesRefuseWhatCannotAmortise) {
    // A plain array, so that the cases below can fill their vectors from a pointer range of three
    // equal rates.
    const double rates[] = {0.01, 0.01, 0.01};
    const double nan = std::nan("");
    // A rate of -100% makes the growth factor 1 + r zero, so no discount factor exists for that
    // period. The zero notional is paired with a bullet to show that the principal is checked even
    // where no annuity is needed.
    const struct {
        const char* name;
        std::vector<double> rates;
        double notional;
        LoanRepaymentStructure structure;
        const char* message;
    } cases[] = {
        {"balloon above 1", {rates, rates + 3}, 100.0, LoanRepaymentStructure::balloon(1.5),
         "Loan balloon fraction must be in [0, 1]"},
        {"balloon NaN", {rates, rates + 3}, 100.0, LoanRepaymentStructure::balloon(nan),
         "Loan balloon fraction must be in [0, 1]"},
        {"no periods", {}, 100.0, LoanRepaymentStructure::french(), "Invalid loan amortization rate or schedule"},
        {"a rate of -100%", {0.01, -1.0}, 100.0, LoanRepaymentStructure::french(),
         "Invalid loan amortization rate or schedule"},
        {"zero notional", {rates, rates + 3}, 0.0, LoanRepaymentStructure::bullet(),
         "Invalid loan amortization rate or schedule"},
        {"rising balance", {0.02, 0.0, 0.0}, 100.0, LoanRepaymentStructure::balloon(0.999),
         "Loan amortization must retain positive, nonincreasing principal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In the rising-balance case the level instalment is (102 - 99.9) / 3 = 0.7. The first
        // period owes interest of 2, so the next balance would be 102 - 0.7 = 101.3, above the
        // opening 100, and the schedule is refused.
        const auto r = calculate_contractual_opening_balances(c.rates, c.notional, c.structure);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().to_string(), std::string("Invalid value error: ") + c.message);
    }
    // A full balloon is interest only even where a residual just below 1 fails.
    EXPECT_EQ(calculate_contractual_opening_balances(std::vector{0.02, 0.0, 0.0}, 100.0,
                                                     LoanRepaymentStructure::balloon(1.0))
                  .value(),
              (std::vector{100.0, 100.0, 100.0}));
}

TEST(LoanBuilder, CouponDefinitionsArePositionalAndTheLastRepeats) {
    // Three definitions serve twelve monthly periods: the first two apply to one period each and
    // the third to the remaining ten.
    const auto built = loan({fixed(0.03), fixed(0.04), fixed(0.05)}).with_repayment(LoanRepaymentStructure::bullet()).build();
    ASSERT_TRUE(built) << built.error().to_string();
    std::vector<double> rates;
    // The leg also holds flows that are not coupons, such as the disbursement, and get_if passes
    // over them. The coupons keep the order of the leg, so positions in the vector are period
    // numbers.
    for (const auto& flow : built->leg().cashflows)
        if (const auto* c = std::get_if<FixedRateCoupon<Dual>>(&flow.variant())) rates.push_back(c->rate.rate.value());
    // Guards the indexing below and shows that each payment period has exactly one coupon.
    ASSERT_EQ(rates.size(), 12u);
    EXPECT_EQ(rates[0], 0.03);
    EXPECT_EQ(rates[1], 0.04);
    for (std::size_t i = 2; i < rates.size(); ++i) EXPECT_EQ(rates[i], 0.05);
    EXPECT_FALSE(built->leg().market_index.has_value()) << "a fixed leg has no forward index";

    // The first coupon floats and has no fixing, so the amortisation rate must be supplied or the
    // build would stop as unresolved before the leg's index could be examined.
    const auto mixed = loan({floating(Kind::TermSOFR1m, 0.01), floating(Kind::TermSOFR3m, 0.01)})
                           .with_initial_amortization_rate(0.05)
                           .build();
    ASSERT_TRUE(mixed) << mixed.error().to_string();
    EXPECT_FALSE(mixed->leg().market_index.has_value()) << "two forward indices give none";
    const auto one = loan({floating(Kind::TermSOFR1m, 0.01)}).with_initial_amortization_rate(0.05).build();
    ASSERT_TRUE(one) << one.error().to_string();
    // With a single forward index in the leg, that index is reported. The comparison is made on
    // the optional itself, so an absent index fails the test without being dereferenced.
    EXPECT_EQ(one->leg().market_index, MarketIndex(Kind::TermSOFR1m));
}

// Covers how resets are laid over the payment periods: grouping, fixing lag, alignment and restart
// after a fixed period. An amortisation rate is supplied throughout, because these French loans
// have no first fixing.
TEST(LoanBuilder, ResetsOfALowerFrequencyAreSharedByTheirPaymentPeriods) {
    const auto built = loan({floating(Kind::TermSOFR3m, 0.01)}).with_initial_amortization_rate(0.05).build();
    ASSERT_TRUE(built) << built.error().to_string();
    const auto& observations = built->coupon_observations();
    ASSERT_EQ(observations.size(), 12u);
    for (std::size_t i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(observations[i]);
        // The index i - i % 3 is the first period of the group: for periods 3, 4 and 5 it is 3.
        EXPECT_EQ(observations[i], observations[i - i % 3]) << "three monthly periods per quarterly reset";
    }
    // Neighbours on either side of a reset must differ; without this, one observation used for the
    // whole loan would pass the loop.
    EXPECT_NE(observations[2], observations[3]);
    // Reset on 2025-04-15, no lag, three months on the null calendar.
    EXPECT_EQ(*observations[3], (ForwardRateRequest{Kind::TermSOFR3m, d(2025, 4, 15), d(2025, 4, 15), d(2025, 7, 15)}));

    // A fixing lag and a calendar move the fixing date back by business days.
    const auto lagged = loan({floating(Kind::TermSOFR3m, 0.01)})
                            .with_initial_amortization_rate(0.05)
                            .with_fixing_lag(2)
                            .with_calendar(UnitedStates(UnitedStatesMarket::Settlement))
                            .build();
    ASSERT_TRUE(lagged) << lagged.error().to_string();
    // 2025-04-15 is a Tuesday: two business days earlier is Friday the 11th.
    EXPECT_EQ(lagged->coupon_observations()[3]->fixing_date, d(2025, 4, 11));

    // Monthly resets inside quarterly payment periods: the reset of 15 February would fall within
    // the period from 15 January to 15 April, which has room for one observation.
    const auto misaligned = loan({floating(Kind::TermSOFR3m, 0.01)})
                                .with_initial_amortization_rate(0.05)
                                .with_payment_frequency(Frequency::Quarterly)
                                .with_fixing_frequency(Frequency::Monthly)
                                .build();
    ASSERT_FALSE(misaligned);
    EXPECT_EQ(misaligned.error().to_string(), "Invalid value error: Loan resets must align with payment accrual boundaries");

    // A fixed period between two floating runs starts a new reset schedule.
    const auto broken = loan({floating(Kind::TermSOFR3m, 0.0), fixed(0.05), floating(Kind::TermSOFR3m, 0.0)})
                            .with_initial_amortization_rate(0.05)
                            .build();
    ASSERT_TRUE(broken) << broken.error().to_string();
    // The fixed period has no observation but keeps its place in the list, so the list can still
    // be indexed by period.
    EXPECT_FALSE(broken->coupon_observations()[1]);
    // The second run counts its quarters from its own first period. Periods 2 to 4 share the reset
    // of 15 March and period 5 opens the next on 15 June. A schedule carried on from January would
    // have reset on 15 April instead.
    EXPECT_EQ(broken->coupon_observations()[2]->fixing_date, d(2025, 3, 15));
    EXPECT_EQ(broken->coupon_observations()[4]->fixing_date, d(2025, 3, 15));
    EXPECT_EQ(broken->coupon_observations()[5]->fixing_date, d(2025, 6, 15));
}

TEST(LoanBuilder, AFloatingFrenchLoanNeedsItsFirstRateButABulletLoanDoesNot) {
    const MakeLoan french = loan({floating(Kind::TermSOFR3m, 0.01)});
    // The dates are absolute, so what is pending here is the first rate alone: being resolved
    // covers more than tenors.
    EXPECT_FALSE(french.is_resolved());
    const auto unresolved = french.build();
    ASSERT_FALSE(unresolved);
    EXPECT_EQ(unresolved.error().tag(), ErrorKind::UnresolvedProduct);

    // Changing the repayment alone makes the same loan buildable, because a bullet balance does
    // not depend on a rate.
    const MakeLoan bullet = french.with_repayment(LoanRepaymentStructure::bullet());
    EXPECT_TRUE(bullet.is_resolved());
    const auto built = bullet.build();
    ASSERT_TRUE(built) << built.error().to_string();
    // No rate was used to amortise, and the loan reports zero here, not an absent value.
    EXPECT_EQ(*built->initial_amortization_rate(), 0.0);

    // A first fixing gives the rate: fixing plus spread.
    const auto fixed_first = loan({floating(Kind::TermSOFR3m, 0.01, 0.04)}).build();
    ASSERT_TRUE(fixed_first) << fixed_first.error().to_string();
    // The fixing of 0.04 and the spread of 0.01 add up to 0.05.
    EXPECT_DOUBLE_EQ(*fixed_first->initial_amortization_rate(), 0.05);
    // An option-embedded first coupon gives its payoff at the fixing plus its spread.
    CashflowType<Dual> capped = CashflowType<Dual>::floating(Kind::TermSOFR3m, std::nullopt, 0.045, Dual(0.01));
    // The fixing is written into the coupon held by the variant. If floating() had made another
    // kind of coupon, std::get would throw and the test would fail here.
    std::get<OptionEmbeddedCoupon<Dual>>(capped.variant()).fixing = Dual(0.06);
    const auto option_first = loan({capped}).build();
    ASSERT_TRUE(option_first) << option_first.error().to_string();
    // Without the cap the coupon would be 0.06 + 0.01 = 0.07. The result is 0.045, so the cap
    // limits the rate with its spread included.
    EXPECT_DOUBLE_EQ(*option_first->initial_amortization_rate(), 0.045);
}

TEST(LoanBuilder, PaymentDatesMoveWithTheCalendarAndAccrualDatesDoNot) {
    // 2025-03-15 is a Saturday, 2026-01-15 a Thursday.
    const auto built = loan({fixed(0.05)})
                           .with_calendar(UnitedStates(UnitedStatesMarket::Settlement))
                           .with_business_day_convention(BusinessDayConvention::Following)
                           .with_maturity_date(d(2026, 2, 15))
                           .build();
    ASSERT_TRUE(built) << built.error().to_string();
    const auto p = periods(*built);
    // The second period accrues to the Saturday although its payment moves to Monday the 17th. The
    // third starts on that same Saturday, so no day is accrued twice or dropped.
    EXPECT_EQ(p[1].accrual_end, d(2025, 3, 15));
    EXPECT_EQ(p[1].payment, d(2025, 3, 17));
    EXPECT_EQ(p[2].accrual_start, d(2025, 3, 15));
    // 2026-02-15 is a Sunday and the next day a holiday.
    EXPECT_EQ(built->leg().end_date, d(2026, 2, 17));
    EXPECT_EQ(built->leg().start_date, E);
    // The loan is paid out as the first flow of the leg, for the full notional on the start date.
    EXPECT_EQ(std::get<Disbursement>(built->leg().cashflows.front().variant()), (Disbursement{100.0, E}));
}

TEST(LoanBuilder, PaymentFrequenciesGiveTheirPeriods) {
    const struct {
        Frequency frequency;
        // End of the first accrual period, which is the second date of the schedule.
        Date second;
    } cases[] = {
        {Frequency::Biweekly, d(2025, 1, 29)},       {Frequency::EveryFourthMonth, d(2025, 5, 15)},
        {Frequency::Weekly, d(2025, 1, 22)},         {Frequency::EveryFourthWeek, d(2025, 2, 12)},
        {Frequency::Daily, d(2025, 1, 16)},          {Frequency::Annual, d(2026, 1, 15)},
        {Frequency::Semiannual, d(2025, 7, 15)},     {Frequency::Bimonthly, d(2025, 3, 15)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(debug_name(c.frequency));
        // The two-year term leaves room for two annual periods, and the bullet keeps amortisation
        // out of a test about dates. Every fourth week ends on 12 February, three days before a
        // calendar month would.
        const auto built = loan({fixed(0.05)}, E, d(2027, 1, 15))
                               .with_payment_frequency(c.frequency)
                               .with_repayment(LoanRepaymentStructure::bullet())
                               .build();
        ASSERT_TRUE(built) << built.error().to_string();
        EXPECT_EQ(periods(*built).front().accrual_end, c.second);
    }
    // The recovery used when none is set.
    EXPECT_EQ(loan({fixed(0.05)}).build()->recovery(), 0.4);
}

// Each rule broken alone on an otherwise buildable loan, the messages in
// their kinds; the earlier rule wins where two are broken.
TEST(LoanBuilder, ChecksRunInOrderWithTheirMessages) {
    const MakeLoan good = loan({fixed(0.05)});
    // Its first rate is missing, so it is unresolved by itself. Cases add a second fault to it to
    // show which of the two is reported.
    const MakeLoan floating_french = loan({floating(Kind::TermSOFR3m, 0.0)});
    const std::string tenors =
        "Unresolved product: MakeLoan has unresolved date tenors. Supply absolute start, maturity, and prepayment "
        "dates or call maker.build_using(&context)";
    const std::string observation =
        "Unresolved product: MakeLoan needs an initial floating coupon observation for amortization. Set "
        "with_initial_amortization_rate(...), set the first coupon fixing, or call maker.build_using(&context)";
    // Settings are cleared on the member itself, since the with_ calls used here supply a value.
    MakeLoan unnamed = good;
    unnamed.identifier.reset();
    // Both dates are cleared and the start date is the one named, which fixes the order between
    // them.
    MakeLoan undated = good;
    undated.start_date.reset();
    undated.maturity_date.reset();
    MakeLoan no_notional = good;
    no_notional.notional.reset();
    no_notional.currency.reset();
    MakeLoan no_currency = good;
    no_currency.currency.reset();
    // The supplied rate takes the observation check out of the way. What remains is an empty date
    // and a missing identifier, and the empty date must be reported.
    MakeLoan empty_unnamed = floating_french.with_initial_amortization_rate(0.05).with_start_date(Date::empty());
    empty_unnamed.identifier.reset();
    // Read downwards, the table follows the order of the checks: tenors, first observation, empty
    // dates, required settings, then the values. A start equal to maturity is refused, an
    // identifier of blanks counts as none, and one year at semiannual frequency has 2 periods for
    // 3 coupons. A recovery of 1 + 1e-12 is refused, so the upper bound has no tolerance.
    const struct {
        const char* name;
        MakeLoan maker;
        std::string message;
    } cases[] = {
        {"start tenor", good.with_start_tenor(Period(2, TimeUnit::Days)), tenors},
        {"maturity tenor before the observation", floating_french.with_maturity_tenor(Period(1, TimeUnit::Years)), tenors},
        {"prepayment tenors", good.with_prepayment_tenors({{Period(1, TimeUnit::Years), 0.02}}), tenors},
        {"observation before empty dates", floating_french.with_start_date(Date::empty()), observation},
        {"empty dates before required settings", empty_unnamed, "Invalid value error: MakeLoan dates must not be empty"},
        {"identifier first", unnamed, "Value not set error: Loan identifier"},
        {"start date", undated, "Value not set error: Loan start date"},
        {"notional before currency", no_notional, "Value not set error: Loan notional"},
        {"currency", no_currency, "Value not set error: Loan currency"},
        {"start on maturity", good.with_start_date(d(2026, 1, 15)), "Invalid value error: Invalid loan dates or principal"},
        {"blank identifier", good.with_identifier(" \t "), "Invalid value error: Invalid loan dates or principal"},
        {"NaN notional", good.with_notional(std::nan("")), "Invalid value error: Invalid loan dates or principal"},
        {"payment once", good.with_payment_frequency(Frequency::Once), "Invalid value error: Unsupported loan frequency"},
        {"no payment frequency", good.with_payment_frequency(Frequency::NoFrequency),
         "Invalid value error: Unsupported loan frequency"},
        {"fixing frequency other", good.with_fixing_frequency(Frequency::OtherFrequency),
         "Invalid value error: Unsupported loan frequency"},
        {"index tenor zero", good.with_index_tenor(Period(0, TimeUnit::Months)),
         "Invalid value error: Loan index tenor must be positive"},
        {"negative lag", good.with_fixing_lag(-1), "Invalid value error: Loan fixing lag must be nonnegative"},
        {"no coupons", good.with_coupons({}), "Invalid value error: Loan requires at least one coupon definition"},
        {"three coupons for two periods",
         good.with_coupons({fixed(0.05), fixed(0.05), fixed(0.05)}).with_payment_frequency(Frequency::Semiannual),
         "Invalid value error: Loan coupon list has 3 entries for 2 payment periods"},
        {"NaN rate", good.with_coupons({fixed(0.05), fixed(std::nan(""))}),
         "Invalid value error: Coupon rates and spreads must be finite"},
        {"balloon fraction", good.with_repayment(LoanRepaymentStructure::balloon(1.5)),
         "Invalid value error: Loan balloon fraction must be in [0, 1]"},
        {"prepayment even with a model",
         good.with_prepayment(PrepaymentModelConfiguration::cpr(1.5))
             .with_prepayment_model(std::make_shared<const PrepaymentModelConfiguration>()),
         "Invalid value error: Invalid CPR parameters or curve dates"},
        {"credit index of a rate", good.with_credit_index(Kind::SOFR),
         "Invalid value error: Invalid loan principal or credit terms"},
        {"recovery above 1", good.with_recovery(1.0 + 1e-12), "Invalid value error: Invalid loan principal or credit terms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = c.maker.build();
        ASSERT_FALSE(r.has_value());
        // The full text is compared, including the prefix of the error kind, so a message raised
        // under another kind fails as well.
        EXPECT_EQ(r.error().to_string(), c.message);
    }
}

TEST(LoanBuilder, ThePrepaymentModelIsMadeFromTheConfigurationOrShared) {
    const auto shared = std::make_shared<const PrepaymentModelConfiguration>(PrepaymentModelConfiguration::cpr(0.1));
    const auto with_model = loan({fixed(0.05)}).with_prepayment_model(shared).build();
    ASSERT_TRUE(with_model);
    // Addresses are compared, not contents: a model that is passed in must be used as the same
    // object and not duplicated.
    EXPECT_EQ(with_model->prepayment_model().get(), shared.get());
    const Loan copy = *with_model;
    EXPECT_EQ(copy.prepayment_model().get(), shared.get()) << "copies share the model";
    const auto configured = loan({fixed(0.05)}).with_prepayment(PrepaymentModelConfiguration::cpr(0.05)).build();
    ASSERT_TRUE(configured);
    // The cast to a reference throws if the loan holds another model type, so the test fails
    // instead of comparing something unrelated.
    EXPECT_EQ(dynamic_cast<const PrepaymentModelConfiguration&>(configured->prepayment()),
              PrepaymentModelConfiguration::cpr(0.05));
    EXPECT_FALSE(loan({fixed(0.05)}).build()->prepayment().requires_refinancing_benchmark());
}

}  // namespace
}  // namespace ravelind
