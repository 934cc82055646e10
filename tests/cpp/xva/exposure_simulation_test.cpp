// The chunked exposure simulation over a market model known in closed form:
// chunking, determinism across worker counts, failures, variation margin and
// CVA and FVA with their sensitivities by hand.

#include "xva/exposure_simulation.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../support/interruption_check.hpp"
#include "xva/worker_pool.hpp"
#include "xva_support.hpp"

namespace ravelind {
namespace {

using namespace xva_testing;
using Kind = MarketIndex::Kind;

const Date t0 = d(2025, 1, 2);

double tau(Date a, Date b) { return year_fraction(DayCounter::Actual365, a, b); }

TEST(PathChunks, CeilOfPathsOverWorkersEachTheLastShorter) {
    EXPECT_EQ(path_chunks(10, 4), (std::vector<PathChunk>{{0, 3}, {3, 6}, {6, 9}, {9, 10}}));
    EXPECT_EQ(path_chunks(3, 8), (std::vector<PathChunk>{{0, 1}, {1, 2}, {2, 3}}));
    EXPECT_EQ(path_chunks(8, 1), (std::vector<PathChunk>{{0, 8}}));
    EXPECT_TRUE(path_chunks(0, 4).empty());
    EXPECT_GE(xva_worker_count(0), 1u);
    EXPECT_EQ(xva_worker_count(3), 3u);
}

// One netting set "A" of fixed claims on SOFR, each claim's request a
// discount factor to its payment date.
struct Simulation {
    std::vector<Date> grid;
    std::vector<ContingentClaim> claims;
    FakeSetup setup;
    FactoryLists factories;
    std::map<std::string, VariationMarginSimulation> margins;
    std::map<std::string, std::vector<ContingentClaim>> sets;

