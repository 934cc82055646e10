// The XVA run over an engine filled from snapshots: its checks in step
// order, the exposure grid, and CVA against closed forms.

#include "xva/xva_engine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include "../support/interruption_check.hpp"
#include "xva/worker_pool.hpp"

#include "xva_support.hpp"

namespace ravelind {
namespace {

using namespace xva_testing;
using Kind = MarketIndex::Kind;

// Drives XvaEngine::run over curves, dates and settings filled in by hand, and checks what is
// refused, the exposure grid, the requests made, and CVA against closed forms. EngineRun bundles
// the engine with its netting sets and a FakeSetup that answers in place of the rate model. Two
// other set-ups end the run early: NoSimulation turns arrival at the simulation into a known
// error, and GivenValues returns chosen numbers straight to the profile checks. The worker pool
// that runs the chunks is also tested by itself, for its limit, its ordering and its reaction to a
// stop.
const Date t0 = d(2025, 1, 2);

// Yearly nodes from t0, the first with a factor of exactly 1. The twelve years reach past the
// latest payment here, 2035-01-02.
CurveSnapshot flat(double rate, int years = 12) {
    CurveSnapshot s;
    for (int y = 0; y <= years; ++y) {
        const Date date = t0.advance(y, TimeUnit::Years).value();
        s.dates.push_back(date);
        s.discount_factors.push_back(std::exp(-rate * ((date - t0) / 365.0)));
    }
    return s;
}

// The set-up holds a pointer to this object's engine.simulation_requests, so a copied or moved
// EngineRun would still look at the requests of the old one. Rate and path count exist on both
// sides and must agree, which the constructor and paths see to.
struct EngineRun {
    XvaEngine engine;
    NettingSets sets;
    FakeSetup setup;

