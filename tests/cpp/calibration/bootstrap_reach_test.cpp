#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "bootstrap_support.hpp"
#include "instruments/cashflows/floating_rate_coupon.hpp"

namespace ravelind {
namespace {

using namespace ravelind::testing;
using K = MarketIndex::Kind;
using Quotes = std::vector<std::pair<std::string, double>>;

// The objective keeps its policy by address: a temporary one must not compile.
static_assert(!std::is_constructible_v<BootstrapObjectiveFunc, const CurveConfiguration&, const BootstrappedCurveMap&,
                                       BootstrapDiscountPolicy, const FxStore&, const FixingStore*>);
static_assert(std::is_constructible_v<BootstrapObjectiveFunc, const CurveConfiguration&, const BootstrappedCurveMap&,
                                      const BootstrapDiscountPolicy&, const FxStore&, const FixingStore*>);

// The curve of the bootstrap benchmark: a one-day deposit and OIS from one
// week to thirty years.
Quotes benchmark_quotes() {
    Quotes quotes{{"FixedRateDeposit_USD_SOFR_1D", 0.0433}};
    double rate = 0.0432;
    for (const char* tenor : {"1W", "1M", "2M", "3M", "6M", "9M", "1Y", "2Y", "3Y", "5Y", "7Y", "10Y", "20Y", "30Y"}) {
        quotes.emplace_back(std::string("OIS_USD_SOFR_") + tenor, rate);
        rate -= 0.0006;
    }
    return quotes;
}

// A term curve discounted on SOFR; its basis swap also projects SOFR.
const Quotes term_quotes = {{"FixedRateDeposit_USD_TermSOFR3m_3M", 0.0435},
                            {"Swap_USD_TermSOFR3m_1Y", 0.0425},
                            {"Swap_USD_TermSOFR3m_2Y", 0.0415},
                            {"Swap_USD_TermSOFR3m_5Y", 0.0405},
                            {"BasisSwap_USD_SOFR_TermSOFR3m_7Y", 0.001}};

struct CurveSet {
    const char* name;
    Quotes quotes;
    std::vector<CurveConfiguration> configurations;
};

Quotes joined(Quotes a, const Quotes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<CurveSet> curve_sets() {
    const Quotes sofr = sofr_quotes({"1M", "3M", "6M", "1Y", "2Y", "5Y", "10Y"});
    const Quotes zero = {{"ZeroRate_USD_SOFR_6M", 0.041}, {"ZeroRate_USD_SOFR_2Y", 0.039}, {"ZeroRate_USD_SOFR_10Y", 0.037}};
    const Quotes components = {{"FixedRateDeposit_EUR_ESTR_1Y", 0.03}, {"FixedRateDeposit_EUR_ESTR_10Y", 0.028},
                               {"FixedRateDeposit_GBP_SONIA_2Y", 0.01}, {"FixedRateDeposit_GBP_SONIA_5Y", 0.011}};
    const auto term = configuration(K::TermSOFR3m, identifiers(term_quotes));
    return {
        {"benchmark curve", benchmark_quotes(), {configuration(K::SOFR, identifiers(benchmark_quotes()))}},
        {"term curve on a bootstrapped parent", joined(sofr, term_quotes),
         {configuration(K::SOFR, identifiers(sofr)), term}},
        {"term curve on a zero-rate parent", joined(zero, term_quotes), {configuration(K::SOFR, identifiers(zero)), term}},
        {"term curve on a composite parent",
         joined(components, term_quotes),
         {configuration(K::ESTR, {"FixedRateDeposit_EUR_ESTR_1Y", "FixedRateDeposit_EUR_ESTR_10Y"}),
          configuration(K::SONIA, {"FixedRateDeposit_GBP_SONIA_2Y", "FixedRateDeposit_GBP_SONIA_5Y"}),
          CurveConfiguration::composite(K::SOFR, K::ESTR, K::SONIA), term}},
    };
}

std::vector<std::uint64_t> bits(const std::vector<double>& values) {
    std::vector<std::uint64_t> out;
    for (double v : values) out.push_back(std::bit_cast<std::uint64_t>(v));
    return out;
}

std::vector<std::uint64_t> bits(const std::vector<std::vector<double>>& rows) {
    std::vector<std::uint64_t> out;
    for (const auto& row : rows)
        for (double v : row) out.push_back(std::bit_cast<std::uint64_t>(v));
    return out;
}

// Evaluating only the instruments a bump can reach changes no number: the
// solved factors, the sensitivity rows (own quotes and parents) and the
// Jacobian at the solution are those of evaluating every instrument.
TEST(BootstrapReach, ReachableColumnsGiveTheNumbersOfFullColumns) {
    for (const CurveSet& set : curve_sets()) {
        for (Interpolator interpolator : {Interpolator::Linear, Interpolator::LogLinear, Interpolator::CubicSpline}) {
            SCOPED_TRACE(::testing::Message() << set.name << ", interpolator " << static_cast<int>(interpolator));
            std::vector<CurveConfiguration> configurations = set.configurations;
            for (CurveConfiguration& c : configurations) c.interpolator = interpolator;
            const QuoteStore quotes = store(set.quotes);
            const auto build = [&](ColumnEvaluation columns) {
                return MultiCurveBootstrapper(configurations, usd_policy())
                    .with_column_evaluation(columns)
                    .bootstrap_with_snapshots(quotes, Level::Mid);
            };
            const auto reachable = build(ColumnEvaluation::Reachable);
            const auto every = build(ColumnEvaluation::EveryInstrument);
            ASSERT_TRUE(reachable) << reachable.error().to_string();
            ASSERT_TRUE(every) << every.error().to_string();
            for (CurveConfiguration c : configurations) {
                SCOPED_TRACE(c.market_index.to_string());
                const BootstrappedCurve& a = reachable->second.at(c.market_index);
                const BootstrappedCurve& b = every->second.at(c.market_index);
                EXPECT_EQ(bits(a.discount_factors), bits(b.discount_factors));
                ASSERT_EQ(a.ift_sensitivities.has_value(), b.ift_sensitivities.has_value());
                if (a.ift_sensitivities) {
                    EXPECT_EQ(bits(*a.ift_sensitivities), bits(*b.ift_sensitivities));
                }
                EXPECT_EQ(a.pillar_labels, b.pillar_labels);

                ASSERT_TRUE(c.resolve(quotes, Level::Mid));
                if (!c.calibration_instruments() || c.calibration_instruments()->empty()) continue;
                BootstrappedCurveMap others = reachable->second;
                others.erase(c.market_index);
                const std::vector<double> x(a.discount_factors.begin() + 1, a.discount_factors.end());
                const FxStore fx;
                const BootstrapDiscountPolicy policy = usd_policy();
                const auto jacobian = [&](ColumnEvaluation columns) {
                    const BootstrapObjectiveFunc objective(c, others, policy, fx, nullptr, columns);
                    return objective.jacobian(x).value();
                };
                EXPECT_EQ(bits(jacobian(ColumnEvaluation::Reachable)),
                          bits(jacobian(ColumnEvaluation::EveryInstrument)));
            }
        }
    }
}

// Whoever reads the dates a pillar moves, and only they, are evaluated in its column.
TEST(BootstrapReach, ColumnsEvaluateTheInstrumentsReadingThePillarsNeighbourhood) {
    // 1W, 3M and 1Y OIS after a one-day deposit: each OIS starts on the spot
    // date between the 1D and 1W pillars and pays a single coupon two days
    // after its end, on its own pillar date.
    const Quotes quotes = sofr_quotes({"1W", "3M", "1Y"});
    CurveConfiguration c = configuration(K::SOFR, identifiers(quotes));
    const BootstrappedCurveMap none;
    const FxStore fx;
    const BootstrapDiscountPolicy policy = usd_policy();
    for (const auto& [interpolator, expected] :
         std::vector<std::pair<Interpolator, std::vector<std::vector<std::size_t>>>>{
             // Pillar 1D: the deposit and every spot date; 1W: the spot dates and
             // the 1W and 3M coupons; 3M: the 3M and 1Y coupons; 1Y: the 1Y coupon.
             {Interpolator::LogLinear, {{0, 1, 2, 3}, {1, 2, 3}, {2, 3}, {3}}},
             {Interpolator::CubicSpline, {{0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}}}}) {
        c.interpolator = interpolator;
        ASSERT_TRUE(c.resolve(store(quotes), Level::Mid));
        const BootstrapObjectiveFunc objective(c, none, policy, fx, nullptr);
        // Before the first evaluation nothing is known: every instrument.
        EXPECT_EQ(objective.instruments_moved_by(K::SOFR, 4).size(), 4u);
        ASSERT_TRUE(objective.call(std::vector<double>(4, 0.99)));
        for (std::size_t j = 0; j < 4; ++j) {
            const auto moved = objective.instruments_moved_by(K::SOFR, j + 1);
            EXPECT_EQ(std::vector<std::size_t>(moved.begin(), moved.end()), expected[j]) << "pillar " << j;
        }
        EXPECT_TRUE(objective.instruments_moved_by(K::ESTR, 1).empty());
    }
}

std::vector<const Leg<double>*> legs(const CalibrationInstrument& instrument) {
    return std::visit(
        [](const auto& product) -> std::vector<const Leg<double>*> {
            if constexpr (requires { product.legs(); }) return {&product.legs()[0], &product.legs()[1]};
            else return {};
        },
        instrument.instrument.variant());
}

// Every floating coupon of the solved curve's instruments holds the rate the
// built curves project: no bumped column is the last evaluation.
TEST(BootstrapReach, FixingsAreProjectedOnTheSolvedCurves) {
    const auto projected = [](const BootstrappedCurve& curve, const FloatingRateCoupon<double>& c) {
        const double tau = year_fraction(c.day_counter, c.accrual_start_date, c.accrual_end_date);
        return (curve.discount_factor(c.accrual_start_date).value() / curve.discount_factor(c.accrual_end_date).value() -
                1.0) /
               tau;
    };
    const auto check_fixings = [&](const CurveConfiguration& c, const BootstrappedCurveMap& curves) {
        std::size_t checked = 0;
        for (const CalibrationInstrument& instrument : *c.calibration_instruments())
            for (const Leg<double>* leg : legs(instrument))
                for (const CashflowType<double>& flow : leg->cashflows)
                    if (const auto* coupon = std::get_if<FloatingRateCoupon<double>>(&flow.variant())) {
                        ASSERT_TRUE(coupon->fixing()) << instrument.pillar_label();
                        EXPECT_NEAR(*coupon->fixing(), projected(curves.at(coupon->index), *coupon), 1e-15)
                            << instrument.pillar_label() << " " << coupon->accrual_start_date.to_string();
                        ++checked;
                    }
        EXPECT_GT(checked, 0u);
    };
    MultiCurveBootstrapper bootstrapper({}, usd_policy());

    // A parent's pillars are bumped after the Newton solve; the basis swap's
    // SOFR leg projects on the parent.
    {
        const Quotes sofr = sofr_quotes({"1M", "6M", "1Y", "2Y", "5Y", "10Y"});
        const QuoteStore quotes = store(joined(sofr, term_quotes));
        CurveConfiguration parent = configuration(K::SOFR, identifiers(sofr));
        CurveConfiguration term = configuration(K::TermSOFR3m, identifiers(term_quotes));
        ASSERT_TRUE(parent.resolve(quotes, Level::Mid));
        ASSERT_TRUE(term.resolve(quotes, Level::Mid));
        BootstrappedCurveMap curves{{K::SOFR, bootstrapper.construct_curve(parent, {}, {}).value().curve}};
        curves.emplace(K::TermSOFR3m, bootstrapper.bootstrap_next_curve(K::TermSOFR3m, term, curves).value());
        check_fixings(term, curves);
    }
    // Starting factors that already reprice the quote: the Jacobian at the
    // start is the solve's last work.
    {
        const std::string id = "OIS_USD_SOFR_6M";
        CurveConfiguration c = configuration(K::SOFR, {id});
        ASSERT_TRUE(c.resolve(store({{id, 0.04}}), Level::Mid));
        const auto& coupon = std::get<FloatingRateCoupon<double>>(
            legs(c.calibration_instruments()->front())[1]->cashflows.front().variant());
        // The par rate on the start curve: log-linear from 1 to 0.99 at the pillar.
        const auto start_factor = [&](const Date& d) {
            return std::pow(0.99, year_fraction(DayCounter::Actual360, reference, d) /
                                      year_fraction(DayCounter::Actual360, reference,
                                                    c.calibration_instruments()->front().pillar_date));
        };
        const double par = (start_factor(coupon.accrual_start_date) / start_factor(coupon.accrual_end_date) - 1.0) /
                           year_fraction(coupon.day_counter, coupon.accrual_start_date, coupon.accrual_end_date);
        ASSERT_TRUE(c.resolve(store({{id, par}}), Level::Mid));
        const BootstrappedCurve curve = bootstrapper.bootstrap_next_curve(K::SOFR, c, {}).value();
        ASSERT_EQ(curve.discount_factors[1], 0.99);
        check_fixings(c, {{K::SOFR, curve}});
    }
}

}  // namespace
}  // namespace ravelind
