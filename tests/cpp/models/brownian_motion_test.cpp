#include "models/brownian_motion.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "calibration/black_term_volatility.hpp"
#include "calibration/volatility_surface_builder.hpp"

namespace ravelind {
namespace {

const Date start = Date::from_ymd(2025, 1, 1);

// The integral of sigma^2 from 0 to t for 0.2 up to 1 and 0.3 beyond.
double two_piece_variance(double t) { return 0.04 * std::min(t, 1.0) + 0.09 * std::max(t - 1.0, 0.0); }

// Each log step has the variance of the volatility over it, whatever the grid:
// from a path of zero draws, log(S/S0) = (r - q) t - W(t) / 2; the draws add
// sqrt(W(t) - W(t_prev)) z at each step.
TEST(BrownianMotionPaths, EachStepTakesTheVarianceOfTheVolatilityOverIt) {
    const double spot = 50.0, r = 0.03, q = 0.01;
    const BrownianMotion model(q, std::make_unique<PiecewiseConstantVolatility>(
                                      *PiecewiseConstantVolatility::make({{0.0, 0.2}, {1.0, 0.3}})),
                               spot, r);
    const std::vector<double> grids[] = {
        {2.0},              // one step over both pieces: W = 0.13
        {1.0},              // ends where the second piece starts: 0.2 alone
        {0.5, 1.0, 2.0},    // every step inside one piece
        {0.5, 1.5, 2.0},    // the second step crosses
        {0.25, 0.75, 3.0},  // the last step crosses and runs beyond the last start
    };
    for (const auto& times : grids) {
        SCOPED_TRACE(testing::Message() << "dates " << times.size() << " last " << times.back());
        std::vector<double> draws(times.size()), zeros(times.size(), 0.0);
        for (std::size_t i = 0; i < times.size(); ++i) draws[i] = 0.7 - 0.9 * static_cast<double>(i);
        std::vector<double> drawn(times.size()), drift(times.size());
        ASSERT_TRUE(model.generate(times, draws, drawn));
        ASSERT_TRUE(model.generate(times, zeros, drift));
        double prev = 0.0, diffusion = 0.0;
        for (std::size_t i = 0; i < times.size(); ++i) {
            const double t = times[i];
            diffusion += std::sqrt(two_piece_variance(t) - two_piece_variance(prev)) * draws[i];
            EXPECT_NEAR(std::log(drift[i] / spot), (r - q) * t - two_piece_variance(t) / 2, 1e-15) << "time " << t;
            EXPECT_NEAR(std::log(drawn[i] / drift[i]), diffusion, 1e-15) << "time " << t;
            prev = t;
        }
    }
    // A constant volatility: the steps of sigma sqrt(dt) z.
    const BrownianMotion constant(std::nullopt, std::make_unique<ConstantVolatility>(0.25), spot, r);
    const std::vector<double> times{0.5, 2.0}, draws{0.4, -1.0};
    std::vector<double> out(2);
    ASSERT_TRUE(constant.generate(times, draws, out));
    EXPECT_NEAR(out[1], spot * std::exp(r * 2.0 - 0.0625 + 0.25 * (std::sqrt(0.5) * 0.4 - std::sqrt(1.5))), 1e-12);
    std::vector<double> short_out(2);
    EXPECT_EQ(model.generate(std::vector<double>{0.5, 1.0, 2.0}, std::vector<double>{0.4, -1.0, 0.7}, short_out)
                  .error(),
              RVError::invalid_value("times, draws, and scenario must have the same length"));
}

// A volatility bootstrapped from Black quotes: the simulated log variance to
// each quote's expiry is the quote's term variance T sigma^2, on any grid and
// in particular on one whose dates are the expiries.
TEST(BrownianMotionPaths, TheLogVarianceToEachExpiryIsItsBlackTermVariance) {
    const MarketIndex xyz = MarketIndex::equity("XYZ");
    // 2026-01-01, 2027-01-01 and 2030-01-01 are 365, 730 and 1826 days on.
    const std::pair<std::string, double> quotes[] = {{"EquityCall_USD_XYZ_1Y_Absolute_100", 0.20},
                                                     {"EquityCall_USD_XYZ_2Y_Absolute_100", 0.25},
                                                     {"EquityCall_USD_XYZ_5Y_Absolute_100", 0.22}};
    const double expiries[] = {1.0, 2.0, 1826.0 / 365.0};
    QuoteStore store(start);
    VolatilitySurfaceConfiguration configuration;
    configuration.market_index = xyz;
    configuration.volatility_type = VolatilityType::Black;
    for (const auto& [id, vol] : quotes) {
        store.add_quote(Quote{QuoteDetails::parse(id).value(), QuoteLevels{vol, std::nullopt, std::nullopt}});
        configuration.quotes.push_back(id);
    }
    ConstructedElementStore elements;
    elements.volatility_surfaces = VolatilitySurfaceBuilder::build({configuration}, store, Level::Mid).value();
    auto volatility = bootstrap_black_term_volatility(
        {CalibrationSource::surface(xyz), CalibrationBasket{{}, {}, std::nullopt}}, elements, start,
        DayCounter::Actual365);
    ASSERT_TRUE(volatility) << volatility.error().to_string();
    const double spot = 100.0, r = 0.02;
    const BrownianMotion model(std::nullopt, std::make_unique<PiecewiseConstantVolatility>(std::move(*volatility)),
                               spot, r);
    const std::vector<double> grids[] = {
        {expiries[0], expiries[1], expiries[2]}, {expiries[2]}, {expiries[1]}, {0.5, 1.5, expiries[2]},
        {0.25, expiries[0], 1.25, expiries[1], 4.0, expiries[2]},
    };
    for (const auto& times : grids) {
        SCOPED_TRACE(testing::Message() << "dates " << times.size() << " first " << times[0]);
        const std::vector<double> zeros(times.size(), 0.0);
        std::vector<double> drift(times.size());
        ASSERT_TRUE(model.generate(times, zeros, drift));
        for (std::size_t i = 0; i < times.size(); ++i)
            for (std::size_t k = 0; k < 3; ++k)
                if (times[i] == expiries[k]) {
                    const double black_variance = expiries[k] * quotes[k].second * quotes[k].second;
                    EXPECT_NEAR(r * times[i] - std::log(drift[i] / spot), black_variance / 2, 1e-15)
                        << quotes[k].first;
                }
    }
}

TEST(BrownianMotionPrice, BlackCallAndPut) {
    const Dual f(100.0), v(0.2);
    const double call = BrownianMotion::closed_form_price(f, v, true, 95.0, 1.5)->value();
    const double put = BrownianMotion::closed_form_price(f, v, false, 95.0, 1.5)->value();
    EXPECT_NEAR(call - put, 100.0 - 95.0, 1e-12);
    EXPECT_EQ(BrownianMotion::closed_form_price(f, v, true, -1.0, 1.5).error(),
              RVError::invalid_value("strike must be positive"));
}

}  // namespace
}  // namespace ravelind