    EngineRun() {
        engine.base_index = Kind::SOFR;
        engine.base_currency = Currency::USD;
        engine.evaluation_date = t0;
        engine.frequency = Frequency::Quarterly;
        // The claims' discount curves are looked up in the snapshots, which is why the tests with
        // another currency add theirs only there.
        engine.curve_snapshots.emplace(Kind::SOFR, flat(0.03));
        engine.discount_curves.emplace(Kind::SOFR, flat(0.03));
        setup.rate = 0.03;
        // A pointer and not a copy, because the requests are filled in during the run.
        setup.shared_requests = &engine.simulation_requests;
    }
    // Sets both counts at once. Tests that write engine.n_paths alone use a set-up that simulates
    // no path.
    void paths(std::size_t n) {
        engine.n_paths = n;
        setup.n_paths = n;
    }
    Result<ExposureResult> run(std::size_t workers = 2) {
        return engine.run(sets, setup, {.workers = workers});
    }
};

// Variation margin is off by default, and the default spread and recovery give a hazard rate of
// 0.012 / 0.6 = 0.02.
CsaTerms usd_csa(double spread = 0.012, double recovery = 0.4) {
    return CsaTerms{.collateral_index = Kind::SOFR, .collateral_currency = Currency::USD, .credit_spread = spread,
                    .recovery = recovery};
}

// Fails on the first claim it is asked about, so its error shows that a run got as far as
// preprocessing. Without a claim it would not be asked, hence the one-claim sets below.
class RefusingPolicy final : public DiscountPolicy {
public:
    Result<MarketIndex> accept(const Discountable&) const override {
        return Unexpected(RVError::not_found("refused"));
    }
    std::vector<MarketIndex> discount_indices() const override { return {}; }
};

TEST(XvaRun, ChecksInStepOrder) {
    // Each case breaks its own step and every later one it can, so the step
    // that reports shows the order.
    const struct {
        const char* name;
        // Applied to a fresh EngineRun for each case, so a change made by one case does not reach
        // the next.
        void (*arrange)(EngineRun&);
        RVError error;
    } cases[] = {
        {"CSA amounts before preprocessing",
         [](EngineRun& r) {
             // Two failures are set up at once, a negative threshold and a policy that refuses;
             // getting the CSA message proves that the terms are checked first.
             CsaTerms csa = usd_csa();
             csa.own_threshold = -1.0;
             NettingSet set = NettingSet::with_csa_terms({fixed_claim("x", d(2026, 1, 2), 1, 1)}, csa);
             set.discount_policy = std::make_unique<RefusingPolicy>();
             r.sets.emplace("A", std::move(set));
         },
         RVError::invalid_value("CSA own_threshold must be finite and non-negative")},
        {"recovery of one",
         [](EngineRun& r) { r.sets.emplace("A", NettingSet::with_csa_terms({}, usd_csa(0.01, 1.0))); },
         RVError::invalid_value("CSA recovery must be finite and in [0, 1)")},
        {"a refusing policy before the curves",
         [](EngineRun& r) {
             NettingSet set = NettingSet::with_csa_terms({fixed_claim("x", d(2026, 1, 2), 1, 1)}, usd_csa());
             set.discount_policy = std::make_unique<RefusingPolicy>();
             r.sets.emplace("A", std::move(set));
             // OtherFrequency has no tenor, so the grid would fail too if the run came that far.
             r.engine.frequency = Frequency::OtherFrequency;
         },
         RVError::not_found("refused")},
        {"the claims' discount curves before the grid",
         [](EngineRun& r) {
             r.sets.emplace("A", NettingSet::with_csa_terms({fixed_claim("x", d(2026, 1, 2), 1, 1, Side::LongReceive,
                                                                         Currency::EUR)},
                                                            usd_csa()));
             // The spot is supplied so that the missing discount curve for EUR under USD
             // collateral is the only lack on the claim's side.
             r.engine.fx_spots[Currency::EUR] = 1.1;
             r.engine.frequency = Frequency::OtherFrequency;
         },
         RVError::not_found("Discount curve COLL:EUR/USD resolved by a CSA discount policy is not configured in the "
                            "XVA engine; add an LgmModelConfig (and bootstrap the curve) for it")},
        {"a forward index not simulated",
         [](EngineRun& r) {
             // A fixed claim turned into a floating coupon. Its USD discounting is in place, which
             // leaves EURIBOR3m as the missing piece.
             ContingentClaim c = fixed_claim("FRN-1", d(2026, 1, 2), 1, 1);
             c.evaluation_strategy = FloatingCoupon{0.0, DayCounter::Actual360};
             c.market_index = MarketIndex(Kind::EURIBOR3m);
             r.sets.emplace("A", NettingSet::with_csa_terms({c}, usd_csa()));
         },
         RVError::not_found("Contingent claim 'FRN-1' needs forward index EURIBOR3m, which is not simulated in the "
                            "XVA engine")},
        {"a currency without FX model",
         [](EngineRun& r) {
             // The curve gets the claim past the discount check; no GBP spot is entered, and that
             // is what gets reported.
             r.engine.curve_snapshots.emplace(MarketIndex::collateral(Currency::GBP, Currency::USD), flat(0.04));
             r.sets.emplace("A", NettingSet::with_csa_terms({fixed_claim("GILT", d(2026, 1, 2), 1, 1,
                                                                         Side::LongReceive, Currency::GBP)},
                                                            usd_csa()));
         },
         RVError::not_found("Contingent claim 'GILT' pays in GBP, which has no FX model in the XVA engine")},
        {"a grid frequency without tenor before the margin",
         [](EngineRun& r) {
             CsaTerms csa = usd_csa();
             csa.variation_margin = true;
             csa.collateral_index = Kind::ESTR;
             r.sets.emplace("A", NettingSet::with_csa_terms({}, csa));
             r.engine.frequency = Frequency::OtherFrequency;
         },
         RVError::invalid_value("XVA grid frequency OtherFrequency has no tenor")},
        {"the remuneration curve before the base curve",
         [](EngineRun& r) {
             // Margin on ESTR without an ESTR curve, and a base index without a curve: the
             // margin's remuneration is looked up first.
             CsaTerms csa = usd_csa();
             csa.variation_margin = true;
             csa.collateral_index = Kind::ESTR;
             r.sets.emplace("A", NettingSet::with_csa_terms({}, csa));
             r.engine.base_index = Kind::SONIA;
         },
         RVError::not_found("Netting set 'A' requires simulated CSA remuneration curve ESTR")},
        {"an FX model for the collateral currency",
         [](EngineRun& r) {
             // Remuneration on SOFR is available, so only the EUR spot is lacking.
             CsaTerms csa = usd_csa();
             csa.variation_margin = true;
             csa.collateral_currency = Currency::EUR;
             r.sets.emplace("A", NettingSet::with_csa_terms({}, csa));
         },
         RVError::not_found("Netting set 'A' requires an FX model for collateral currency EUR")},
        {"the base curve before the factories",
         [](EngineRun& r) {
             // The set also lacks CSA terms, which would stop the factories; the base curve is
             // reported before that.
             r.sets.emplace("A", NettingSet{{}, std::nullopt, nullptr});
             r.engine.base_index = Kind::SONIA;
         },
         RVError::not_found("System (base) discount curve SONIA not configured in the XVA engine")},
        {"no CSA terms",
         [](EngineRun& r) {
             r.sets.emplace("A", NettingSet::with_csa_terms({}, usd_csa()));
             r.sets.emplace("B", NettingSet{{fixed_claim("x", d(2026, 1, 2), 1, 1)}, std::nullopt, nullptr});
         },
         RVError::invalid_value("Netting set 'B' has no CSA terms; build it with NettingSet::with_csa_terms")},
        {"a credit curve not bootstrapped",
         [](EngineRun& r) {
             CsaTerms csa = usd_csa();
             csa.credit_index = MarketIndex::credit("ACME");
             r.sets.emplace("A", NettingSet::with_csa_terms({}, csa));
         },
         RVError::not_found("Netting set 'A' references credit curve CREDIT:ACME, but it was not bootstrapped in "
                            "the pricing context")},
        {"a funding curve not bootstrapped",
         [](EngineRun& r) {
             CsaTerms csa = usd_csa();
             csa.funding_index = Kind::ESTR;
             r.sets.emplace("A", NettingSet::with_csa_terms({}, csa));
         },
         RVError::not_found("Netting set 'A' references funding curve ESTR, but it was not bootstrapped in the "
                            "pricing context")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRun r;
        r.paths(4);
        c.arrange(r);
        const auto result = r.run();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(), c.error.to_string());
    }
}

TEST(XvaRun, TheGridRunsFromTheEvaluationDateToTheLastPayment) {
    EngineRun r;
    r.paths(2);
    // 13 months at Quarterly: the short period comes first.
    r.sets.emplace("A", NettingSet::with_csa_terms({fixed_claim("x", d(2026, 2, 2), 1, 1)}, usd_csa()));
    const auto result = r.run();
    ASSERT_TRUE(result) << result.error().to_string();
    // Counted back from the last payment in steps of three months, which leaves one month between
    // 2025-01-02 and 2025-02-02.
    EXPECT_EQ(result->exposures.at(0).dates,
              (std::vector<Date>{t0, d(2025, 2, 2), d(2025, 5, 2), d(2025, 8, 2), d(2025, 11, 2), d(2026, 2, 2)}));
    // The claim's block, then no margin requests.
    EXPECT_EQ(r.engine.simulation_requests.size(), 1u);
    EXPECT_EQ(r.engine.simulation_requests[0].discount, (DiscountRequest{Kind::SOFR, d(2026, 2, 2)}));

    // No claim anywhere: one year at the frequency, every value zero.
    EngineRun empty;
    empty.paths(3);
    empty.engine.frequency = Frequency::Semiannual;
    empty.sets.emplace("A", NettingSet::with_csa_terms({}, usd_csa()));
    const auto zero = empty.run().value();
    EXPECT_EQ(zero.exposures.at(0).dates, (std::vector<Date>{t0, d(2025, 7, 2), d(2026, 1, 2)}));
    EXPECT_EQ(zero.exposures.at(0).ee(), (std::vector<double>{0, 0, 0}));
    for (const auto& x : zero.xva_values) EXPECT_EQ(x.value, 0.0);

    // Once: the evaluation date and the grid end alone.
    EngineRun once;
    once.paths(1);
    once.engine.frequency = Frequency::Once;
    once.sets.emplace("A", NettingSet::with_csa_terms({fixed_claim("x", d(2027, 3, 1), 1, 1)}, usd_csa()));
    EXPECT_EQ(once.run().value().exposures.at(0).dates, (std::vector<Date>{t0, d(2027, 3, 1)}));

    // No netting set at all: no cube, no value.
    EngineRun none;
    none.paths(2);
    const auto nothing = none.run().value();
    EXPECT_TRUE(nothing.exposures.empty());
    EXPECT_TRUE(nothing.xva_values.empty());
}

TEST(XvaRun, MarginRequestsFollowTheClaimsRequests) {
    EngineRun r;
    r.paths(2);
    // Gives EUR its FX model; the USD claim under EUR collateral further needs the USD/EUR
    // collateral curve.
    r.engine.fx_spots[Currency::EUR] = 1.1;
    CsaTerms csa = usd_csa();
    csa.variation_margin = true;
    csa.collateral_currency = Currency::EUR;
    r.engine.curve_snapshots.emplace(MarketIndex::collateral(Currency::USD, Currency::EUR), flat(0.03));
    r.sets.emplace("A", NettingSet::with_csa_terms({fixed_claim("x", d(2025, 7, 2), 1, 1e6)}, csa));
    // Variation margin off needs no remuneration curve, however it is named.
    CsaTerms off = usd_csa();
    off.collateral_index = Kind::ESTR;
    r.sets.emplace("B", NettingSet::with_csa_terms({}, off));
    const auto result = r.run();
    ASSERT_TRUE(result) << result.error().to_string();
    const auto& requests = r.engine.simulation_requests;
    // One request for the claim, one for the FX rate of the collateral currency, and one SOFR
    // discount for each grid date after the evaluation date, 2025-04-02 and 2025-07-02.
    ASSERT_EQ(requests.size(), 1u + 1u + 2u);
    EXPECT_EQ(requests[1].fx, (FxRequest{std::nullopt, std::nullopt, Currency::EUR}));
    EXPECT_EQ(requests[2].discount, (DiscountRequest{Kind::SOFR, d(2025, 4, 2)}));
    EXPECT_EQ(requests[3].discount, (DiscountRequest{Kind::SOFR, d(2025, 7, 2)}));
    // Zero thresholds: everything collateralised, no CVA or FVA, while the
    // exposure still shows the value before collateral.
    EXPECT_GT(result->exposures.at(0).ee().at(0), 0.0);
    for (const auto& x : result->xva_values) EXPECT_NEAR(x.value, 0.0, 1e-9);
}

TEST(XvaRun, DeterministicCvaOfOnePaymentInClosedForm) {
    EngineRun r;
    r.paths(3);
    const Date pay = d(2030, 2, 15);
    const double n = 1e6, rate = 0.03, s = 0.012, recovery = 0.4;
    r.sets.emplace("A", NettingSet::with_csa_terms({fixed_claim("zero", pay, 1.0, n)}, usd_csa(s, recovery)));
    const auto result = r.run(2);
    ASSERT_TRUE(result) << result.error().to_string();
    const auto& grid = result->exposures.at(0).dates;
    ASSERT_EQ(grid.back(), pay);
    // On the payment date nothing is left to pay, so the last interval has no exposure and default
    // counts only up to the date before.
    const Date last_before = grid[grid.size() - 2];
    const double lambda = s / (1.0 - recovery);
    const double p0t = std::exp(-rate * ((pay - t0) / 365.0));
    // Rates are deterministic, so the value at each earlier date discounted to today is the same n
    // x P(0,T), and the interval default probabilities add up to one survival difference. With
    // 1,870 days to payment and 1,778 to the date before it: 0.6 x 1e6 x 0.8575 x 0.0928, about
    // 47,760.
    const double expected = (1.0 - recovery) * n * p0t * (1.0 - std::exp(-lambda * ((last_before - t0) / 365.0)));
    EXPECT_NEAR(result->xva_values.at(0).value, expected, 1e-12 * expected);
}

TEST(XvaRun, CvaIsTheDiscountedDefaultWeightedProfile) {
    EngineRun r;
    r.paths(64);
    r.setup.vol = 0.05;
    std::vector<ContingentClaim> claims;
    // Quarterly amounts of 20,000, but -40,000 for the third and sixth, so that the netted value
    // can take either sign and the cut at zero matters.
    for (int k = 1; k <= 8; ++k)
        claims.push_back(fixed_claim("swap", t0.advance(3 * k, TimeUnit::Months).value(), 0.02, k % 3 ? 1e6 : -2e6));
    const double s = 0.02, recovery = 0.35;
    r.sets.emplace("A", NettingSet::with_csa_terms(claims, usd_csa(s, recovery)));
    const auto result = r.run(4);
    ASSERT_TRUE(result) << result.error().to_string();
    const NpvCube& cube = result->exposures.at(0);
    const auto epe = cube.epe();
    const double lambda = s / (1.0 - recovery);
    double expected = 0.0;
    for (std::size_t i = 1; i < cube.dates.size(); ++i) {
        const double t_prev = (cube.dates[i - 1] - t0) / 365.0, t = (cube.dates[i] - t0) / 365.0;
        // Exposure is averaged over the 64 paths first and discounted afterwards; that gives the
        // engine's number because one plain factor per date applies to all paths. The loop starts
        // at 1 since the first date ends no interval.
        expected += epe[i] * std::exp(-0.03 * t) * (std::exp(-lambda * t_prev) - std::exp(-lambda * t));
    }
    expected *= 1.0 - recovery;
    // A zero profile would make the relative tolerance zero and the comparison empty.
    ASSERT_GT(expected, 0.0);
    EXPECT_NEAR(result->xva_values.at(0).value, expected, 1e-12 * expected);
}

// A set-up that builds nothing: a run that reaches the simulation ends here.
class NoSimulation final : public XvaModelSetup {
public:
    Result<ChunkResult> with_model(std::span<const Date>, const ChunkBody&) const override {
        // An error with a text of its own, so seeing it means that the checks before the
        // simulation let the run through.
        return Unexpected(RVError::evaluation("simulation reached"));
    }
};

TEST(XvaRun, RefusesAnExposureCubeAboveItsBound) {
    // One netting set without claims on the two-date grid of Once: a row of
    // 2 x 8 bytes and its own 64 (its vector, twice while merged, and its heap
    // block's header and rounding), 80 bytes a path: 6,710,886 paths fit in 2^29
    // bytes. 2^63 paths of 80 bytes are 40 x 2^64 bytes, 0 once wrapped.
    for (const auto& [paths, refused] : {std::pair<std::size_t, bool>{6'710'886, false},
                                         {6'710'887, true},
                                         {std::size_t{1} << 63, true}}) {
        SCOPED_TRACE(paths);
        EngineRun r;
        r.engine.frequency = Frequency::Once;
        r.engine.n_paths = paths;
        r.sets.emplace("A", NettingSet::with_csa_terms({}, usd_csa()));
        const auto result = r.engine.run(r.sets, NoSimulation{}, {.workers = 1});
        ASSERT_FALSE(result);
        if (refused)
            EXPECT_EQ(result.error(), RVError::invalid_value(fmt::format(
                                          "XVA exposure cube of {} paths x 1 netting sets x (2 grid dates x 8 + 64) "
                                          "bytes exceeds the bound of 536870912 bytes",
                                          paths)));
        else
            EXPECT_EQ(result.error(), RVError::evaluation("simulation reached"));
    }
}

// Paths x grid dates x requests, each at least one, bound the run's time
// whether or not it has a cube: without netting sets the one-year grid of
// Once has 2 dates and no request, so 2 x 10^9 paths are the most.
TEST(XvaRun, RefusesRunsAboveTheAnswerBound) {
    struct Case {
        const char* what;
        std::size_t paths;
        // Without a netting set there is no cube, so the answer bound is the one that has to
        // refuse the run.
        bool netting_set;
        std::string refusal;
    };
    // Used through fmt::runtime, since a std::string cannot be checked as a format at compile
    // time. The message shows the real counts, so it says 0 requests where 1 was counted.
    const std::string above =
        "Invalid value error: XVA run of {} paths x {} dates x {} requests exceeds the bound of 4000000000 answers, "
        "counted with at least one date and one request";
    // At the bound, 4,000,000 x 5 x 200 is exactly 4 x 10^9. The cube of that run takes 4,000,000
    // x (5 x 8 + 64) = 416,000,000 bytes, below 2^29, so one path more is refused for its answers
    // and not for its cube.
    const Case cases[] = {
        {"no netting sets at the bound", 2'000'000'000, false, ""},
        {"no netting sets above it", 2'000'000'001, false, fmt::format(fmt::runtime(above), 2'000'000'001, 2, 0)},
        {"2^62 paths without netting sets", std::size_t{1} << 62, false,
         fmt::format(fmt::runtime(above), std::size_t{1} << 62, 2, 0)},
        // 2^63 x 2 answers are 2^64, 0 once wrapped.
        {"2^63 paths without netting sets", std::size_t{1} << 63, false,
         fmt::format(fmt::runtime(above), std::size_t{1} << 63, 2, 0)},
        // 200 amounts paid on 2026-01-02, one request each, on its quarterly
        // grid of 5 dates: 4,000,000 paths, whose cube fits its own bound.
        {"claims at the bound", 4'000'000, true, ""},
        {"claims above it", 4'000'001, true, fmt::format(fmt::runtime(above), 4'000'001, 5, 200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineRun r;
        r.engine.n_paths = c.paths;
        if (c.netting_set) {
            std::vector<ContingentClaim> claims;
            for (int k = 0; k < 200; ++k) claims.push_back(fixed_claim("F", d(2026, 1, 2), 1.0, 1.0));
            r.sets.emplace("A", NettingSet::with_csa_terms(std::move(claims), usd_csa()));
        } else {
            // Once gives the two dates the cases count with; the branch above keeps EngineRun's
            // Quarterly and its five dates.
            r.engine.frequency = Frequency::Once;
        }
        const auto result = r.engine.run(r.sets, NoSimulation{}, {.workers = 1});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(), c.refusal.empty() ? "Evaluation error: simulation reached" : c.refusal);
    }
}

TEST(XvaRun, RefusesARunWithoutPaths) {
    EngineRun r;
    r.paths(0);
    r.sets.emplace("A", NettingSet::with_csa_terms({fixed_claim("F", d(2026, 1, 2), 1.0, 1.0)}, usd_csa()));
    // Each path's share of a measure is divided by n_paths, so zero has to be stopped before the
    // simulation. The JSON reader lets it through.
    const auto result = r.run(1);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RVError::invalid_value("n_paths must be positive"));
}

// An amount on an FX spot observed and paid on `pay`.
ContingentClaim spot_claim(Date pay) {
    MakeContingentClaim m;
    m.trade_id = "O";
    m.leg_id = 0;
    m.side = Side::LongReceive;
    m.payment_date = pay;
    m.currency = Currency::USD;
    m.notional = 1.0;
    m.market_index = MarketIndex::fx_pair(FxPair{Currency::EUR, Currency::USD});
    m.evaluation_strategy = OptionCashflow{PayoffOps::index(), pay};
    return std::move(m).build().value();
}

TEST(XvaRun, RefusesPathStorageAboveItsBound) {
    // n claims all paid on the last day of a daily grid of D dates: each is
    // still to be paid on D - 1 of them. Walked date by date, one worker
    // keeps D x (2,048 + 64) + n x 512 + n (D - 1) x 104 bytes for its paths:
    // an answer's place (8), prepared parts (48), their adjoints (32) and the
    // path's two exponentials (16). A claim on a spot has its paths recorded
    // whole: 3,584 bytes an answer still to be given and 336 a date and
    // request instead of the 104. Such a claim is then refused, since the
    // model simulates no spot: that refusal shows the sizes let it through.
    const Date pay = t0.advance(10, TimeUnit::Years).value();
    // Both ends count: 3,652 days apart make 3,653 dates.
    const std::uint64_t dates = static_cast<std::uint64_t>(pay - t0) + 1;
    struct Case {
        const char* what;
        bool on_spot;
        std::uint64_t (*per_claim)(std::uint64_t dates);
    };
    const Case cases[] = {
        {"walked", false, [](std::uint64_t D) { return 512 + (D - 1) * 104; }},
        {"recorded whole", true, [](std::uint64_t D) { return 512 + (D - 1) * 3584 + D * 336; }},
    };
    for (const Case& c : cases) {
        // The bytes one worker needs for n claims. The engine's message repeats its own figure, so
        // the two counts are compared to the byte.
        auto storage = [&](std::uint64_t n) { return dates * 2112 + n * c.per_claim(dates); };
        // Finds the largest number of claims under 2^29 bytes. Walked claims take 512 + 3,652 x
        // 104 = 380,320 bytes each beside 7,715,136 for the dates, so 1,391 fit; claims recorded
        // whole take 14,316,688 each, so 36 fit.
        std::uint64_t fits = 0;
        while (storage(fits + 1) <= (std::uint64_t{1} << 29)) ++fits;
        for (const auto& [n, refused] : {std::pair<std::uint64_t, bool>{fits, false}, {fits + 1, true}}) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << n << " claims");
            EngineRun r;
            r.engine.frequency = Frequency::Daily;
            // Few paths keep the other two bounds out of reach: 8 x 3,653 x 1,392 is about 41
            // million answers. The storage formula has no path count in it.
            r.engine.n_paths = 8;
            std::vector<ContingentClaim> claims;
            for (std::uint64_t k = 0; k < n; ++k)
                claims.push_back(c.on_spot ? spot_claim(pay) : fixed_claim("F", pay, 1.0, 1.0));
            r.sets.emplace("A", NettingSet::with_csa_terms(std::move(claims), usd_csa()));
            const auto result = r.engine.run(r.sets, NoSimulation{}, {.workers = 1});
            ASSERT_FALSE(result);
            if (refused)
                EXPECT_EQ(result.error(),
                          RVError::invalid_value(fmt::format(
                              "XVA path storage of {} bytes for {} grid dates, 1 netting sets, {} requests and {} "
                              "answers still to be given exceeds the bound of 536870912 bytes per worker",
                              storage(n), dates, n, n * (dates - 1))));
            else if (c.on_spot)
                EXPECT_EQ(result.error().to_string(),
                          "Invalid value error: Contingent claim 'O' observes the spot of FxPair(EURUSD) on "
                          "2035-01-02, which the XVA model does not simulate");
            else
                EXPECT_EQ(result.error(), RVError::evaluation("simulation reached"));
        }
    }
}

