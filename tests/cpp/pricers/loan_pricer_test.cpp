// The loan pricer on small hand-made curves (DF = exp(-0.04 t), Act365 from
// E): the par rate of a bullet loan against its closed form, loans rebuilt
// at their fair rate worth their principal, the runoff of a constant CPR
// against its closed form, survival, recovery, the expected legs, the
// request, and the refusals of valuation and search.

#include <gtest/gtest.h>

#include <cmath>

#include "../core/calling_order.hpp"
#include "../instruments/loan_support.hpp"
#include "market/market_data.hpp"
#include "pricer_support.hpp"
#include "pricers/fixedincome/loan_pricer.hpp"

namespace ravelind {
namespace {

using namespace pricer_test;
using loan_test::fixed;
using loan_test::floating;

const MarketIndex acme = MarketIndex::credit("ACME");
const Request value = Request::of(Request::Kind::Value);
const Request risk = Request::of(Request::Kind::Sensitivities);
const Request flows = Request::of(Request::Kind::Cashflows);
constexpr double N = 1e6;

// The test market answering with the market view's own answer type.
class LoanMarket {
public:
    // These members forward what the pricer asks of a market to the inner test market, so a test
    // that changes the date or the anchoring flag through inner changes what the pricer sees.
    Date evaluation_date() const { return inner.evaluation_date(); }
    bool anchor_fixings() const { return inner.anchor_fixings(); }
    Result<MarketData> handle_request(const MarketDataRequest& request) {
        // RV_TRY returns the inner market's error to the caller at once, so a missing curve or
        // fixing reaches the pricer unchanged. The parts are then moved out of the local answer,
        // which is not used again.
        TestMarketData answer = RV_TRY(inner.handle_request(request));
        MarketData out;
        out.elements.discount_curves = std::move(answer.elements.discount_curves);
        out.elements.credit_curves = std::move(answer.elements.credit_curves);
        out.fixings = std::move(answer.fixings);
        // The test market may carry no FX store. In that case the answer keeps its default one,
        // and it still names a base currency, USD unless the test market sets another.
        if (answer.fx_store) out.fx_store = std::move(*answer.fx_store);
        out.base_currency = inner.base.value_or(Currency::USD);
        out.anchor_fixings = answer.anchor_fixings;
        return out;
    }
    std::size_t requests_asked() const { return inner.requests_asked(); }