    void add(const std::string& set, ContingentClaim claim) {
        claim.response_index = setup.requests.size();
        SimulationRequest request;
        request.discount = DiscountRequest{Kind::SOFR, claim.payment_date};
        setup.requests.push_back(request);
        sets[set].push_back(std::move(claim));
    }
    void cva_and_fva(const std::string& set, double spread, double recovery, double funding) {
        auto cva = std::make_unique<CvaFactory>();
        cva->credit_spread = spread;
        cva->recovery = recovery;
        cva->n_paths = setup.n_paths;
        auto fva = std::make_unique<FvaFactory>();
        fva->funding_spread = funding;
        fva->n_paths = setup.n_paths;
        factories[set].push_back(std::move(cva));
        factories[set].push_back(std::move(fva));
    }
    Result<ExposureResult> run(const XvaRunOptions& options = {}) const {
        std::map<std::string, std::vector<const ContingentClaim*>> claims;
        for (const auto& [name, list] : sets)
            for (const auto& claim : list) claims[name].push_back(&claim);
        return evaluate_with_margin(grid, claims, factories, margins, setup, setup.n_paths, options);
    }
};

TEST(ExposureSimulation, CvaAndFvaOfOnePathByHand) {
    Simulation s;
    s.grid = {t0, d(2025, 7, 2)};
    const Date pay = d(2026, 1, 2);
    s.setup.n_paths = 1;
    s.setup.rate = 0.03;
    s.add("A", fixed_claim("T", pay, 0.5, 2e6));
    s.cva_and_fva("A", 0.012, 0.4, 0.01);
    const auto result = s.run({.workers = 1});
    ASSERT_TRUE(result) << result.error().to_string();

    const double r = 0.03, n = 1e6;  // amount 0.5 on 2e6
    const double v0 = n * std::exp(-r * tau(t0, pay)), v1 = n * std::exp(-r * tau(s.grid[1], pay));
    const double d1 = std::exp(-r * tau(t0, s.grid[1]));
    const double s1 = std::exp(-0.02 * tau(t0, s.grid[1]));
    const double cva = 0.6 * v1 * d1 * (1.0 - s1);
    const double fva = v1 * 0.01 * tau(t0, s.grid[1]) * d1;
    ASSERT_EQ(result->exposures.size(), 1u);
    EXPECT_EQ(result->exposures[0].netting_set, "A");
    EXPECT_EQ(result->exposures[0].dates, s.grid);
    ASSERT_EQ(result->exposures[0].values.size(), 1u);
    EXPECT_NEAR(result->exposures[0].values[0][0], v0, 1e-8);
    EXPECT_NEAR(result->exposures[0].values[0][1], v1, 1e-8);
    ASSERT_EQ(result->xva_values.size(), 2u);
    EXPECT_EQ(result->xva_values[0].measure, "CVA");
    EXPECT_EQ(result->xva_values[1].measure, "FVA");
    EXPECT_NEAR(result->xva_values[0].value, cva, 1e-9);
    EXPECT_NEAR(result->xva_values[1].value, fva, 1e-9);

    // V_1 D_1 = N exp(-r τ(t0, T)): the derivative of the sum of both measures.
    std::map<std::string, double> sens(result->sensitivities.begin(), result->sensitivities.end());
    EXPECT_NEAR(sens.at("fake.rate"), -tau(t0, pay) * (cva + fva), 1e-6);
    EXPECT_NEAR(sens.at("A.CVA.credit_spread"), v1 * d1 * s1 * tau(t0, s.grid[1]), 1e-6);
    EXPECT_NEAR(sens.at("A.FVA.funding_spread"), fva / 0.01, 1e-6);
    EXPECT_EQ(sens.at("fake.fx"), 0.0);
}

TEST(ExposureSimulation, NoPathsGiveZerosAndNoRows) {
    Simulation s;
    s.grid = {t0, d(2025, 7, 2)};
    s.add("A", fixed_claim("T", d(2026, 1, 2), 1.0, 1e6));
    s.cva_and_fva("A", 0.01, 0.4, 0.01);
    const auto result = s.run();
    ASSERT_TRUE(result);
    ASSERT_EQ(result->exposures.size(), 1u);
    EXPECT_TRUE(result->exposures[0].values.empty());
    for (const auto& x : result->xva_values) EXPECT_EQ(x.value, 0.0);
    EXPECT_TRUE(result->sensitivities.empty());
}

TEST(ExposureSimulation, NettingSetsComeInNameOrder) {
    Simulation s;
    s.grid = {t0, d(2025, 7, 2)};
    s.setup.n_paths = 2;
    s.add("B", fixed_claim("b", d(2026, 1, 2), 1.0, 1e6));
    s.add("A", fixed_claim("a", d(2026, 1, 2), 1.0, -1e6));
    s.cva_and_fva("B", 0.01, 0.4, 0.01);
    s.cva_and_fva("A", 0.01, 0.4, 0.01);
    const auto result = s.run({.workers = 2});
    ASSERT_TRUE(result);
    ASSERT_EQ(result->exposures.size(), 2u);
    EXPECT_EQ(result->exposures[0].netting_set, "A");
    EXPECT_EQ(result->exposures[1].netting_set, "B");
    std::vector<std::string> order;
    for (const auto& x : result->xva_values) order.push_back(x.netting_set + "." + x.measure);
    EXPECT_EQ(order, (std::vector<std::string>{"A.CVA", "A.FVA", "B.CVA", "B.FVA"}));
    // A pays: no CVA, an FVA benefit.
    EXPECT_EQ(result->xva_values[0].value, 0.0);
    EXPECT_LT(result->xva_values[1].value, 0.0);
}

// A year of quarterly dates, 37 paths, and in netting set "A" four claims of
// alternating sign on the later dates.
Simulation alternating_quarters() {
    Simulation s;
    s.grid = {t0, d(2025, 4, 2), d(2025, 7, 2), d(2025, 10, 2), d(2026, 1, 2)};
    s.setup.n_paths = 37;
    s.setup.vol = 0.02;
    for (int k = 1; k <= 4; ++k) s.add("A", fixed_claim("a", s.grid[k], 0.01, 1e6 * (k % 2 ? 1 : -1)));
    return s;
}

TEST(ExposureSimulation, EachPathIsItsOwnWhateverTheWorkerCount) {
    Simulation s = alternating_quarters();
    s.add("B", fixed_claim("b", d(2026, 1, 2), 1.0, 1e5));
    s.cva_and_fva("A", 0.01, 0.4, 0.005);
    s.cva_and_fva("B", 0.02, 0.3, 0.005);
    const auto one = s.run({.workers = 1}).value();
    for (std::size_t workers : {2u, 8u}) {
        SCOPED_TRACE(workers);
        const auto other = s.run({.workers = workers}).value();
        ASSERT_EQ(other.exposures.size(), one.exposures.size());
        for (std::size_t c = 0; c < one.exposures.size(); ++c) {
            EXPECT_EQ(other.exposures[c].values, one.exposures[c].values);
            EXPECT_EQ(other.exposures[c].ee(), one.exposures[c].ee());
            EXPECT_EQ(other.exposures[c].epe(), one.exposures[c].epe());
        }
        double largest = 0.0;
        for (const auto& x : one.xva_values) largest = std::max(largest, std::abs(x.value));
        for (std::size_t k = 0; k < one.xva_values.size(); ++k)
            EXPECT_NEAR(other.xva_values[k].value, one.xva_values[k].value, 1e-10 * largest);
        ASSERT_EQ(other.sensitivities.size(), one.sensitivities.size());
        double largest_sens = 0.0;
        for (const auto& [label, x] : one.sensitivities) largest_sens = std::max(largest_sens, std::abs(x));
        for (std::size_t k = 0; k < one.sensitivities.size(); ++k) {
            EXPECT_EQ(other.sensitivities[k].first, one.sensitivities[k].first);
            EXPECT_NEAR(other.sensitivities[k].second, one.sensitivities[k].second, 1e-10 * largest_sens);
        }
    }
    // The same run without the tape: values unchanged, no sensitivities.
    const auto idle = s.run({.workers = 3, .sensitivities = false}).value();
    EXPECT_TRUE(idle.sensitivities.empty());
    EXPECT_EQ(idle.exposures[0].values, one.exposures[0].values);
    EXPECT_NEAR(idle.xva_values[0].value, one.xva_values[0].value, 1e-10 * std::abs(one.xva_values[0].value));
}

TEST(ExposureSimulation, TheLowestFailingChunkDecides) {
    Simulation s;
    s.grid = {t0, d(2025, 7, 2)};
    s.setup.n_paths = 8;
    s.add("A", fixed_claim("a", d(2026, 1, 2), 1.0, 1e6));
    // Chunks [0,2), [2,4), [4,6), [6,8): chunk 1 fails late, chunk 3 at once.
    s.setup.on_path = [](std::uint64_t path) -> Result<void> {
        if (path == 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return Unexpected(RVError::evaluation("path 2"));
        }
        if (path == 6) return Unexpected(RVError::evaluation("path 6"));
        return {};
    };
    const auto result = s.run({.workers = 4});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RVError::evaluation("path 2"));