TEST(WorkerPool, RunsAtMostTheGivenNumberOfChunksAtOnceAndKeepsTheirOrder) {
    std::atomic<int> running{0}, most{0};
    const auto results = run_on_workers<std::size_t>(
        12,
        [&](std::size_t k) -> Result<std::size_t> {
            const int now = ++running;
            // Raises most to now without a lock. A failed exchange reloads seen, so the loop ends
            // once this thread has stored its count or another has stored one at least as high.
            for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            // Keeps chunks overlapping; without the pause one worker could finish them one after
            // another and the lower bound of two would not hold.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            --running;
            return k * k;
        },
        3);
    ASSERT_TRUE(results);
    // Results stand by chunk number, not by the order in which they finished.
    for (std::size_t k = 0; k < 12; ++k) EXPECT_EQ((*results)[k], k * k);
    EXPECT_LE(most.load(), 3);
    EXPECT_GE(most.load(), 2);
}

// Hands back one path's values as they are given, with finite measures:
// the profile checks see exactly these numbers.
class GivenValues final : public XvaModelSetup {
public:
    std::vector<double> values;
    Result<ChunkResult> with_model(std::span<const Date>, const ChunkBody&) const override {
        ChunkResult out;
        // A single path with one value per grid date. The sums are finite zeros, so no check of
        // the measures can fail before the profiles are examined.
        out.rows = {{values}};
        out.sums = {{0.0, 0.0}};
        return out;
    }
};