    // Public so that tests can replace curves, fixings, the date or the FX store between
    // evaluations.
    TestMarket inner;
};

// Survival at nodes every `months` months from E; node values given.
CreditCurveElement survival_curve(const std::vector<double>& survivals, int months = 12,
                                  Interpolator interpolator = Interpolator::LogLinear) {
    std::vector<Date> dates;
    std::vector<Dual> values;
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < survivals.size(); ++i) {
        // Node i lies i times months after E, so the first value belongs to E itself and should be
        // 1 for a borrower alive at the start. The three vectors must stay the same length, one
        // date, value and label per node.
        dates.push_back(E.advance(static_cast<std::int32_t>(i) * months, TimeUnit::Months).value());
        values.emplace_back(survivals[i]);
        labels.push_back(fmt::format("S-{}", i));
    }
    auto curve = DiscountTermStructure<Dual>::make(dates, values, DayCounter::Actual365, interpolator, true)
                     .value()
                     .with_pillar_labels(labels)
                     .value();
    return CreditCurveElement(acme, std::make_unique<DiscountTermStructure<Dual>>(std::move(curve)), 0.4);
}

// Samples exp(-h t) at E and at the fifteen following anniversaries. The default log-linear
// interpolation reproduces a constant hazard exactly between the nodes, so tests may use the
// closed form at any date up to the last one. With h = 0.02 survival after one year is about
// 0.9802.
CreditCurveElement hazard_curve(double h) {
    std::vector<double> s;
    for (int year = 0; year <= 15; ++year)
        s.push_back(std::exp(-h * year_fraction(DayCounter::Actual365, E, E.advance(year, TimeUnit::Years).value())));
    return survival_curve(s);
}

// Discounting is flat at 4% on SOFR, the floating index is projected from a steeper 4.5% curve,
// and ACME has a constant hazard of 2%. The 0.04 here must match df() below, which the closed
// forms use in place of the curve.
LoanMarket market() {
    LoanMarket m;
    m.inner.curves.insert_or_assign(Kind::SOFR, c5(Kind::SOFR, -1, 0.0, 0.04));
    m.inner.curves.insert_or_assign(Kind::TermSOFR3m,
                                    factor_curve(Kind::TermSOFR3m, "T3", [](double t) { return std::exp(-0.045 * t); }));
    m.inner.credit_curves.insert_or_assign(acme, hazard_curve(0.02));
    return m;
}

// Both options concern special uses: rebuild decides whether a fair-rate search recomputes the
// amortisation at each trial rate, and benchmark is needed by refinancing prepayment models. The
// policy maps USD to the SOFR curve; loans in another currency need a policy of their own.
LoanPricer pricer(bool rebuild = false, std::optional<MarketIndex> benchmark = std::nullopt) {
    LoanPricer p;
    p.rebuild_amortization_for_fair_rate = rebuild;
    p.refinancing_benchmark_index = std::move(benchmark);
    p.set_discount_policy(std::make_unique<FixedIncomeDiscountPolicy>(
        FixedIncomeDiscountPolicy(false).with_discount_curve_index(Currency::USD, Kind::SOFR)));
    return p;
}

// No repayment structure is set here, so loans that do not choose one are repaid in level
// instalments. A single coupon type applies to the whole life; a longer list is read period by
// period, and its last entry runs on to maturity.
MakeLoan maker(std::vector<CashflowType<Dual>> coupons, Date maturity, Frequency frequency = Frequency::Monthly,
               Date start = E) {
    return MakeLoan{}
        .with_identifier("LN1")
        .with_start_date(start)
        .with_maturity_date(maturity)
        .with_notional(N)
        .with_currency(Currency::USD)
        .with_payment_frequency(frequency)
        .with_coupons(std::move(coupons));
}

LoanTrade trade(const MakeLoan& m, Side side = Side::LongReceive) {
    auto built = m.build();
    // The stream after EXPECT_TRUE is evaluated only on failure, so error() is not called on a
    // loan that was built.
    EXPECT_TRUE(built) << built.error().to_string();
    return LoanTrade{std::move(built).value(), E, side};
}

double df(double t) { return std::exp(-0.04 * t); }
// Year fractions from E, not from the evaluation date. Tests that move the evaluation date must
// divide by the factor at that date themselves.
double t365(const Date& date) { return year_fraction(DayCounter::Actual365, E, date); }

class LoanPricing : public ::testing::Test {
protected:
    // Valuations with risks record on the shared tape; rewinding after each test keeps one test's
    // nodes out of the next, and lets the par-rate test demand an empty tape.
    void TearDown() override { rewind_to_init_fwd(); }
};

// ---------------------------------------------------------------- fair rate

TEST_F(LoanPricing, TheFairRateOfABulletLoanIsItsParRate) {
    LoanMarket m = market();
    // Actual365 with annual payments makes each of the three accruals exactly 365/365 = 1, so the
    // closed form needs no year fractions.
    const MakeLoan bullet = maker({fixed(0.05, DayCounter::Actual365)}, d(2028, 1, 15), Frequency::Annual)
                                .with_repayment(LoanRepaymentStructure::bullet());
    const auto r = evaluate_with(pricer(), trade(bullet), m, {Request::fair_rate(0)});
    ASSERT_TRUE(r) << r.error().to_string();
    // A bullet loan is at par when its coupons pay for the discount on the principal. On a flat 4%
    // continuous curve this reduces to exp(0.04) - 1, about 4.0811%, whatever the maturity in
    // whole years.
    const double par = (1.0 - df(3)) / (df(1) + df(2) + df(3));
    EXPECT_NEAR(*r->fair_rate, par, 1e-10);
    EXPECT_FALSE(r->price) << "the search reports no value";
    EXPECT_EQ(tape_len(), 0u) << "the search adds no tape node";
}

// Each loan, rebuilt at its fair rate (or spread), is worth its principal.
TEST_F(LoanPricing, LoansRebuiltAtTheirFairRateAreWorthTheirPrincipal) {
    LoanMarket m = market();
    const Date two_years = d(2027, 1, 15);
    const auto french = [&](std::vector<CashflowType<Dual>> coupons) { return maker(std::move(coupons), two_years); };
    // Each case pairs the loan to be solved with a function that builds the same loan at a given
    // rate or spread. The two must agree on the principal schedule the search used: with rebuild
    // the amortisation follows the trial rate, and without it the function pins the amortisation
    // rate to the 5% of the given loan. A bullet loan needs no pin, since its principal does not
    // depend on the rate.
    const struct {
        const char* name;
        MakeLoan loan;
        bool rebuild;
        std::function<MakeLoan(double)> at;
        std::uint64_t target = 0;
    } cases[] = {
        {"fixed bullet", french({fixed(0.05)}).with_repayment(LoanRepaymentStructure::bullet()), false,
         [&](double x) { return french({fixed(x)}).with_repayment(LoanRepaymentStructure::bullet()); }},
        {"French, rebuilt", french({fixed(0.05)}), true, [&](double x) { return french({fixed(x)}); }},
        {"French, amortisation kept", french({fixed(0.05)}), false,
         [&](double x) { return french({fixed(x)}).with_initial_amortization_rate(0.05); }},
        {"floating spread", french({floating(Kind::TermSOFR3m, 0.01)}).with_initial_amortization_rate(0.05), false,
         [&](double x) { return french({floating(Kind::TermSOFR3m, x)}).with_initial_amortization_rate(0.05); }},
        {"credit and CPR",
         maker({fixed(0.05)}, d(2028, 1, 15), Frequency::Quarterly)
             .with_credit_index(acme)
             .with_prepayment(PrepaymentModelConfiguration::cpr(0.06)),
         false,
         [&](double x) {
             // The new coupon alone would also change the level instalments and thus the principal
             // repaid in each period. Fixing the amortisation rate at 0.05 keeps the schedule that
             // the search held constant, so that only the interest differs.
             return maker({fixed(x)}, d(2028, 1, 15), Frequency::Quarterly)
                 .with_credit_index(acme)
                 .with_prepayment(PrepaymentModelConfiguration::cpr(0.06))
                 .with_initial_amortization_rate(0.05);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LoanPricer p = pricer(c.rebuild);
        const auto fair = evaluate_with(p, trade(c.loan), m, {Request::fair_rate(c.target)});
        ASSERT_TRUE(fair) << fair.error().to_string();
        const auto at_fair = evaluate_with(p, trade(c.at(*fair->fair_rate)), m, {value});
        ASSERT_TRUE(at_fair) << at_fair.error().to_string();
        // The search and this valuation take separate paths: the rate found is put into a newly
        // built loan, which is then priced through an ordinary value request. Dividing by N makes
        // the tolerance relative to the principal.
        EXPECT_NEAR(*at_fair->price / N, 1.0, 1e-10);
        // The loan at its own terms is not worth par.
        const auto given = evaluate_with(p, trade(c.loan), m, {value});
        // The threshold is a million times wider than the tolerance above. It shows that the case
        // is not at par by accident, in which event a search returning the given rate would pass
        // too.
        EXPECT_GT(std::abs(*given->price / N - 1.0), 1e-4);
    }
}

TEST_F(LoanPricing, TwoSegmentsAreSolvedInOrder) {
    LoanMarket m = market();
    // Twelve monthly coupons at 5% and then one at 6% that runs on for the remaining twelve
    // periods of the two-year loan. Consecutive coupons on the same terms form one segment, so
    // there are two segments and not thirteen.
    std::vector<CashflowType<Dual>> coupons(12, fixed(0.05));
    coupons.push_back(fixed(0.06));
    const MakeLoan stepped = maker(coupons, d(2027, 1, 15));
    const LoanPricer p = pricer(true);
    // An evaluation accepts a single fair-rate target, so the two segments take two runs on the
    // same trade.
    const auto first = evaluate_with(p, trade(stepped), m, {Request::fair_rate(0)});
    const auto second = evaluate_with(p, trade(stepped), m, {Request::fair_rate(1)});
    ASSERT_TRUE(first) << first.error().to_string();
    ASSERT_TRUE(second) << second.error().to_string();
    // Both solved rates go into one loan, which must then be worth its principal. The coupon list
    // has the same shape as before, so the segments cover the same periods.
    std::vector<CashflowType<Dual>> solved(12, fixed(*first->fair_rate));
    solved.push_back(fixed(*second->fair_rate));
    const auto at_fair = evaluate_with(p, trade(maker(solved, d(2027, 1, 15))), m, {value});
    ASSERT_TRUE(at_fair) << at_fair.error().to_string();
    EXPECT_NEAR(*at_fair->price / N, 1.0, 1e-10);
    EXPECT_NE(*first->fair_rate, *second->fair_rate);
    // Targets count from zero, so 2 is the first value past the end for a loan with segments 0 and
    // 1.
    const auto out_of_range = evaluate_with(p, trade(stepped), m, {Request::fair_rate(2)});
    expect_error(out_of_range, "Invalid value error: Loan fair-rate target 2 is out of range for 2 segments (zero-based)");
}

// ---------------------------------------------------------------- prepayment and survival

TEST_F(LoanPricing, AConstantCprRunsTheBalanceOffGeometrically) {
    LoanMarket m = market();
    const double c = 0.08;
    const MakeLoan bullet = maker({fixed(0.05)}, d(2026, 1, 15))
                                .with_repayment(LoanRepaymentStructure::bullet())
                                .with_prepayment(PrepaymentModelConfiguration::cpr(c));
    const auto r = evaluate_with(pricer(), trade(bullet), m, {flows});
    ASSERT_TRUE(r) << r.error().to_string();
    const CashflowsTable& t = *r->cashflows;
    std::vector<double> notionals, prepayments;
    for (std::size_t i = 0; i < t.size(); ++i) {
        // Leg 0 holds the loan's own flows and leg 1 the expected prepayments; leg 2 is for
        // recoveries. Leg 0 also contains principal rows, which have no coupon details, so the
        // second condition keeps the coupons alone.
        if (t.leg_index()[i] == 0 && t.coupon_details()[i]) notionals.push_back(t.coupon_details()[i]->notional);
        if (t.leg_index()[i] == 1) prepayments.push_back(t.amount()[i]);
        EXPECT_NE(t.leg_index()[i], 2u) << "no credit, no recoveries";
    }
    ASSERT_EQ(notionals.size(), 12u);
    ASSERT_EQ(prepayments.size(), 11u) << "the last period redeems all: nothing left to prepay";
    // The annual rate is turned into a monthly probability by compounding, not by dividing by
    // twelve. For c = 0.08 it is 1 - 0.92^(1/12), about 0.00692, so roughly 6,924 of the first
    // million is prepaid in the first month.
    const double monthly = 1.0 - std::pow(1.0 - c, 1.0 / 12.0);
    for (std::size_t k = 0; k < 12; ++k) {
        SCOPED_TRACE(k);
        // Share of the loan still outstanding before period k, counted in calendar months and not
        // in days. After six months it is the square root of 0.92, about 0.9592. The bullet
        // structure leaves prepayment as the sole cause of the decline.
        const double left = std::pow(1.0 - c, static_cast<double>(k) / 12.0);
        EXPECT_NEAR(notionals[k] / (N * left), 1.0, 1e-12);
        // The final period has a coupon but no prepayment row, because the contractual redemption
        // already repays the whole balance.
        if (k < 11) {
            EXPECT_NEAR(prepayments[k] / (N * monthly * left), 1.0, 1e-12);
        }
    }
}

TEST_F(LoanPricing, ASeasonedPeriodIsExposedToPrepaymentFromTheEvaluationDate) {
    LoanMarket m = market();
    const double c = 0.08;
    // Accruals 2024-12-20 to 2025-01-20, and on: the first live one is exposed for five days.
    const auto r = evaluate_with(pricer(),
                                 trade(maker({fixed(0.05)}, d(2025, 6, 20), Frequency::Monthly, d(2024, 12, 20))
                                           .with_repayment(LoanRepaymentStructure::bullet())
                                           .with_prepayment(PrepaymentModelConfiguration::cpr(c))),
                                 m, {flows});
    ASSERT_TRUE(r) << r.error().to_string();
    const CashflowsTable& t = *r->cashflows;
    std::vector<double> prepayments;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (t.leg_index()[i] == 1) prepayments.push_back(t.amount()[i]);
    ASSERT_GE(prepayments.size(), 2u);
    // The exposure runs from 2025-01-15 to the payment on 2025-01-20, hence 5/365 of a year and a
    // probability of about 0.00114. The check below uses the full N: time before the evaluation
    // date does not reduce the balance, since the trade is taken as still outstanding.
    const double first = 1.0 - std::pow(1.0 - c, 5.0 / 365.0);
    EXPECT_NEAR(prepayments[0] / (N * first), 1.0, 1e-12);
    // The next period runs a calendar month: exactly a twelfth of a year.
    EXPECT_NEAR(prepayments[1] / (N * (1.0 - first) * (1.0 - std::pow(1.0 - c, 1.0 / 12.0))), 1.0, 1e-12);
}

TEST_F(LoanPricing, ACertainPrepaymentEndsTheLoan) {
    LoanMarket m = market();
    const MakeLoan bullet = maker({fixed(0.05)}, d(2026, 1, 15))
                                .with_repayment(LoanRepaymentStructure::bullet())
                                .with_prepayment(PrepaymentModelConfiguration::cpr(1.0));
    // The conditional probability is 1 in the first month already, because (1 - 1)^(1/12) is zero.
    // The balance then vanishes and later periods must leave no rows, rather than rows of zero.
    const auto r = evaluate_with(pricer(), trade(bullet), m, {value, flows});
    ASSERT_TRUE(r) << r.error().to_string();
    const CashflowsTable& t = *r->cashflows;
    ASSERT_EQ(t.size(), 2u) << "the first coupon and the prepayment of everything";
    const Date first = d(2025, 2, 15);
    // The default day counter of fixed() is Actual360, unlike the curve's Actual365. The 31 days
    // to 2025-02-15 give 0.05 * 31/360 * N, about 4,305.56. The coupon is paid in full, since the
    // prepayment happens at the end of the period.
    const double coupon = 0.05 * year_fraction(DayCounter::Actual360, E, first) * N;
    EXPECT_NEAR(t.amount()[0], coupon, 1e-9);
    // Exact equality holds because the whole balance is multiplied by a probability of exactly 1.
    EXPECT_EQ(t.amount()[1], N);
    EXPECT_NEAR(*r->price, (coupon + N) * df(t365(first)), 1e-6);
}

TEST_F(LoanPricing, SurvivalMayRiseOnlyByRounding) {
    // The two rises bracket the tolerance: 1e-11 can come from interpolation in floating point and
    // is let through, while 1e-9 is treated as a curve that brings defaulted borrowers back.
    const struct {
        double rise;
        bool accepted;
    } cases[] = {{1e-11, true}, {1e-9, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rise);
        LoanMarket m = market();
        // Monthly survival nodes; the third rises above the second.
        m.inner.credit_curves.insert_or_assign(acme, survival_curve({1.0, 0.99, 0.98, 0.98 + c.rise, 0.97}, 1));
        const auto r = evaluate_with(pricer(),
                                     trade(maker({fixed(0.05)}, d(2025, 5, 15))
                                               .with_repayment(LoanRepaymentStructure::bullet())
                                               .with_credit_index(acme)),
                                     m, {value});
        if (c.accepted) {
            EXPECT_TRUE(r) << r.error().to_string();
        } else {
            expect_error(r, "Invalid value error: Loan survival must be nonnegative and nonincreasing");
        }
    }
}

TEST_F(LoanPricing, ValueIsTheExpectedRowsDiscounted) {
    LoanMarket m = market();
    m.inner.fx = FxStore::from_records({{Currency::EUR, Currency::USD, 1.1}}).value();
    const LoanPricer p = pricer();
    // The two loans cover different routes to an expected row: the first has projected coupons,
    // amortisation, prepayment and credit together, the second a balloon with credit and no
    // prepayment.
    const MakeLoan loans[] = {
        maker({floating(Kind::TermSOFR3m, 0.01)}, d(2027, 1, 15))
            .with_initial_amortization_rate(0.05)
            .with_credit_index(acme)
            .with_prepayment(PrepaymentModelConfiguration::cpr(0.05)),
        maker({fixed(0.05)}, d(2027, 1, 15)).with_repayment(LoanRepaymentStructure::balloon(0.3)).with_credit_index(acme),
    };
    for (const auto& loan : loans)
        for (const Side side : {Side::LongReceive, Side::PayShort}) {
            const auto r = evaluate_with(p, trade(loan, side), m, {value, risk, flows});
            ASSERT_TRUE(r) << r.error().to_string();
            const CashflowsTable& t = *r->cashflows;
            double sum = 0.0;
            bool recovered = false;
            for (std::size_t i = 0; i < t.size(); ++i) {
                // The amounts in the table are already weighted by survival and prepayment, and
                // signed for the side of the trade. Discounting them is therefore all that is left
                // to do; applying survival again here would count it twice.
                sum += t.amount()[i] * df(t365(t.payment_date()[i]));
                recovered = recovered || t.leg_index()[i] == 2;
                // Prepayments are received by the lender, so on the paying side they must turn
                // negative like the other rows. Without this check a sign error in leg 1 would
                // show only through the sum.
                if (side == Side::PayShort && t.leg_index()[i] == 1) {
                    EXPECT_LT(t.amount()[i], 0.0);
                }
            }
            EXPECT_TRUE(recovered);
            EXPECT_NEAR(*r->price, sum, 1e-9 * N);
            Counting counting(m);
            testing::expect_calling_order(p, trade(loan, side), counting);
        }
}

// ---------------------------------------------------------------- the request

TEST_F(LoanPricing, TheRequestNamesEachIndexOnceAndOnlyLiveAnchoredFixings) {
    LoanMarket m = market();
    // On 2025-03-01 the loan is in its second monthly period, while the three-month rate set on
    // 2025-01-15 is still running. That makes one past reset which a live coupon needs.
    m.inner.date = d(2025, 3, 1);
    m.inner.fixings[Kind::TermSOFR3m] = {{d(2025, 1, 15), 0.041}};
    const LoanPricer p = pricer(false, MarketIndex(Kind::SOFR));
    const LoanTrade t = trade(maker({floating(Kind::TermSOFR3m, 0.01)}, d(2026, 1, 15))
                                  .with_initial_amortization_rate(0.05)
                                  .with_credit_index(acme)
                                  .with_prepayment(PrepaymentModelConfiguration::refinancing({0.02, 1.0, 0.2})));
    // Without an evaluation date the request cannot tell past resets from future ones, so it lists
    // the distinct resets of the whole loan and marks them optional.
    const auto plain = p.market_data_request(t);
    ASSERT_TRUE(plain);
    // SOFR serves both as the discount curve and as the refinancing benchmark, yet appears once.
    // The comparison is on the vector, so the order matters as well: discounting, projection, then
    // credit.
    const std::vector<ConstructedElementRequest> elements{ConstructedElementRequest::discount_curve(Kind::SOFR),
                                                          ConstructedElementRequest::discount_curve(Kind::TermSOFR3m),
                                                          ConstructedElementRequest::credit_curve(acme)};
    EXPECT_EQ(*plain->constructed_elements(), elements);
    // Twelve monthly coupons share a three-month rate in groups of three, which leaves four
    // resets.
    ASSERT_EQ(plain->fixings()->size(), 4u) << "one per distinct reset";
    EXPECT_TRUE(plain->fixings()->front().optional);
    EXPECT_EQ(*plain->fx(), (std::vector<FxRequest>{{std::nullopt, std::nullopt, Currency::USD}}));

    // With the date known and fixings anchored, the future resets drop out because the curve
    // projects them. The one left is no longer optional: the running coupon has no other source
    // for its rate.
    const auto anchored = p.market_data_request(t, m.evaluation_date(), true).value();
    EXPECT_EQ(*anchored.fixings(), (std::vector<FixingRequest>{{Kind::TermSOFR3m, d(2025, 1, 15), false}}));
    // Without anchoring no fixing is read: the running coupon cannot be projected from E.
    const std::string started =
        "Invalid value error: Coupon from 2025-02-15 to 2025-03-15 of trade 'LN1' started before the evaluation date "
        "2025-03-01; a coupon that started before the evaluation date needs anchored fixings";
    EXPECT_EQ(p.market_data_request(t, m.evaluation_date(), false).error().to_string(), started);

    // The anchored fixing is the first three coupons' rate.
    const auto r = evaluate_with(p, t, m, {flows});
    ASSERT_TRUE(r) << r.error().to_string();
    // The coupon rows carry the fixing that was resolved for them, so the 0.041 stored in the
    // market, and not a curve projection, must appear on the first live row.
    EXPECT_EQ(r->cashflows->fixing()[0], 0.041);
    m.inner.fixings.clear();
    expect_error(evaluate_with(p, t, m, {value}),
                 "Not found error: Index TermSOFR3m not found in fixings data.");
    // With anchoring off the missing fixing no longer matters. The running coupon alone is enough
    // for a refusal, and the counter shows that it comes while the request is being put together.
    m.inner.anchor = false;
    const std::size_t asked = m.inner.asked;
    expect_error(evaluate_with(p, t, m, {value}), started);
    EXPECT_EQ(m.inner.asked, asked) << "refused before the market is asked";
}

// ---------------------------------------------------------------- refusals

TEST_F(LoanPricing, ValuationRefusals) {
    const LoanTrade fixed_loan = trade(maker({fixed(0.05)}, d(2026, 1, 15)));
    const LoanTrade credit_loan = trade(maker({fixed(0.05)}, d(2026, 1, 15)).with_credit_index(acme));
    const LoanTrade refinancing = trade(
        maker({fixed(0.05)}, d(2026, 1, 15)).with_prepayment(PrepaymentModelConfiguration::refinancing({0.02, 1.0, 0.2})));
    const LoanTrade eur = trade(maker({fixed(0.05)}, d(2026, 1, 15)).with_currency(Currency::EUR));
    // Each of these pricers lacks one thing: the first has no discount policy, the second points
    // USD at a curve that market() does not hold, and the third knows only EUR, so that the EUR
    // loan gets as far as the conversion to the base currency.
    LoanPricer no_policy;
    LoanPricer no_curve;
    no_curve.set_discount_policy(std::make_unique<FixedIncomeDiscountPolicy>(
        FixedIncomeDiscountPolicy(false).with_discount_curve_index(Currency::USD, Kind::ESTR)));
    LoanPricer eur_policy;
    eur_policy.set_discount_policy(std::make_unique<FixedIncomeDiscountPolicy>(
        FixedIncomeDiscountPolicy(false).with_discount_curve_index(Currency::EUR, Kind::SOFR)));
    LoanMarket zero_anchor = market();
    // Survival falls to 0 at the evaluation date, a year after the curve's start.
    zero_anchor.inner.credit_curves.insert_or_assign(acme, survival_curve({1.0, 0.0, 0.0}, 12, Interpolator::Linear));
    // Later survival is taken relative to survival at the evaluation date. Moving the date onto
    // the node worth 0 would make that a division by zero, so it has to be refused. Linear
    // interpolation is used because a zero has no finite logarithm.
    zero_anchor.inner.date = d(2026, 1, 15);
    LoanMarket no_credit = market();
    no_credit.inner.credit_curves.clear();
    LoanMarket no_path = market();
    no_path.inner.fx = FxStore::from_records({{Currency::GBP, Currency::USD, 1.3}}).value();
    const LoanPricer with_policy = pricer();
    // The market is held by value so that each case can have its own defect. An unsupported kind
    // refuses the whole evaluation even next to a valid one, as the yield case asks for a value
    // too and gets no partial result.
    const struct {
        const char* name;
        const LoanPricer* pricer;
        const LoanTrade* trade;
        LoanMarket market;
        std::vector<Request> requests;
        std::string message;
    } cases[] = {
        {"no policy", &no_policy, &fixed_loan, market(), {value}, "Value not set error: Loan discount policy"},
        {"a yield", &with_policy, &fixed_loan, market(), {value, Request::of(Request::Kind::YieldToMaturity)},
         "Invalid value error: Unsupported loan result request"},
        {"an OAS", &with_policy, &fixed_loan, market(), {Request::of(Request::Kind::OAS)},
         "Invalid value error: Unsupported loan result request"},
        {"refinancing without a benchmark", &with_policy, &refinancing, market(), {value},
         "Value not set error: Loan refinancing benchmark or discount policy"},
        {"no discount curve", &no_curve, &fixed_loan, market(), {value},
         "Not found error: Discount curve ESTR not built"},
        {"survival anchor zero", &with_policy, &credit_loan, zero_anchor, {value},
         "Invalid value error: Invalid loan survival anchor"},
        {"no credit curve", &with_policy, &credit_loan, no_credit, {value},
         "Not found error: Credit curve CREDIT:ACME not built"},
        {"no FX path", &eur_policy, &eur, no_path, {value}, "Not found error: No exchange rate path between EUR and USD"},
        {"two fair rates", &with_policy, &fixed_loan, market(), {Request::fair_rate(0), Request::fair_rate(0)},
         "Invalid value error: Request one fair-rate target per evaluation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases are const and answering a request modifies the market, so each runs on its own
        // copy.
        LoanMarket m = c.market;
        expect_error(evaluate_with(*c.pricer, *c.trade, m, c.requests), c.message);
    }
}


// The state of one evaluation of the trade against the market, built as `evaluate` builds it.
LoanValuationState<MarketData> state_of(const LoanPricer& p, const LoanTrade& t, LoanMarket& m) {
    // The request must be built for the same date and anchoring flag that the market reports, or
    // the answer could lack the fixings the live coupons need. The state then owns the market
    // data, so it stays valid after this function returns.
    const auto request = p.market_data_request(t, m.evaluation_date(), m.anchor_fixings()).value();
    return LoanValuationState<MarketData>(m.handle_request(request).value(), m.evaluation_date());
}

TEST_F(LoanPricing, APrincipalFlowOffTheLiveCouponDatesIsRefusedNotDropped) {
    LoanMarket m = market();
    const LoanPricer p = pricer();
    const LoanTrade t = trade(maker({fixed(0.05)}, d(2026, 1, 15)).with_repayment(LoanRepaymentStructure::bullet()));
    const auto state = state_of(p, t, m);
    // Appends flows to a copy of the leg's cashflows and values that list directly, bypassing the
    // loan builder, which would otherwise decide where principal falls. The trade itself is
    // untouched, so the calls do not affect one another.
    auto with = [&](std::vector<CashflowType<Dual>> extra) {
        loanpricer::Cashflows flows = t.loan.leg().cashflows;
        for (auto& f : extra) flows.push_back(std::move(f));
        return p.calculate_expected_receipts_and_present_value(t, state, flows);
    };
    // Coupons are paid on the 15th, so a redemption on 2025-06-20 has no period whose survival and
    // balance could weight it. Leaving it out silently would understate the value.
    const auto off = with({Redemption{10.0, d(2025, 6, 20)}});
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error().to_string(), "Invalid value error: Loan redemption on 2025-06-20 is not on a live coupon payment date");
    // A paid one stays out; one on a coupon's payment date is summed with
    // that date's scheduled principal.
    const double base = with({}).value().present_value.value();
    // A redemption dated before the evaluation date is simply past. The value must be identical to
    // the last bit, so the flow may not even enter the sum with a zero weight that disturbs the
    // rounding.
    EXPECT_EQ(with({Redemption{10.0, d(2024, 6, 20)}}).value().present_value.value(), base);
    // The 10 extra are discounted over the 151 days to 2025-06-15 and add about 9.836. The
    // difference holds nothing else: the coupons keep their own notionals and are not recomputed
    // from the added principal.
    const double summed = with({Redemption{10.0, d(2025, 6, 15)}}).value().present_value.value();
    EXPECT_NEAR(summed - base, 10.0 * df(t365(d(2025, 6, 15))), 1e-9);
    // The fixings come from the resolution, never from the trade's coupons.
    const LoanTrade floating_loan = trade(maker({floating(Kind::TermSOFR3m, 0.0)}, d(2026, 1, 15))
                                              .with_repayment(LoanRepaymentStructure::bullet()));
    // The leg's raw cashflows are passed on purpose, without resolving them first. The valuation
    // then has no rate for the first floating coupon and must say so, although the market in the
    // state could project one.
    const auto unfixed = p.calculate_expected_receipts_and_present_value(floating_loan, state_of(p, floating_loan, m),
                                                                         floating_loan.loan.leg().cashflows);
    ASSERT_FALSE(unfixed);
    EXPECT_EQ(unfixed.error().to_string(), "Value not set error: Loan fixing");
    // A state may be built with no market data, so resolving fixings has to check for it and
    // return an error.
    const LoanValuationState<MarketData> absent(std::nullopt, E);
    const auto no_market = p.clone_cashflows_with_resolved_fixings(floating_loan, absent);
    ASSERT_FALSE(no_market);
    EXPECT_EQ(no_market.error().to_string(), "Value not set error: Loan market data");
    // Resolution works on a clone, so the trade's own coupon must still be without a fixing after
    // the calls above. Flow 1 is a coupon in this leg; std::get would throw if it were another
    // kind of flow.
    EXPECT_FALSE(std::get<FloatingRateCoupon<Dual>>(floating_loan.loan.leg().cashflows[1].variant()).fixing());
}

TEST_F(LoanPricing, ARefinancingModelWithoutIncentiveIsItsBaseCpr) {
    LoanMarket m = market();
    const LoanPricer p = pricer(false, MarketIndex(Kind::SOFR));
    // The base loan is const, so each with_ call returns a changed copy and leaves it as it was.
    // The loans compared below therefore differ in their prepayment model alone.
    const MakeLoan base = maker({fixed(0.05)}, d(2027, 1, 15)).with_credit_index(acme);
    const auto flat = evaluate_with(p, trade(base.with_prepayment(PrepaymentModelConfiguration::cpr(0.03))), m, {value});
    // The first parameter is the base rate, 0.03 as in the constant CPR, and the second scales the
    // response to the rate incentive. At zero the benchmark has no effect and both loans must have
    // the same price. The credit index is there so that survival and prepayment are combined in
    // both.
    const auto refinancing = evaluate_with(
        p, trade(base.with_prepayment(PrepaymentModelConfiguration::refinancing({0.03, 0.0, 0.5}))), m, {value});
    ASSERT_TRUE(flat) << flat.error().to_string();
    ASSERT_TRUE(refinancing) << refinancing.error().to_string();
    EXPECT_NEAR(*refinancing->price, *flat->price, 1e-9 * N);
    // An incentive prepays more: a 5% coupon over a 4% benchmark.
    const auto incentive = evaluate_with(
        p, trade(base.with_prepayment(PrepaymentModelConfiguration::refinancing({0.03, 2.0, 0.5}))), m, {flows});
    ASSERT_TRUE(incentive) << incentive.error().to_string();
}

TEST_F(LoanPricing, FairRateRefusals) {
    const MakeLoan base = maker({fixed(0.05)}, d(2026, 1, 15));
    LoanMarket later = market();
    later.inner.date = d(2025, 2, 1);
    // Coupons are weighted by survival to their payment date. With survival at 0 from the first
    // payment on, no coupon has any weight, so the value does not react to the rate and no rate
    // can be identified.
    LoanMarket dead = market();
    // Survival 0 from the first payment on.
    dead.inner.credit_curves.insert_or_assign(acme, survival_curve({1.0, 0.0, 0.0}, 1, Interpolator::Linear));
    LoanMarket deadly = market();
    // A hazard of 3 leaves exp(-3), about 5%, of the borrowers alive after a year. With the
    // recovery also set to 0 in the case below, the coupons do respond to the rate, but no rate in
    // the search bracket lifts the value to the principal.
    deadly.inner.credit_curves.insert_or_assign(acme, hazard_curve(3.0));
    const Loan built = base.build().value();
    // Assembled from an existing leg instead of being built from terms, so it carries cashflows
    // but no repayment structure. The plain pricer can still solve it on those principal flows;
    // the rebuilding one has nothing to derive new instalments from.
    const LoanTrade custom{Loan::make("LN1", built.leg(), built.coupon_observations(), built.prepayment_model(),
                                      std::nullopt, std::nullopt, N, 0.4)
                               .value(),
                           E, Side::LongReceive};
    // One bound, 0.08, is set on this coupon. The amortisation rate is given so that the loan
    // builds as a floating one and the refusal can come only from the bound.
    const LoanTrade capped = trade(
        maker({CashflowType<Dual>::floating(Kind::TermSOFR3m, std::nullopt, 0.08, Dual(0.01))}, d(2026, 1, 15))
            .with_initial_amortization_rate(0.05));
    const LoanPricer plain = pricer();
    const LoanPricer rebuilding = pricer(true);
    // The messages number segments from one while the request counts from zero, so fair_rate(0) is
    // reported as segment 1. The nested text keeps the inner error's kind, which is why some
    // messages name two.
    const struct {
        const char* name;
        const LoanPricer* pricer;
        LoanTrade trade;
        LoanMarket market;
        std::string message;
    } cases[] = {
        {"after origination", &plain, trade(base), later,
         "Invalid value error: Loan fair rate requires valuation at or before origination"},
        {"bounded coupons", &plain, capped, market(), "Invalid value error: Loan fair rate does not support bounded coupons"},
        {"no rate exposure", &plain, trade(base.with_credit_index(acme)), dead,
         "Solver error: Loan fair-rate segment 1: Solver error: Loan segment has no identifiable rate exposure"},
        {"no sign change", &plain, trade(base.with_credit_index(acme).with_recovery(0.0)), deadly,
         "Solver error: Loan fair-rate segment 1: Solver error: Bisection requires a sign change over the bracket."},
        {"custom schedule rebuilt", &rebuilding, custom, market(),
         "Solver error: Loan fair-rate segment 1: Invalid value error: Custom loan schedules require repayment metadata "
         "to recompute amortization"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoanMarket m = c.market;
        expect_error(evaluate_with(*c.pricer, c.trade, m, {Request::fair_rate(0)}), c.message);
    }
    // Kept, the custom schedule is solved on its contractual principal.
    LoanMarket m = market();
    EXPECT_TRUE(evaluate_with(plain, custom, m, {Request::fair_rate(0)}));
}

TEST_F(LoanPricing, AFairRateInAnotherCurrencyNeedsNoConversion) {
    LoanMarket m = market();
    m.inner.fx = FxStore::from_records({{Currency::GBP, Currency::USD, 1.3}}).value();
    LoanPricer p;
    // EUR is mapped to the SOFR curve just to have a curve for discounting; what the test needs is
    // a loan currency with no exchange rate to the base currency.
    p.set_discount_policy(std::make_unique<FixedIncomeDiscountPolicy>(
        FixedIncomeDiscountPolicy(false).with_discount_curve_index(Currency::EUR, Kind::SOFR)));
    const LoanTrade eur = trade(maker({fixed(0.05)}, d(2026, 1, 15)).with_currency(Currency::EUR));
    // The search compares value and principal in the loan's own currency, so a conversion factor
    // would cancel and is not asked for. The value request below reports in USD and cannot do
    // without it.
    EXPECT_TRUE(evaluate_with(p, eur, m, {Request::fair_rate(0)}));
    expect_error(evaluate_with(p, eur, m, {value}), "Not found error: No exchange rate path between EUR and USD");
}


// Two annual periods of a French loan, hazard 5%: coupons and scheduled
// principal weighted by survival, and on default in period k the recovery
// of that period's contractual notional N_k, paid at its payment date.
TEST_F(LoanPricing, RecoveryIsPaidOnTheContractualNotionalOfTheDefaultPeriod) {
    const LoanTrade t = trade(maker({fixed(0.05, DayCounter::Actual365)}, d(2027, 1, 15), Frequency::Annual)
                                  .with_credit_index(acme)
                                  .with_recovery(0.4));
    // Level instalment a = N / (1/1.05 + 1/1.05^2); balances N and 1.05 N - a.
    const double a = N / (1.0 / 1.05 + 1.0 / (1.05 * 1.05));
    const double balances[] = {N, 1.05 * N - a};
    // Valued at origination and half a year later: survival and discounting
    // are conditional on the evaluation date.
    for (const Date& evaluation : {E, d(2025, 7, 15)}) {
        SCOPED_TRACE(evaluation.to_string());
        LoanMarket m = market();
        m.inner.date = evaluation;
        m.inner.credit_curves.insert_or_assign(acme, hazard_curve(0.05));
        const auto r = evaluate_with(pricer(), t, m, {value});
        ASSERT_TRUE(r) << r.error().to_string();
        // For the evaluation on 2025-07-15 this is 181/365, about 0.496. Survival and discounting
        // start there, but the first instalment is still due in full.
        const double t0 = t365(evaluation);
        // The running survival starts at 1 because the borrower is known to be alive on the
        // evaluation date, whatever the curve says about the time before it.
        double expected = 0.0, previous = 1.0;
        for (int k = 0; k < 2; ++k) {
            const double t_k = k + 1.0;
            const double survival = std::exp(-0.05 * (t_k - t0));
            // The instalment is received if the borrower survives the period, and the recovery if
            // the default falls inside it. Valued at E, the first period gives about 537,805 *
            // 0.9512 = 511,576 plus 0.0488 * 0.4 * N = 19,508, before discounting. The recovery
            // uses the balance at the start of the period, as the instalment was not paid.
            expected += (a * survival + (previous - survival) * 0.4 * balances[k]) * df(t_k) / df(t0);
            previous = survival;
        }
        EXPECT_NEAR(*r->price, expected, 1e-6);
    }
}

// Two annual periods of a bullet loan, 5% CPR, hazard 5%: what is prepaid in
// a period is expected only if the borrower survives to its payment date,
// N c S_1, like the coupons; what is left, (1 - c), runs on to maturity.
TEST_F(LoanPricing, ExpectedPrepaymentIsWeightedBySurvival) {
    const double c = 0.05, h = 0.05;
    const LoanTrade t = trade(maker({fixed(0.05, DayCounter::Actual365)}, d(2027, 1, 15), Frequency::Annual)
                                  .with_repayment(LoanRepaymentStructure::bullet())
                                  .with_prepayment(PrepaymentModelConfiguration::cpr(c))
                                  .with_credit_index(acme)
                                  .with_recovery(0.4));
    LoanMarket m = market();
    m.inner.credit_curves.insert_or_assign(acme, hazard_curve(h));
    const auto r = evaluate_with(pricer(), t, m, {value});
    ASSERT_TRUE(r) << r.error().to_string();
    const double s1 = std::exp(-h), s2 = std::exp(-2 * h);
    // The coupon and the prepayment are each 0.05 N times s1, about 47,561, and the recovery adds
    // about 19,508. The recovery is on the full N: a borrower who defaults in the period has not
    // prepaid in it.
    const double first = (0.05 * N * s1 + N * c * s1 + (1 - s1) * 0.4 * N) * df(1);
    // The balance entering the second period is (1 - c) N, so coupon, redemption and recovery all
    // scale by 0.95. There is no prepayment term, because the redemption at maturity already
    // repays what is left. The default probability is s1 - s2, the part of the hazard that falls
    // in this period.
    const double second = ((0.05 * N + N) * (1 - c) * s2 + (s1 - s2) * 0.4 * N * (1 - c)) * df(2);
    EXPECT_NEAR(*r->price, first + second, 1e-6);
}

// One curve element held under two indices: its pillars are met twice with
// the same tape nodes and count once.
TEST_F(LoanPricing, APillarMetTwiceCountsOnce) {
    const LoanTrade t = trade(maker({loan_test::floating(Kind::TermSOFR3m, 0.01)}, d(2027, 1, 15))
                                  .with_initial_amortization_rate(0.05));
    // Reprices with one pillar of the shared curve moved; -1 moves none. The same element goes
    // under both indices, so a bump shifts discounting and projection together, as the reported
    // sensitivity to that pillar must.
    auto priced = [&](int bumped, double bump) {
        LoanMarket m = market();
        const DiscountCurveElement shared = c5(Kind::SOFR, bumped, bump, 0.04);
        m.inner.curves.insert_or_assign(Kind::SOFR, shared);
        m.inner.curves.insert_or_assign(Kind::TermSOFR3m, shared);
        return evaluate_with(pricer(), t, m, {value, risk}).value();
    };
    const auto r = priced(-1, 0.0);
    const double h = 1e-5;
    for (const int pillar : {4, 5}) {
        SCOPED_TRACE(pillar);
        const double difference = (*priced(pillar, h).price - *priced(pillar, -h).price) / (2 * h);
        // Pillars 4 and 5 carry the labels for 12 and 24 months. Adding the same adjoint once per
        // index would give twice the difference, far outside a relative tolerance of 1e-6.
        EXPECT_NEAR(sensitivity(*r.sensitivities, fmt::format("C5-{}", pillar == 4 ? 12 : 24)), difference,
                    1e-6 * std::abs(difference));
    }
}

// A model of the caller's own, returning what it is told to.
class FixedProbability final : public PrepaymentModel {
public:
    explicit FixedProbability(double p) : p_(p) {}
    // Without a benchmark requirement the model can run on the plain pricer, which has none
    // configured.
    bool requires_refinancing_benchmark() const override { return false; }
    // The period is ignored and the number is passed on without a check, so values outside [0, 1]
    // reach the pricer and test its own validation.
    Result<Dual> conditional_prepayment_probability(const PrepaymentPeriod&) const override { return Dual(p_); }

private:
    double p_;
};

TEST_F(LoanPricing, AModelMustAnswerAProbability) {
    // The two numbers miss the interval by 1e-9, so the bounds have no rounding allowance of that
    // size. NaN is listed because a test for being below 0 or above 1 would let it through.
    for (const double p : {-1e-9, 1.0 + 1e-9, std::nan("")}) {
        SCOPED_TRACE(p);
        LoanMarket m = market();
        const LoanTrade t =
            trade(maker({fixed(0.05)}, d(2026, 1, 15)).with_prepayment_model(std::make_shared<FixedProbability>(p)));
        expect_error(evaluate_with(pricer(), t, m, {value}),
                     "Invalid value error: Loan prepayment function must return a probability in [0, 1]");
    }
    LoanMarket m = market();
    const LoanTrade half = trade(maker({fixed(0.05)}, d(2026, 1, 15))
                                     .with_repayment(LoanRepaymentStructure::bullet())
                                     .with_prepayment_model(std::make_shared<FixedProbability>(0.5)));
    const auto r = evaluate_with(pricer(), half, m, {flows});
    ASSERT_TRUE(r) << r.error().to_string();
    // Row 2 is the third coupon, and its notional has been halved after each of the first two
    // periods, from 1,000,000 to 250,000. Halving is exact in binary, so plain equality is right
    // here.
    EXPECT_EQ(r->cashflows->coupon_details()[2]->notional, N / 4) << "two halvings before the third coupon";
}

TEST_F(LoanPricing, OnlyALoanConfigurationMakesALoanPricer) {
    PricerConfiguration loan_configuration;
    loan_configuration.instrument_type = InstrumentType::Loan;
    loan_configuration.pricer = PricerImplementation::loan({MarketIndex(Kind::SOFR), true});
    const auto made = LoanPricer::from_configuration(loan_configuration);
    ASSERT_TRUE(made) << made.error().to_string();
    EXPECT_EQ(made->refinancing_benchmark_index, MarketIndex(Kind::SOFR));
    EXPECT_TRUE(made->rebuild_amortization_for_fair_rate);
    // The configuration carries the benchmark and the rebuild flag but no discount policy. The
    // caller has to set one before valuing, or the evaluation is refused as in the no-policy case
    // above.
    EXPECT_FALSE(made->discount_policy());
    PricerConfiguration bond;
    bond.instrument_type = InstrumentType::FixedRateBond;
    bond.pricer = PricerImplementation::of(PricerImplementation::Kind::Bond);
    const auto refused = LoanPricer::from_configuration(bond);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Invalid value error: LoanPricer requires a Loan pricer configuration");
    // The instrument is still a loan and only the implementation is changed to a bond's, so the
    // two parts of the configuration contradict each other.
    PricerConfiguration mismatched = loan_configuration;
    mismatched.pricer = PricerImplementation::of(PricerImplementation::Kind::Bond);
    EXPECT_FALSE(LoanPricer::from_configuration(mismatched)) << "the configuration's own validation first";
}

}  // namespace
}  // namespace ravelind