    s.setup.on_path = [](std::uint64_t path) -> Result<void> {
        if (path == 5) stop("chunk model broke on path {}", path);
        return {};
    };
    EXPECT_THROW((void)s.run({.workers = 4}), InternalFault);
}

// The caller polls its own check while the chunks run on their threads; its
// stop ends every chunk at its next date, and the run fails with it.
TEST(ExposureSimulation, AStopOfTheCallerEndsEveryChunk) {
    Simulation s;
    s.grid = {t0, d(2025, 7, 2)};
    s.setup.n_paths = 4000;
    s.add("A", fixed_claim("a", d(2026, 1, 2), 1.0, 1e6));
    std::atomic<std::size_t> generated{0};
    // Four seconds of paths on each of two threads, uninterrupted.
    s.setup.on_path = [&](std::uint64_t) -> Result<void> {
        ++generated;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return {};
    };
    interruption_testing::CountingCheck first(1);
    const ScopedInterruptionCheck installed(first, std::chrono::steady_clock::duration::zero());
    const auto result = s.run({.workers = 2});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RVError::evaluation("Interrupted"));
    EXPECT_EQ(first.asked(), 1u);
    // Asked after at most one wait, the chunks end one path after the stop.
    EXPECT_LT(generated.load(), s.setup.n_paths / 4);
}

