#pragma once
// Residuals of calibration instruments against trial curves: the leg
// present-value kernel every rate kind shares, bond prices and yields, and
// the derivative of each residual with respect to its quote.

#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "calibration/bootstrap_discount_policy.hpp"
#include "calibration/bootstrapped_curve.hpp"
#include "calibration/calibration_instrument.hpp"
#include "instruments/cashflows/leg.hpp"
#include "quotes/fixing_store.hpp"
#include "quotes/fx_store.hpp"
#include "time/date.hpp"
#include "time/day_counter.hpp"
#include "utils/error.hpp"

namespace ravelind {

// How a calibration prices one of its instruments: a residual that is zero
// when the quote is repriced, and its derivative with respect to the quote.
class CalibrationInstrumentPricer {
public:
    virtual ~CalibrationInstrumentPricer() = default;
    virtual Result<double> price(const CalibrationInstrument& instrument) const = 0;
    virtual Result<double> sensitivity(const CalibrationInstrument& instrument) const = 0;
};

// The curves in sight for one residual evaluation.
struct BootstrapStep {
    std::unordered_map<MarketIndex, const BootstrappedCurve*> curves;
    const BootstrapDiscountPolicy* discount_policy = nullptr;
    const FxStore* fx_store = nullptr;
    const FixingStore* fixings = nullptr;
    // Overnight observations before it use stored fixings.
    Date evaluation_date;

    const BootstrappedCurve* get(const MarketIndex& index) const;
    // Null for a leg without a market index; NotFound "Missing forward curve {}".
    Result<const BootstrappedCurve*> forward_curve_for_leg(const Leg<double>& leg) const;
    // NotFound "Missing discount curve {}".
    Result<const BootstrappedCurve*> discount_curve_for_leg(const Leg<double>& leg) const;
    // The stored fixing, or none (never an error).
    std::optional<double> fixing(const MarketIndex& index, const Date& date) const;
};

namespace detail {
class DiscountFactorMemo;
}

class BootstrapStepEvaluation final : public CalibrationInstrumentPricer {
public:
    explicit BootstrapStepEvaluation(const BootstrapStep& step) : step_(&step) {}

    Result<double> price(const CalibrationInstrument& instrument) const override;
    Result<double> sensitivity(const CalibrationInstrument& instrument) const override;
    // One residual per instrument, in order; the first failure wrapped as
    // "pricing calibration instrument '{}'".
    Result<std::vector<double>> residual(std::span<const CalibrationInstrument> instruments) const;

    // The kernel. Floating coupons keep the last projected rate as their fixing.
    Result<double> leg_pv(const Leg<double>& leg, const BootstrappedCurve& discount,
                          const BootstrappedCurve* forward) const;
    Result<double> fixed_float_pv(const Leg<double>& first, const Leg<double>& second) const;
    // Coupons and redemptions per unit disbursed, times the scale.
    Result<double> fixed_leg_price(const Leg<double>& leg, const BootstrappedCurve& curve, double scale) const;
    // The price at a flat yield from the first disbursement.
    Result<double> yield_price(const Leg<double>& leg, std::optional<DayCounter> yield_day_counter, double scale,
                               double yield) const;
    Result<double> fixed_leg_annuity(const Leg<double>& leg) const;
    Result<double> floating_leg_annuity(const Leg<double>& leg) const;

private:
    // The same, reading each curve's discount factor at a date once per memo.
    Result<double> price(const CalibrationInstrument& instrument, detail::DiscountFactorMemo& memo) const;
    Result<double> fixed_float_pv(const Leg<double>& first, const Leg<double>& second,
                                  detail::DiscountFactorMemo& memo) const;
    Result<double> leg_pv(const Leg<double>& leg, const BootstrappedCurve& discount, const BootstrappedCurve* forward,
                          detail::DiscountFactorMemo& memo) const;
    // S x DF(base) / DF(quote) at delivery against the outright, or less S
    // against the points.
    Result<double> fx_forward_residual(const FxForwardCalibration& instrument, double value,
                                       detail::DiscountFactorMemo& memo) const;

    const BootstrapStep* step_;
};

}  // namespace ravelind