TEST(XvaRun, AProfileThatIsNotFiniteIsRefusedByItsName) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<double> values;
        std::string message;
    };
    // One path on the grid of Once to 2026-01-02: its mean is its value.
    const Case cases[] = {
        {{1.0, -inf}, "Invalid value error: Nonfinite ENE of netting set 'A' on 2026-01-02: -inf"},
        {{inf, 1.0}, "Invalid value error: Nonfinite EPE of netting set 'A' on 2025-01-02: inf"},
        {{1.0, std::numeric_limits<double>::quiet_NaN()},
         "Invalid value error: Nonfinite EPE of netting set 'A' on 2026-01-02: NaN"},
    };
    // An exposure of -inf has a positive part of zero, so the EPE is finite and the ENE is what
    // fails. With inf and NaN the EPE itself is not finite and is reported.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EngineRun r;
        r.paths(1);
        r.engine.frequency = Frequency::Once;
        r.sets.emplace("A", NettingSet::with_csa_terms({fixed_claim("F", d(2026, 1, 2), 1.0, 1.0)}, usd_csa()));
        GivenValues setup;
        setup.values = c.values;
        const auto result = r.engine.run(r.sets, setup, {.workers = 1});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(), c.message);
    }
}

// The caller's stop reaches the chunks running, which end at their next
// poll, and no chunk starts after it.
TEST(WorkerPool, AStopOfTheCallerEndsTheChunksAndStartsNoMore) {
    std::atomic<int> started{0};
    interruption_testing::CountingCheck first(1);
    // Declared after first and therefore removed before it is destroyed.
    const ScopedInterruptionCheck installed(first, std::chrono::steady_clock::duration::zero());
    const auto results = run_on_workers<int>(
        8,
        [&](std::size_t) -> Result<int> {
            ++started;
            // Two seconds of polled work, uninterrupted.
            for (int i = 0; i < 2000; ++i) {
                // RV_CHECK leaves the chunk with the error, so the stop is noticed after about a
                // millisecond of work and not after the full two seconds.
                RV_CHECK(check_interruption());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return 0;
        },
        2);
    ASSERT_FALSE(results);
    EXPECT_EQ(results.error(), RVError::evaluation("Interrupted"));
    // The caller's check is asked once; after it has said stop, the other chunk ends without
    // asking it again.
    EXPECT_EQ(first.asked(), 1u);
    // One chunk for each of the two workers; the other six were never begun.
    EXPECT_EQ(started.load(), 2);
}

// A run whose values, sensitivities or profiles are not all finite fails,
// naming the first such number, instead of reporting it.
TEST(XvaRun, NumbersThatAreNotFiniteAreRefused) {
    const Date pay = d(2026, 2, 15);
    const double huge = std::numeric_limits<double>::max();
    struct Case {
        const char* what;
        double rate;
        // Each entry is the notional of one claim, all paid on the same day, so the entries add up
        // on every path.
        std::vector<double> notionals;
        std::string message;
        // On unless a case turns it off. The same notional of 0.6 x the largest double runs twice:
        // with sensitivities it fails there, without them it gets as far as the profiles.
        bool sensitivities = true;
    };
    // At a rate of 0.03 a claim is worth about 0.967 of its notional today. Two receipts of the
    // largest double therefore overflow to inf, and so does the CVA. Two payments overflow to
    // -inf, which the CVA cuts to zero, while the FVA multiplies it by a funding spread of 0,
    // giving NaN. For 0.6, one path holds 0.58 of the largest double and the two together 1.16.
    const Case cases[] = {
        {"a NaN rate in the model", std::numeric_limits<double>::quiet_NaN(), {1e6},
         "Invalid value error: Nonfinite CVA of netting set 'A': NaN"},
        {"receipts that overflow", 0.03, {huge, huge}, "Invalid value error: Nonfinite CVA of netting set 'A': inf"},
        {"payments that overflow", 0.03, {-huge, -huge}, "Invalid value error: Nonfinite FVA of netting set 'A': NaN"},
        // Each path's value is finite and so are the measures, which weight
        // them down; their sweep overflows, and the profiles sum the two
        // paths past the largest double.
        {"a sensitivity that overflows", 0.03, {0.6 * huge},
         "Invalid value error: Nonfinite XVA sensitivity to 'A.CVA.credit_spread': NaN"},
        {"a profile that overflows", 0.03, {0.6 * huge},
         "Invalid value error: Nonfinite EPE of netting set 'A' on 2025-01-02: inf", false},
        {"finite", 0.03, {1e6, -2e6}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EngineRun r;
        r.paths(2);
        r.setup.rate = c.rate;
        std::vector<ContingentClaim> claims;
        for (double n : c.notionals) claims.push_back(fixed_claim("T", pay, 1.0, n));
        r.sets.emplace("A", NettingSet::with_csa_terms(claims, usd_csa()));
        const auto result = r.engine.run(r.sets, r.setup, {.workers = 1, .sensitivities = c.sensitivities});
        if (c.message.empty()) {
            ASSERT_TRUE(result) << result.error().to_string();
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().to_string(), c.message);
        }
    }
}

}  // namespace
}  // namespace ravelind