TEST(ExposureSimulation, ACheckThatNeverStopsChangesNoNumber) {
    Simulation s = alternating_quarters();
    s.cva_and_fva("A", 0.01, 0.4, 0.005);
    const auto plain = s.run({.workers = 3}).value();
    interruption_testing::CountingCheck never;
    const ScopedInterruptionCheck installed(never, std::chrono::steady_clock::duration::zero());
    const auto watched = s.run({.workers = 3}).value();
    EXPECT_GE(never.asked(), 1u);
    EXPECT_EQ(watched.exposures[0].values, plain.exposures[0].values);
    ASSERT_EQ(watched.xva_values.size(), plain.xva_values.size());
    for (std::size_t k = 0; k < plain.xva_values.size(); ++k)
        EXPECT_EQ(watched.xva_values[k].value, plain.xva_values[k].value);
    EXPECT_EQ(watched.sensitivities, plain.sensitivities);
}

// Margin of one netting set on one path: values in base currency, collateral
// in a currency worth X base units, remunerated at D per period.
struct Margin {
    VariationMarginSimulation simulation;
    std::vector<std::vector<SimulationResponse>> responses;

    Margin(CsaTerms csa, const std::vector<double>& dfs, const std::vector<double>& fx) {
        simulation.csa = csa;
        simulation.csa.variation_margin = true;
        // Positions: 0 the FX request, then one discount per later date.
        if (!fx.empty()) simulation.fx_request = 0;
        responses.resize(dfs.size() + 1);
        for (std::size_t i = 0; i < responses.size(); ++i) {
            responses[i].resize(1 + dfs.size());
            if (!fx.empty()) responses[i][0].fx_rate = Dual(fx[i]);
        }
        for (std::size_t k = 0; k < dfs.size(); ++k) {
            simulation.discount_requests.push_back(1 + k);
            responses[k][1 + k].discount_factor = Dual(dfs[k]);
        }
    }
    std::vector<double> adjust(const std::vector<double>& values) const {
        std::vector<Dual> v(values.begin(), values.end());
        const auto out = simulation.adjust_path(v, responses);
        EXPECT_TRUE(out) << out.error().to_string();
        std::vector<double> plain;
        if (out)
            for (const Dual& x : *out) plain.push_back(x.value());
        return plain;
    }
};

TEST(VariationMargin, CallsAboveTheThresholdsByTheMinimumTransferAmount) {
    const CsaTerms csa{.counterparty_threshold = 50.0, .own_threshold = 20.0, .minimum_transfer_amount = 10.0};
    const Margin m(csa, {0.5, 0.8, 1.0}, {});
    // t0: 100 -> target 50, called: 50 left. t1: balance 50 / 0.5 = 100;
    // value 155 -> target 105, move 5 < 10: the accrued 100 kept, 55 left.
    // t2: balance 125; value on the threshold -> target 0, called: 50 left.
    // t3: balance 0; -30 -> target -10, move 10 called: -20 left.
    const std::vector<double> out = m.adjust({100.0, 155.0, 50.0, -30.0});
    ASSERT_EQ(out.size(), 4u);
    EXPECT_DOUBLE_EQ(out[0], 50.0);
    EXPECT_DOUBLE_EQ(out[1], 55.0);
    EXPECT_DOUBLE_EQ(out[2], 50.0);
    EXPECT_DOUBLE_EQ(out[3], -20.0);

    // A minimum transfer larger than every move: nothing is ever called.
    const Margin large(CsaTerms{.minimum_transfer_amount = 1e9}, {0.9, 0.9, 0.9}, {});
    EXPECT_EQ(large.adjust({100.0, -150.0, 50.0, 7.0}), (std::vector<double>{100.0, -150.0, 50.0, 7.0}));
    // Zero thresholds and transfer amount: every value is collateralised away.
    const Margin full(CsaTerms{}, {0.9, 0.9, 0.9}, {});
    EXPECT_EQ(full.adjust({100.0, -150.0, 50.0, 7.0}), (std::vector<double>{0.0, 0.0, 0.0, 0.0}));
}

