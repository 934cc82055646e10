// Past fixings applied to claims, fixed amounts merged, and the request list
// laid out with each claim's position.

#include "xva/claim_preprocessing.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "xva/claim_valuation.hpp"
#include "xva_support.hpp"

namespace ravelind {
namespace {

using namespace xva_testing;
using Kind = MarketIndex::Kind;

const Date eval = d(2025, 3, 14);

ContingentClaim floating(MarketIndex index, Date start, Date end, double spread = 0.0,
                         DayCounter dc = DayCounter::Actual360) {
    MakeContingentClaim m;
    m.trade_id = "FLT";
    m.leg_id = 1;
    m.side = Side::LongReceive;
    m.payment_date = end + 2;
    m.currency = Currency::USD;
    m.notional = 1e6;
    m.evaluation_strategy = FloatingCoupon{spread, dc};
    m.market_index = std::move(index);
    m.fixing_date = start;
    m.accrual_start = start;
    m.accrual_end = end;
    return std::move(m).build().value();
}

// Daily SOFR fixings on every weekday of February and March 2025, Presidents'
// Day (17 February, no SOFR business day) included.
std::shared_ptr<FixingStore> sofr_fixings() {
    auto store = std::make_shared<FixingStore>();
    int k = 0;
    for (Date date = d(2025, 2, 1); date <= d(2025, 3, 31); date += 1)
        if (date.weekday() != Weekday::Saturday && date.weekday() != Weekday::Sunday) {
            EXPECT_TRUE(store->add_fixing(Kind::SOFR, date, 0.043 + 0.0001 * k++));
        }
    return store;
}

// The product of 1 + r τ over the SOFR business days of [start, until) (the
// weekdays but 17 February), each Actual360 to the next business day, the
// last to `until`: written out here on its own.
double compounded(const std::shared_ptr<FixingStore>& store, Date start, Date until) {
    std::vector<Date> days;
    for (Date date = start; date < until; date += 1)
        if (date.weekday() != Weekday::Saturday && date.weekday() != Weekday::Sunday && date != d(2025, 2, 17))
            days.push_back(date);
    double a = 1.0;
    for (std::size_t i = 0; i < days.size(); ++i) {
        const Date next = i + 1 < days.size() ? days[i + 1] : until;
        a *= 1.0 + store->fixing(Kind::SOFR, days[i]).value() * static_cast<double>(next - days[i]) / 360.0;
    }
    return a;
}

SimulationResponse discounted(double df, std::optional<double> forward = {}) {
    SimulationResponse r;
    r.discount_factor = Dual(df);
    if (forward) r.forward_rate = Dual(*forward);
    return r;
}

// A capped coupon: the same claim valued through a payoff.
ContingentClaim capped(ContingentClaim claim) {
    const auto& plain = std::get<FloatingCoupon>(claim.evaluation_strategy);
    claim.evaluation_strategy =
        OptionCoupon{PayoffOps::min(PayoffOps::index(), PayoffOps::constant(0.06)), plain.spread, plain.day_counter};
    return claim;
}

TEST(FixingPreprocessor, TermRatesTakeTheStoredFixingOfTheirFixingDate) {
    auto store = std::make_shared<FixingStore>();
    ASSERT_TRUE(store->add_fixing(Kind::EURIBOR3m, eval - 2, 0.0275));
    const FixingPreprocessor fixings(store, eval);
    for (ContingentClaim fixed : {floating(Kind::EURIBOR3m, eval - 2, eval + 88),
                                  capped(floating(Kind::EURIBOR3m, eval - 2, eval + 88))}) {
        ASSERT_TRUE(fixings.process(fixed));
        EXPECT_EQ(fixed.fixing, 0.0275);
        EXPECT_FALSE(simulation_request(fixed).forward);
    }
    // Fixing on the evaluation date itself is not history yet.
    ASSERT_TRUE(store->add_fixing(Kind::EURIBOR3m, eval, 0.028));
    ContingentClaim today = floating(Kind::EURIBOR3m, eval, eval + 90);
    const ContingentClaim before = today;
    ASSERT_TRUE(FixingPreprocessor(store, eval).process(today));
    EXPECT_EQ(today, before);
    // An index without rate conventions takes the fixing of its accrual
    // start, as a pricer's coupon on it does.
    const MarketIndex house = MarketIndex::other("HOUSE_ON");
    ASSERT_TRUE(store->add_fixing(house, eval - 5, 0.04));
    ASSERT_TRUE(store->add_fixing(house, eval - 1, 0.05));
    ContingentClaim elapsed = floating(house, eval - 5, eval - 1, 0.0, DayCounter::Actual365);
    ASSERT_TRUE(FixingPreprocessor(store, eval).process(elapsed));
    EXPECT_EQ(elapsed.fixing, 0.04);
}

TEST(FixingPreprocessor, ARunningOvernightCouponCompoundsItsPastAndSimulatesTheRest) {
    const auto store = sofr_fixings();
    const FixingPreprocessor fixings(store, eval);
    const Date start = eval - 10, end = eval + 20;
    ContingentClaim claim = floating(Kind::SOFR, start, end, 0.0015);
    ASSERT_TRUE(fixings.process(claim));
    const double a = compounded(store, start, eval);
    EXPECT_NEAR(claim.compounded_factor, a, 1e-15);
    EXPECT_EQ(claim.compounding_start, start);
    EXPECT_EQ(claim.accrual_start, eval);
    EXPECT_EQ(claim.fixing, std::nullopt);
    EXPECT_EQ(simulation_request(claim).forward, (ForwardRateRequest{Kind::SOFR, start, eval, end}));
    // A second pass finds nothing more to compound.
    const ContingentClaim once = claim;
    ASSERT_TRUE(fixings.process(claim));
    EXPECT_EQ(claim, once);
    // (A (1 + F τ(E, T)) - 1 + s τ(G, T)) N DF: the past on the coupon's
    // Actual360, the forward growth on the model's Actual365, the spread on Actual360.
    const double f = 0.045, growth = f * 20.0 / 365.0, tau_gt = 30.0 / 360.0;
    EXPECT_NEAR(evaluate(claim, discounted(0.99, f), DayCounter::Actual365).value().value(),
                (a * (1.0 + growth) - 1.0 + 0.0015 * tau_gt) * 1e6 * 0.99, 1e-7);
}

// 14 to 18 February on a Friday evaluation date: the Friday's window runs
// over the holiday to Tuesday; the rest is forecast from Tuesday.
TEST(FixingPreprocessor, AWindowOverAHolidayEndsOnTheNextBusinessDay) {
    const auto store = sofr_fixings();
    const Date friday = d(2025, 2, 14);
    ContingentClaim claim = floating(Kind::SOFR, d(2025, 2, 12), d(2025, 3, 12));
    ASSERT_TRUE(FixingPreprocessor(store, friday + 1).process(claim));
    EXPECT_NEAR(claim.compounded_factor, compounded(store, d(2025, 2, 12), d(2025, 2, 18)), 1e-15);
    EXPECT_EQ(claim.accrual_start, d(2025, 2, 18));
}

TEST(FixingPreprocessor, AnElapsedOvernightCouponPaysItsCompoundedFixings) {
    const auto store = sofr_fixings();
    const Date start = d(2025, 2, 3), end = d(2025, 3, 3);
    // Paid on 5 March, valued the day before.
    const Date before_payment = d(2025, 3, 4);
    ContingentClaim claim = floating(Kind::SOFR, start, end, 0.0015);
    ASSERT_TRUE(FixingPreprocessor(store, before_payment).process(claim));
    // The fixing stored on the holiday is not compounded: 14 February's runs four days.
    const double a = compounded(store, start, end);
    const double tau = 28.0 / 360.0;
    ASSERT_TRUE(claim.fixing);
    EXPECT_NEAR(*claim.fixing, (a - 1.0) / tau, 1e-14);
    // (A - 1 + s τ) N DF: the coupon's Actual360 in both the factors and the value.
    EXPECT_NEAR(evaluate(claim, discounted(0.98), DayCounter::Actual365).value().value(),
                (a - 1.0 + 0.0015 * tau) * 1e6 * 0.98, 1e-7);
    // A period of no length is left unfixed.
    ContingentClaim empty = floating(Kind::SOFR, start, start);
    ASSERT_TRUE(FixingPreprocessor(store, before_payment).process(empty));
    EXPECT_EQ(empty.fixing, std::nullopt);
}

// An Actual365 coupon on SOFR, whose fixings accrue on Actual360: the pricers
// grow each day's fixing on the index's day count and quote the period's rate
// on the coupon's own; the claim pays that rate on its own day count, the
// part to come forecast on the model's basis.
TEST(FixingPreprocessor, ACouponOnAnotherDayCountThanItsIndexPaysThePricersCompoundedRate) {
    const auto store = sofr_fixings();
    const FixingSource stored = [&](const Date& day) -> std::optional<double> {
        const auto fixing = store->fixing(Kind::SOFR, day);
        if (!fixing) return std::nullopt;
        return *fixing;
    };
    struct Case {
        const char* name;
        Date evaluation, start, end;
    };
    // Elapsed: paid on 5 March, valued the day before. Running: to Thursday 3 April.
    const Case cases[] = {{"elapsed", d(2025, 3, 4), d(2025, 2, 3), d(2025, 3, 3)},
                          {"running", eval, d(2025, 3, 4), d(2025, 4, 3)}};
    for (const Case& c : cases) {
        // After the evaluation date: 4% continuously compounded.
        const CouponDiscountFactor<double> curve = [&](const Date& date) -> Result<double> {
            return std::exp(-0.04 * static_cast<double>(date - c.evaluation) / 365.0);
        };
        FloatingRateCoupon<double> coupon(Kind::SOFR, c.start, c.end, c.end + 2, 1e6, 0.0015);
        coupon.day_counter = DayCounter::Actual365;
        const double rate =
            compounded_overnight_rate(coupon, OvernightCouponConventions{}, c.evaluation, true, curve, stored).value();
        const double tau = static_cast<double>(c.end - c.start) / 365.0;

        ContingentClaim claim = floating(Kind::SOFR, c.start, c.end, 0.0015, DayCounter::Actual365);
        ASSERT_TRUE(FixingPreprocessor(store, c.evaluation).process(claim)) << c.name;
        SimulationResponse response = discounted(0.99);
        if (claim.compounding_start) {
            const Date from = *claim.accrual_start;
            response.forward_rate = Dual((curve(from).value() / curve(c.end).value() - 1.0) /
                                         (static_cast<double>(c.end - from) / 365.0));
        } else {
            ASSERT_TRUE(claim.fixing) << c.name;
            EXPECT_NEAR(*claim.fixing, rate, 1e-14) << c.name;
            // Written out: the days on Actual360, the period's rate on Actual365.
            EXPECT_NEAR(*claim.fixing, (compounded(store, c.start, c.end) - 1.0) / tau, 1e-14) << c.name;
        }
        EXPECT_NEAR(evaluate(claim, response, DayCounter::Actual365).value().value(),
                    (rate + 0.0015) * tau * 1e6 * 0.99, 1e-7)
            << c.name;
    }
}

// Thursday 13 to Sunday 16 March valued on Monday 17, with Thursday's,
// Friday's and Monday's fixings stored: Friday's accrues two days, to the
// period's end, however far the next stored fixing lies.
TEST(FixingPreprocessor, APeriodEndingOnADayWithoutAFixingStopsThere) {
    auto store = std::make_shared<FixingStore>();
    for (const auto& [day, rate] : {std::pair{d(2025, 3, 13), 0.0431}, {d(2025, 3, 14), 0.044}, {d(2025, 3, 17), 0.05}})
        ASSERT_TRUE(store->add_fixing(Kind::SOFR, day, rate));
    ContingentClaim claim = floating(Kind::SOFR, d(2025, 3, 13), d(2025, 3, 16));
    ASSERT_TRUE(FixingPreprocessor(store, d(2025, 3, 17)).process(claim));
    ASSERT_TRUE(claim.fixing);
    const double growth = (1.0 + 0.0431 / 360.0) * (1.0 + 0.044 * 2.0 / 360.0);
    EXPECT_NEAR(*claim.fixing, (growth - 1.0) / (3.0 / 360.0), 1e-14);
}

// Each fixing the pricers read must be stored: a term rate's of its fixing
// date, an overnight coupon's of each business day. The first one missing is
// refused with the store's own error, as a pricer's request is; a claim paid
// by the evaluation date reads none.
TEST(FixingPreprocessor, AMissingBusinessDayIsRefusedWithTheStoresError) {
    const auto full = sofr_fixings();
    FixingStore::Values values = full->values();
    values.at(Kind::SOFR).erase(d(2025, 3, 6));
    values.at(Kind::SOFR).erase(d(2025, 3, 10));
    const auto gapped = std::make_shared<FixingStore>(FixingStore::from_values(values).value());
    auto term = std::make_shared<FixingStore>();
    ASSERT_TRUE(term->add_fixing(Kind::TermSOFR3m, d(2025, 3, 3), 0.043));
    struct Case {
        const char* name;
        std::shared_ptr<FixingStore> store;
        ContingentClaim claim;
        std::optional<RVError> error;
    };
    const Case cases[] = {
        {"running", gapped, floating(Kind::SOFR, d(2025, 3, 3), d(2025, 4, 3)),
         RVError::not_found("Fixings of index SOFR for date 2025-03-06 not found in fixings data.")},
        {"elapsed", gapped, floating(Kind::SOFR, d(2025, 3, 4), d(2025, 3, 13)),
         RVError::not_found("Fixings of index SOFR for date 2025-03-06 not found in fixings data.")},
        {"no store", nullptr, floating(Kind::SOFR, d(2025, 3, 3), d(2025, 4, 3)),
         RVError::not_found("Index SOFR not found in fixings data.")},
        {"no fixings of the index", std::make_shared<FixingStore>(), floating(Kind::SOFR, d(2025, 3, 3), d(2025, 4, 3)),
         RVError::not_found("Index SOFR not found in fixings data.")},
        {"a term rate", gapped, floating(Kind::TermSOFR3m, d(2025, 3, 3), d(2025, 6, 3)),
         RVError::not_found("Index TermSOFR3m not found in fixings data.")},
        {"a capped term rate", gapped, capped(floating(Kind::TermSOFR3m, d(2025, 3, 3), d(2025, 6, 3))),
         RVError::not_found("Index TermSOFR3m not found in fixings data.")},
        {"a term rate on another day", term, floating(Kind::TermSOFR3m, d(2025, 3, 4), d(2025, 6, 4)),
         RVError::not_found("Fixings of index TermSOFR3m for date 2025-03-04 not found in fixings data.")},
        {"a term rate without store", nullptr, floating(Kind::TermSOFR3m, d(2025, 3, 3), d(2025, 6, 3)),
         RVError::not_found("Index TermSOFR3m not found in fixings data.")},
        // Paid on 12 March, before the evaluation date.
        {"paid", gapped, floating(Kind::SOFR, d(2025, 3, 3), d(2025, 3, 10)), std::nullopt},
        {"a term rate paid", term, floating(Kind::TermSOFR3m, d(2024, 12, 4), d(2025, 3, 4)), std::nullopt},
    };
    for (const Case& c : cases) {
        ContingentClaim claim = c.claim;
        const auto processed = FixingPreprocessor(c.store, eval).process(claim);
        if (c.error) {
            EXPECT_FALSE(processed) << c.name;
            if (!processed) {
                EXPECT_EQ(processed.error(), *c.error) << c.name;
            }
        } else {
            EXPECT_TRUE(processed) << c.name;
            EXPECT_EQ(claim, c.claim) << c.name;
        }
    }
}

TEST(ClaimCompression, MergesFixedAmountsOfOneDateAndCurrency) {
    const Date pay = d(2026, 1, 5);
    std::vector<ContingentClaim> claims{
        floating(Kind::SOFR, d(2025, 7, 1), d(2025, 12, 31)),
        fixed_claim("r1", pay, 100.0, 1.0),
        fixed_claim("lone", d(2026, 2, 5), 7.0, 3.0, Side::PayShort),
        fixed_claim("r2", pay, 50.0, 2.0),
        fixed_claim("p1", pay, 30.0, 1.0, Side::PayShort),
        fixed_claim("eur", pay, 1.0, 1.0, Side::LongReceive, Currency::EUR),
        fixed_claim("usd/eur", pay, 5.0, 1.0),
    };
    // A USD amount converted through EUR asks for another FX rate.
    claims[6].other_currency = Currency::EUR;
    const ContingentClaim lone = claims[2];
    const ContingentClaim eur = claims[5];
    const ContingentClaim crossed = claims[6];
    ClaimCompressionPreprocessor::compress(claims);
    ASSERT_EQ(claims.size(), 5u);
    EXPECT_EQ(claims[0].trade_id, "compressed");
    EXPECT_EQ(claims[0].leg_id, 0u);
    EXPECT_EQ(claims[0].side, Side::LongReceive);
    EXPECT_EQ(claims[0].notional, 1.0);
    EXPECT_EQ(claims[0].payment_date, pay);
    EXPECT_EQ(claims[0].currency, Currency::USD);
    EXPECT_EQ(claims[0].evaluation_strategy, ClaimEvaluationStrategy(FixedAmount{170.0}));
    EXPECT_FALSE(claims[0].market_index || claims[0].fixing || claims[0].accrual_start || claims[0].fixing_date);
    // Either currency separates groups; a group of one stays as it was.
    EXPECT_EQ(claims[1], crossed);
    EXPECT_EQ(claims[2], eur);
    EXPECT_EQ(claims[3], lone);
    EXPECT_TRUE(std::holds_alternative<FloatingCoupon>(claims[4].evaluation_strategy));
}

TEST(PreprocessorExecutor, LaysOutOneBlockPerClaimWithItsDiscountCurve) {
    NettingSets sets;
    const CsaTerms usd{.collateral_index = Kind::SOFR, .collateral_currency = Currency::USD};
    sets.emplace("B", NettingSet::with_csa_terms(
                          {fixed_claim("b1", d(2026, 1, 5), 1, 1), fixed_claim("b2", d(2026, 7, 5), 1, 1)}, usd));
    sets.emplace("A", NettingSet::with_csa_terms({fixed_claim("a1", d(2026, 3, 5), 1, 1, Side::LongReceive,
                                                              Currency::EUR),
                                                  floating(Kind::SOFR, d(2025, 3, 10), d(2025, 6, 10))},
                                                 usd));
    PreprocessorExecutor executor;
    executor.requests.resize(3);
    executor.preprocessors.push_back(std::make_unique<FixingPreprocessor>(sofr_fixings(), eval));
    ASSERT_TRUE(executor.visit(sets));
    ASSERT_EQ(executor.requests.size(), 4u);
    EXPECT_EQ(sets.at("A").claims[0].response_index, 0u);
    EXPECT_EQ(sets.at("A").claims[1].response_index, 1u);
    EXPECT_EQ(sets.at("B").claims[0].response_index, 2u);
    EXPECT_EQ(sets.at("B").claims[1].response_index, 3u);
    // The EUR claim is discounted on EUR collateralised in USD.
    EXPECT_EQ(executor.requests[0].discount,
              (DiscountRequest{MarketIndex::collateral(Currency::EUR, Currency::USD), d(2026, 3, 5)}));
    EXPECT_EQ(executor.requests[0].horizon_date, d(2026, 3, 5));
    EXPECT_EQ(executor.requests[2].discount, (DiscountRequest{Kind::SOFR, d(2026, 1, 5)}));
    // The fixing preprocessor ran: the running SOFR coupon now starts today.
    EXPECT_EQ(sets.at("A").claims[1].accrual_start, eval);
    EXPECT_EQ(executor.requests[1].forward->start, eval);
}

TEST(PreprocessorExecutor, AFixingThatCannotBeReadFailsTheVisit) {
    NettingSets sets;
    const CsaTerms usd{.collateral_index = Kind::SOFR, .collateral_currency = Currency::USD};
    sets.emplace("A", NettingSet::with_csa_terms({floating(Kind::SOFR, d(2025, 3, 10), d(2025, 6, 10))}, usd));
    PreprocessorExecutor executor;
    executor.preprocessors.push_back(std::make_unique<FixingPreprocessor>(std::make_shared<FixingStore>(), eval));
    const auto visited = executor.visit(sets);
    ASSERT_FALSE(visited);
    EXPECT_EQ(visited.error(), RVError::not_found("Index SOFR not found in fixings data."));
}

class RefusingPolicy final : public DiscountPolicy {
public:
    Result<MarketIndex> accept(const Discountable& item) const override {
        return Unexpected(RVError::not_found(fmt::format("no curve for {}", item.currency())));
    }
    std::vector<MarketIndex> discount_indices() const override { return {}; }
};

TEST(PreprocessorExecutor, APolicyThatRefusesAClaimFailsTheVisit) {
    NettingSets sets;
    NettingSet set = NettingSet::with_csa_terms({fixed_claim("x", d(2026, 1, 5), 1, 1)}, {});
    set.discount_policy = std::make_unique<RefusingPolicy>();
    sets.emplace("A", std::move(set));
    PreprocessorExecutor executor;
    const auto visited = executor.visit(sets);
    ASSERT_FALSE(visited);
    EXPECT_EQ(visited.error(), RVError::not_found("no curve for USD"));
}

}  // namespace
}  // namespace ravelind
