#pragma once
// Residuals of calibration instruments against trial curves: the leg
// present-value kernel every rate kind shares, bond prices and yields, and
// the derivative of each residual with respect to its quote.

#include <array>
#include <cstddef>
#include <cstdint>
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

// One discount factor read during a residual evaluation: which instrument,
// for which term of its residual (a cashflow of a swap's legs, counted
// across both, or the whole residual of any other kind), read which curve
// of the step at which date.
struct CurveRead {
    std::size_t instrument = 0;
    std::size_t term = 0;
    const BootstrappedCurve* curve = nullptr;
    Date date;
};

// An instrument that a moved curve input reaches, with the terms of its
// residual (ascending) that read a moved date.
struct ReachedInstrument {
    std::size_t instrument = 0;
    std::vector<std::size_t> terms;
};

// Residual evaluations and the instrument evaluations in them, on this
// thread since it started; benchmarks read the difference across a solve.
struct ResidualEvaluationCount {
    std::uint64_t residuals = 0;
    std::uint64_t instruments = 0;
};
ResidualEvaluationCount& residual_evaluation_count();

namespace detail {
class DiscountFactorMemo;
struct LegContext;
}

class BootstrapStepEvaluation final : public CalibrationInstrumentPricer {
public:
    explicit BootstrapStepEvaluation(const BootstrapStep& step) : step_(&step) {}

    Result<double> price(const CalibrationInstrument& instrument) const override;
    Result<double> sensitivity(const CalibrationInstrument& instrument) const override;
    // One residual per instrument, in order; the first failure wrapped as
    // "pricing calibration instrument '{}'". With `reads`, every curve read
    // is appended there; with `terms`, each instrument's terms, whose sum in
    // order is its residual to the last bit.
    Result<std::vector<double>> residual(std::span<const CalibrationInstrument> instruments,
                                         std::vector<CurveRead>* reads = nullptr,
                                         std::vector<std::vector<double>>* terms = nullptr) const;
    // The residuals of the chosen instruments only (positions into
    // `instruments`, ascending), each written at its position of `out`.
    Result<void> residual(std::span<const CalibrationInstrument> instruments, std::span<const std::size_t> chosen,
                          std::span<double> out) const;
    // The residuals of the reached instruments from the terms of an earlier
    // evaluation (one list per instrument), recomputing only the reached
    // terms on this step: the result of a full evaluation when no other term
    // has changed. Each is written at its position of `out`.
    Result<void> residual(std::span<const CalibrationInstrument> instruments,
                          std::span<const ReachedInstrument> reached, std::span<const std::vector<double>> terms,
                          std::span<double> out) const;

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
    // The same, reading each curve's discount factor at a date once per memo
    // and appending the terms of the residual to `terms` when given.
    Result<double> price(const CalibrationInstrument& instrument, detail::DiscountFactorMemo& memo,
                         std::vector<double>* terms = nullptr) const;
    Result<double> residual_from_terms(const CalibrationInstrument& instrument, std::span<const double> terms,
                                       std::span<const std::size_t> recomputed,
                                       detail::DiscountFactorMemo& memo) const;
    Result<double> fixed_float_pv(const Leg<double>& first, const Leg<double>& second,
                                  detail::DiscountFactorMemo& memo, std::vector<double>* terms = nullptr) const;
    Result<double> fixed_float_pv_from_terms(const Leg<double>& first, const Leg<double>& second,
                                             std::span<const double> terms, std::span<const std::size_t> recomputed,
                                             detail::DiscountFactorMemo& memo) const;
    Result<double> leg_pv(const Leg<double>& leg, const BootstrappedCurve& discount, const BootstrappedCurve* forward,
                          detail::DiscountFactorMemo& memo, std::size_t first_term = 0,
                          std::vector<double>* terms = nullptr) const;
    // One cashflow's term of its leg's value.
    Result<double> flow_pv(detail::LegContext& leg, const CashflowType<double>& flow,
                           detail::DiscountFactorMemo& memo) const;
    Result<double> fixed_leg_price(const Leg<double>& leg, const BootstrappedCurve& curve, double scale,
                                   detail::DiscountFactorMemo& memo) const;
    // S x DF(base) / DF(quote) at delivery against the outright, or less S
    // against the points.
    Result<double> fx_forward_residual(const FxForwardCalibration& instrument, double value,
                                       detail::DiscountFactorMemo& memo) const;
    // The first leg's value plus the second's over X, the store's units of
    // the second currency per unit of the first.
    Result<double> cross_currency_residual(const std::array<Leg<double>, 2>& legs, Currency first, Currency second,
                                           detail::DiscountFactorMemo& memo) const;

    const BootstrapStep* step_;
};

// Which instruments a moved curve input can change: those that read a date
// whose factor depends on it. Made from the reads of one residual
// evaluation; which dates an instrument reads does not depend on the values
// of the curves, so the reach holds for every later evaluation of the step.
class BootstrapReach {
public:
    BootstrapReach(std::span<const CurveRead> reads, const BootstrapStep& step);

    // The instruments (ascending) that position p of the curve under `index`
    // can move (positions as `BootstrappedCurve::positions_read` counts them):
    // every reader of a curve whose pillars all may count, none of a curve
    // nobody reads.
    std::span<const std::size_t> of(const MarketIndex& index, std::size_t position) const;
    // The same instruments, each with its terms that read a moved date.
    std::span<const ReachedInstrument> terms_of(const MarketIndex& index, std::size_t position) const;

private:
    struct Readers {
        std::vector<std::size_t> instruments;
        std::vector<ReachedInstrument> terms;
        void add(const CurveRead& read);
    };
    struct CurveReach {
        bool any_position = false;
        Readers readers;
        std::vector<Readers> by_position;
    };
    const Readers* readers(const MarketIndex& index, std::size_t position) const;
    std::unordered_map<MarketIndex, CurveReach> curves_;
};

}  // namespace ravelind