TEST(VariationMargin, ValuesInsideTheThresholdBandCallNothing) {
    // Thresholds 50 (counterparty) and 20 (own), every move called, no
    // remuneration. t0: 10 and t1: -15 lie between -20 and 50: nothing held.
    // t2: 60 -> 10 held, 50 left. t3: 10 is inside again: the 10 goes back.
    const CsaTerms csa{.counterparty_threshold = 50.0, .own_threshold = 20.0};
    const Margin m(csa, {1.0, 1.0, 1.0}, {});
    EXPECT_EQ(m.adjust({10.0, -15.0, 60.0, 10.0}), (std::vector<double>{10.0, -15.0, 50.0, 10.0}));
}

TEST(VariationMargin, ForeignCollateralIsCalledInItsOwnCurrency) {
    // Collateral worth 1.25 then 1.6 base units; threshold 40 collateral units.
    const CsaTerms csa{.counterparty_threshold = 40.0};
    const Margin m(csa, {1.0}, {1.25, 1.6});
    // t0: 100 base = 80 collateral -> balance 40, 40 left = 50 base. t1: 96
    // base = 60 collateral -> balance 20, 40 left = 64 base.
    const std::vector<double> out = m.adjust({100.0, 96.0});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_DOUBLE_EQ(out[0], 50.0);
    EXPECT_DOUBLE_EQ(out[1], 64.0);
}

TEST(VariationMargin, ResponsesItCannotUseFailThePath) {
    std::vector<Dual> values(2, Dual(100.0));
    const struct {
        const char* name;
        std::optional<double> df;
        std::optional<double> fx;
        RVError error;
    } cases[] = {
        {"missing discount", std::nullopt, 1.0, RVError::evaluation("Missing CSA remuneration discount")},
        {"zero discount", 0.0, 1.0, RVError::invalid_value("CSA remuneration discount must be finite and positive")},
        {"missing FX", 1.0, std::nullopt, RVError::evaluation("Missing CSA collateral FX rate")},
        {"negative FX", 1.0, -1.0, RVError::invalid_value("CSA collateral FX rate must be finite and positive")},
        {"NaN FX", 1.0, std::nan(""), RVError::invalid_value("CSA collateral FX rate must be finite and positive")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Margin m(CsaTerms{}, {1.0}, {1.0, 1.0});
        if (c.df)
            m.responses[0][1].discount_factor = Dual(*c.df);
        else
            m.responses[0][1].discount_factor.reset();
        if (c.fx)
            m.responses[1][0].fx_rate = Dual(*c.fx);
        else
            m.responses[1][0].fx_rate.reset();
        const auto out = m.simulation.adjust_path(values, m.responses);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), c.error);
    }
    Margin negative(CsaTerms{.own_threshold = -1.0}, {1.0}, {});
    EXPECT_EQ(negative.simulation.adjust_path(values, negative.responses).error(),
              RVError::invalid_value("CSA own_threshold must be finite and non-negative"));
}

}  // namespace
}  // namespace ravelind
