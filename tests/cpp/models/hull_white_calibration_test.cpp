/*
 * Fits a Hull-White sigma schedule to swaption quotes and checks the result against prices,
 * derivatives and simulated paths worked out separately. A quote's details go through
 * swaption_terms to become a target, and calibrate_to_targets then writes the sigmas, labels,
 * Jacobian and records into the model it is given. Entry i of those results belongs to target i.
 * The fitted pairs are keyed by expiry, so they must pass through start_keyed_schedule before
 * piecewise_variance reads them.
 */
#include "models/hull_white_calibration.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "model_support.hpp"
#include "models/hull_white_parameters.hpp"
#include "models/simulation_configuration.hpp"

namespace ravelind {
namespace {

using namespace model_test;

// An omitted type is priced as a Black volatility and an omitted strike means at the money, which
// the repricing test relies on for its first target.
QuoteDetails swaption(const std::string& id, int expiry_years, int tenor_years,
                      std::optional<VolatilityType> type = std::nullopt, std::optional<Strike> strike = std::nullopt) {
    QuoteDetails d;
    d.identifier = id;
    d.option_expiry = Period(expiry_years, TimeUnit::Years);
    d.tenor = Period(tenor_years, TimeUnit::Years);
    d.vol_type = type;
    d.strike = strike;
    return d;
}

// The details must hold an expiry and a tenor, because the result of swaption_terms is
// dereferenced unchecked.
HullWhiteCalibrationTarget target(QuoteDetails details, double vol) {
    // The terms are computed first because the return statement moves details away.
    HullWhiteInstrumentTerms terms = *swaption_terms(reference, details, DayCounter::Actual365);
    return {std::move(details), std::move(terms), vol};
}

TEST(HullWhiteSwaptionTerms, AnnualLegFromTheExpiry) {
    const auto terms = *swaption_terms(reference, swaption("s", 1, 3), DayCounter::Actual365);
    EXPECT_EQ(terms.t, 1.0);
    ASSERT_EQ(terms.fixed_leg.size(), 3u);
    EXPECT_EQ(terms.fixed_leg[0].first, year_fraction(DayCounter::Actual365, reference, Date::from_ymd(2027, 1, 15)));
    // This period contains 29 February 2028, so its accrual is 366/365 and not 1.
    EXPECT_EQ(terms.fixed_leg[2].second, year_fraction(DayCounter::Actual365, Date::from_ymd(2028, 1, 15),
                                                       Date::from_ymd(2029, 1, 15)));
    EXPECT_EQ(terms.t_end, terms.fixed_leg.back().first);
    // The tenor of 0 is a placeholder. Eighteen months from 2026-01-15 give one full year and a
    // short last period, 2027-01-15 to 2027-07-15, which is 181 days.
    QuoteDetails odd = swaption("odd", 1, 0);
    odd.tenor = Period(18, TimeUnit::Months);
    const auto stub = *swaption_terms(reference, odd, DayCounter::Actual365);
    ASSERT_EQ(stub.fixed_leg.size(), 2u);
    EXPECT_NEAR(stub.fixed_leg[1].second, 181.0 / 365, 1e-15);

    QuoteDetails none = swaption("n", 1, 1);
    none.option_expiry.reset();
    EXPECT_EQ(swaption_terms(reference, none, DayCounter::Actual365).error(),
              RVError::invalid_value("EuropeanSwaption: missing option_expiry"));
    none = swaption("n", 1, 1);
    none.tenor.reset();
    EXPECT_EQ(swaption_terms(reference, none, DayCounter::Actual365).error(),
              RVError::invalid_value("EuropeanSwaption: missing swap tenor"));
    // The largest 32-bit int as a number of years must come back as an error naming the quote, not
    // overflow the date arithmetic.
    EXPECT_EQ(swaption_terms(reference, swaption("far", 1, 2147483647), DayCounter::Actual365).error(),
              RVError::invalid_value("Tenor 2147483647Y of far is outside the supported date range"));
}

TEST(HullWhiteCalibration, RepricesEveryInstrumentWithADiagonalJacobian) {
    const DiscountTermStructure<double> curve = rising_curve();
    // The three targets cover a quote without type or strike, a normal volatility with a strike
    // relative to the forward, and a Black volatility with an absolute strike.
    const std::vector<HullWhiteCalibrationTarget> targets{
        target(swaption("s1", 1, 5), 0.25),
        target(swaption("s2", 2, 5, VolatilityType::Normal, Strike::relative(0.005)), 0.009),
        target(swaption("s3", 5, 5, VolatilityType::Black, Strike::absolute(0.03)), 0.2),
    };
    HullWhite model(curve, 0.05);
    ASSERT_TRUE(calibrate_to_targets(model, targets, curve));
    ASSERT_TRUE(model.vol_func && model.calibration_records);
    const auto& records = *model.calibration_records;
    ASSERT_EQ(records.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(records[i].identifier);
        EXPECT_NEAR(records[i].model_price, records[i].market_price, 1e-12);
        EXPECT_EQ(model.vol_func->schedule[i], (std::pair<double, double>{records[i].t, records[i].sigma}));
        EXPECT_EQ((*model.vol_func->labels)[i], records[i].identifier);
        // Central differences of the fitted sigma by the market volatility.
        const double h = 1e-5;
        // Refits target i alone at another volatility. This can stand in for the full calibration
        // because each sigma depends on its own quote only, so the single fitted pair is the one
        // the full basket gives at position i.
        auto sigma_at = [&](double vol) {
            HullWhite bumped(curve, 0.05);
            std::vector<HullWhiteCalibrationTarget> one{targets[i]};
            one[0].market_vol = vol;
            EXPECT_TRUE(calibrate_to_targets(bumped, one, curve));
            return bumped.vol_func->schedule[0].second;
        };
        const double fd = (sigma_at(targets[i].market_vol + h) - sigma_at(targets[i].market_vol - h)) / (2 * h);
        EXPECT_NEAR((*model.vol_func->jacobian)[i][i], fd, 1e-4 * std::abs(fd));
        // Exactly the forward difference of a 1e-6 bump of the volatility.
        const double bumped = (sigma_at(targets[i].market_vol + 1e-6) - records[i].sigma) / 1e-6;
        // Dividing by 1e-6 magnifies a difference in sigma a million times, so this tolerance
        // holds only if the refit repeats the calibration's own solve almost to the last digit.
        EXPECT_NEAR((*model.vol_func->jacobian)[i][i], bumped, 1e-12 * std::abs(bumped));
        for (std::size_t j = 0; j < 3; ++j)
            if (j != i) {
                // Exact zero, not merely small: no other quote enters the fit of sigma i.
                EXPECT_EQ((*model.vol_func->jacobian)[i][j], 0.0);
            }
    }
    // Market prices: the annuity times Black's or Bachelier's undiscounted call.
    for (std::size_t i : {0u, 1u}) {
        double annuity = 0;
        for (const auto& [time, accrual] : targets[i].terms.fixed_leg) annuity += accrual * *curve.discount_factor_from_time(time);
        // The forward swap rate is the discount factor at expiry less the one at the swap's end,
        // divided by the annuity.
        const double t = records[i].t, f = (*curve.discount_factor_from_time(t) - *curve.discount_factor_from_time(records[i].big_t)) / annuity;
        const double k = records[i].effective_strike, v = records[i].market_vol;
        EXPECT_NEAR(records[i].forward_rate, f, 1e-15);
        double call;
        if (i == 0) {
            // Target 0 is struck at its forward, so the log is 0 and d1 = 0.25 * 1 / 2 = 0.125.
            const double d1 = std::log(f / k) / (v * std::sqrt(t)) + v * std::sqrt(t) / 2;
            call = f * normal_cdf(d1) - k * normal_cdf(d1 - v * std::sqrt(t));
        } else {
            // For target 1, f - k is -0.005 and sd is 0.009 * sqrt(2), about 0.0127, so d is about
            // -0.39.
            const double sd = v * std::sqrt(t), d = (f - k) / sd;
            call = (f - k) * normal_cdf(d) + sd * std::exp(-d * d / 2) / std::sqrt(2 * M_PI);
        }
        EXPECT_NEAR(records[i].market_price, annuity * call, 1e-13) << i;
    }
    EXPECT_NEAR(records[1].effective_strike, records[1].forward_rate + 0.005, 1e-16);
    EXPECT_EQ(records[2].effective_strike, 0.03);
    EXPECT_EQ(records[0].effective_strike, records[0].forward_rate);
    EXPECT_EQ(records[0].expiry, Period(1, TimeUnit::Years));
}

TEST(HullWhiteCalibration, EmptyBasketAndUnreachablePrice) {
    const DiscountTermStructure<double> curve = flat_curve(0.03);
    HullWhite model(curve, 0.05);
    // An empty basket succeeds and leaves every result present but empty, unlike a failed
    // calibration, which sets no records.
    ASSERT_TRUE(calibrate_to_targets(model, {}, curve));
    EXPECT_TRUE(model.vol_func->schedule.empty());
    EXPECT_TRUE(model.vol_func->labels->empty());
    EXPECT_TRUE(model.vol_func->jacobian->empty());
    EXPECT_TRUE(model.calibration_records->empty());

    HullWhite untouched = HullWhite(curve, 0.05).with_constant_volatility(0.01);
    // A normal volatility of 10 over one year prices the at-the-money swaption at about 4 times
    // its annuity, while the payoff cannot exceed the notional of 1. No sigma reaches that, so the
    // bisection finds no sign change.
    EXPECT_EQ(calibrate_to_targets(untouched, {target(swaption("wild", 1, 5, VolatilityType::Normal), 10.0)}, curve).error(),
              RVError::solver("Bisection requires a sign change over the bracket."));
    // A failed calibration must leave the model as it was, with its earlier volatility and no
    // records.
    EXPECT_EQ(untouched.vol_func->schedule, (SigmaSchedule{{0.0, 0.01}}));
    EXPECT_FALSE(untouched.calibration_records);
}

// Each fitted sigma is a constant over [0, T_i]; every reader takes sigma_i up
// to T_i: the paths keyed by expiry, the variances and the LGM factor by start.
TEST(HullWhiteCalibration, SigmaScheduleReadersAgree) {
    const DiscountTermStructure<double> curve = flat_curve(0.03);
    const double a = 0.05;
    HullWhite model(curve, a);
    ASSERT_TRUE(calibrate_to_targets(model, {target(swaption("1Y", 1, 5), 0.2), target(swaption("2Y", 2, 5), 0.3)}, curve));
    const double s1 = model.vol_func->schedule[0].second, s2 = model.vol_func->schedule[1].second;
    const double t1 = model.vol_func->schedule[0].first, t2 = model.vol_func->schedule[1].first;
    // With equal sigmas a reader that took the wrong one would go unnoticed.
    ASSERT_NE(s1, s2);
    const SigmaSchedule start_keyed = start_keyed_schedule(model.vol_func->schedule);
    // Each sigma moves to the start of its interval: {t1, s1}, {t2, s2} becomes {0, s1}, {t1, s2},
    // and t2 drops out.
    EXPECT_EQ(start_keyed, (SigmaSchedule{{0.0, s1}, {t1, s2}}));
    const double variance = piecewise_variance(start_keyed, a, 0.0, t2);
    // The variance built up by t1 decays by exp(-2a(t2 - t1)) before the second interval adds its
    // own.
    const double by_hand = s1 * s1 * (1 - std::exp(-2 * a * t1)) / (2 * a) * std::exp(-2 * a * (t2 - t1)) +
                           s2 * s2 * (1 - std::exp(-2 * a * (t2 - t1))) / (2 * a);
    EXPECT_NEAR(variance, by_hand, 1e-18);

    // x(T2) of the short-rate paths: the rate less its drift.
    std::vector<double> times;
    // Steps of t2 / 24 put the twelfth date at t1, where the sigma changes.
    for (int m = 1; m <= 24; ++m) times.push_back(m * t2 / 24);
    std::vector<double> drift(times.size());
    // Zero draws give the deterministic part of the rate, which is the same for each path, so
    // subtracting it below leaves the random factor x.
    ASSERT_TRUE(model.generate(times, std::vector<double>(times.size(), 0.0), drift));
    const std::size_t n = 20000;
    const auto paths = *generate_paths(model, times, n, 11);
    double sum = 0, sum2 = 0, sum4 = 0;
    for (const auto& path : paths) {
        const double x = path.back() - drift.back();
        sum += x;
        sum2 += x * x;
        sum4 += x * x * x * x;
    }
    const double var = sum2 / n - (sum / n) * (sum / n);
    // The standard error of the variance estimate is the spread of x squared over sqrt(n), hence
    // the fourth moment. It takes the mean of x as zero.
    const double se = std::sqrt((sum4 / n - (sum2 / n) * (sum2 / n)) / n);
    EXPECT_LT(std::abs(var - variance), 4 * se) << "paths " << var << " variance " << variance;
}

}  // namespace
}  // namespace ravelind
