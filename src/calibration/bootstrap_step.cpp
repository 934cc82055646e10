#include "calibration/bootstrap_step.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "indices/rate_index_details.hpp"
#include "instruments/cashflows/cashflow.hpp"

namespace ravelind {

namespace {

template <class V>
Unexpected not_found(V&& message) {
    return Unexpected(RVError::not_found(std::forward<V>(message)));
}

// The growth of 1 over t at a flat yield.
double flat_growth(double y, double t, Compounding compounding, double f) {
    const auto simple = [&] { return 1.0 + y * t; };
    const auto compounded = [&] { return std::pow(1.0 + y / f, t * f); };
    switch (compounding) {
        case Compounding::Simple: return simple();
        case Compounding::Compounded: return compounded();
        case Compounding::Continuous: return std::exp(y * t);
        case Compounding::SimpleThenCompounded: return t <= 1.0 / f ? simple() : compounded();
        case Compounding::CompoundedThenSimple: return t > 1.0 / f ? simple() : compounded();
    }
    return compounded();
}

// The kinds whose residual is the present value of their two legs.
template <class I>
constexpr bool is_swap_kind =
    std::is_same_v<I, OvernightIndexSwap> || std::is_same_v<I, Swap<double>> || std::is_same_v<I, BasisSwap<double>>;

}  // namespace

namespace detail {

// Discount factors already read in one residual evaluation: a swap's legs
// share payment dates, its coupons share period ends and the swaps of a curve
// share their schedule. Lives on one thread; kept at most half full, so that
// a lookup ends after a few probes, and reads without keeping once it is.
class DiscountFactorMemo {
public:
    Result<double> operator()(const BootstrappedCurve& curve, const Date& date) {
        const auto packed = static_cast<std::uint32_t>(date.packed());
        const auto address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&curve) >> 4);
        for (std::size_t i = ((packed ^ address) * 2654435761u) >> (32 - bits);; i = (i + 1) & (size - 1)) {
            Entry& entry = entries_[i];
            if (entry.curve == &curve && entry.date == date) return entry.value;
            if (entry.curve) continue;
            const double value = RV_TRY(curve.discount_factor(date));
            if (kept_ < size / 2) {
                entry = {&curve, date, value};
                ++kept_;
            }
            return value;
        }
    }

private:
    static constexpr unsigned bits = 8;
    static constexpr std::size_t size = std::size_t{1} << bits;
    struct Entry {
        const BootstrappedCurve* curve = nullptr;
        Date date;
        double value = 0.0;
    };
    std::array<Entry, size> entries_{};
    std::size_t kept_ = 0;
};

}  // namespace detail

// ---------------------------------------------------------------- the step

const BootstrappedCurve* BootstrapStep::get(const MarketIndex& index) const {
    const auto it = curves.find(index);
    return it == curves.end() ? nullptr : it->second;
}

Result<const BootstrappedCurve*> BootstrapStep::forward_curve_for_leg(const Leg<double>& leg) const {
    if (!leg.market_index) return static_cast<const BootstrappedCurve*>(nullptr);
    const BootstrappedCurve* curve = get(*leg.market_index);
    if (!curve) return not_found(fmt::format("Missing forward curve {}", *leg.market_index));
    return curve;
}

Result<const BootstrappedCurve*> BootstrapStep::discount_curve_for_leg(const Leg<double>& leg) const {
    const MarketIndex index = RV_TRY(discount_policy->leg_discount_index(leg));
    const BootstrappedCurve* curve = get(index);
    if (!curve) return not_found(fmt::format("Missing discount curve {}", index));
    return curve;
}

std::optional<double> BootstrapStep::fixing(const MarketIndex& index, const Date& date) const {
    if (!fixings) return std::nullopt;
    const auto series = fixings->fixings(index);
    if (!series) return std::nullopt;
    const auto it = series->get().find(date);
    if (it == series->get().end()) return std::nullopt;
    return it->second;
}

// ---------------------------------------------------------------- the kernel

Result<double> BootstrapStepEvaluation::leg_pv(const Leg<double>& leg, const BootstrappedCurve& discount,
                                               const BootstrappedCurve* forward) const {
    detail::DiscountFactorMemo memo;
    return leg_pv(leg, discount, forward, memo);
}

Result<double> BootstrapStepEvaluation::leg_pv(const Leg<double>& leg, const BootstrappedCurve& discount,
                                               const BootstrappedCurve* forward,
                                               detail::DiscountFactorMemo& memo) const {
    const double s = sign(leg.side);
    // Made once per leg; the forward curve is checked before either is used.
    const DiscountFactorSource forward_factor = [forward, &memo](const Date& d) { return memo(*forward, d); };
    const FixingSource fixing = [this, &leg](const Date& d) { return step_->fixing(*leg.market_index, d); };
    std::optional<RateIndexDetails> details;
    double pv = 0.0;
    for (const CashflowType<double>& flow : leg.cashflows) {
        switch (flow.kind()) {
            case CashflowTypeKind::FixedRateCoupon: {
                const auto& c = std::get<FixedRateCoupon<double>>(flow.variant());
                const double tau = year_fraction(c.rate.rate_definition.day_counter, c.accrual_start_date,
                                                 c.accrual_end_date);
                const double df = RV_TRY(memo(discount, c.payment_date));
                pv += s * simple_accrual(c.rate.rate, tau, c.notional) * df;
                break;
            }
            case CashflowTypeKind::FloatingRateCoupon: {
                const auto& c = std::get<FloatingRateCoupon<double>>(flow.variant());
                const double df = RV_TRY(memo(discount, c.payment_date));
                if (!leg.market_index)
                    return Unexpected(RVError::invalid_value(
                        "Floating leg market index is required for forward rate calculation"));
                const MarketIndex& index = *leg.market_index;
                // Every coupon of the leg has the leg's index.
                if (!details) details.emplace(RV_TRY(index.rate_index_details()));
                if (!forward) return Unexpected(RVError::value_not_set("Missing forward curve"));
                double rate = 0.0;
                if (!c.overnight_conventions()) {
                    rate = RV_TRY(forward->forward_rate(c.accrual_start_date, c.accrual_end_date,
                                                        details->rate_definition()));
                } else {
                    rate = RV_TRY(c.overnight_rate(step_->evaluation_date, forward_factor, fixing));
                }
                c.set_fixing(rate);
                // The coupon's amount at the fixing just stored, without reading it back.
                const double tau = year_fraction(c.day_counter, c.accrual_start_date, c.accrual_end_date);
                pv += s * simple_accrual(rate + c.spread, tau, c.notional) * df;
                break;
            }
            case CashflowTypeKind::Redemption: {
                const auto& r = std::get<Redemption>(flow.variant());
                pv += s * r.amount * RV_TRY(memo(discount, r.payment_date));
                break;
            }
            case CashflowTypeKind::Disbursement: {
                const auto& d = std::get<Disbursement>(flow.variant());
                pv -= s * d.amount * RV_TRY(memo(discount, d.payment_date));
                break;
            }
            case CashflowTypeKind::OptionEmbeddedCoupon:
            case CashflowTypeKind::ConstantAmount:
            case CashflowTypeKind::OptionEmbeddedCashflow:
                return Unexpected(RVError::invalid_value("Unsupported cashflow type for PV calculation"));
        }
    }
    return pv;
}

Result<double> BootstrapStepEvaluation::fixed_float_pv(const Leg<double>& first, const Leg<double>& second) const {
    detail::DiscountFactorMemo memo;
    return fixed_float_pv(first, second, memo);
}

Result<double> BootstrapStepEvaluation::fixed_float_pv(const Leg<double>& first, const Leg<double>& second,
                                                       detail::DiscountFactorMemo& memo) const {
    double total = 0.0;
    for (const Leg<double>* leg : {&first, &second}) {
        const BootstrappedCurve* discount = RV_TRY(step_->discount_curve_for_leg(*leg));
        const BootstrappedCurve* forward = RV_TRY(step_->forward_curve_for_leg(*leg));
        total += RV_TRY(leg_pv(*leg, *discount, forward, memo));
    }
    return total;
}

Result<double> BootstrapStepEvaluation::fx_forward_residual(const FxForwardCalibration& instrument, double value,
                                                            detail::DiscountFactorMemo& memo) const {
    const FxForward& forward = instrument.forward;
    if (!step_->fx_store) return not_found("FxStore not available.");
    const double spot = RV_TRY(step_->fx_store->get_fx_rate(forward.base_currency(), forward.quote_currency())).value();
    const MarketIndex base_index = step_->discount_policy->discount_index_for_currency(forward.base_currency());
    const MarketIndex quote_index = step_->discount_policy->discount_index_for_currency(forward.quote_currency());
    const BootstrappedCurve* base = step_->get(base_index);
    if (!base) return not_found(fmt::format("Missing discount curve {} for FX forward base currency", base_index));
    const BootstrappedCurve* quote = step_->get(quote_index);
    if (!quote) return not_found(fmt::format("Missing discount curve {} for FX forward quote currency", quote_index));
    const double outright =
        spot * RV_TRY(memo(*base, forward.delivery_date())) / RV_TRY(memo(*quote, forward.delivery_date()));
    if (instrument.strategy == FxForwardCalibrationStrategy::AnchorOutrightPrice) return outright - value;
    return (outright - spot) - value;
}

Result<double> BootstrapStepEvaluation::fixed_leg_price(const Leg<double>& leg, const BootstrappedCurve& curve,
                                                        double scale) const {
    const double v = RV_TRY(leg_pv(leg, curve, nullptr));
    double disbursed = 0.0, disbursed_pv = 0.0;
    for (const CashflowType<double>& flow : leg.cashflows) {
        if (const auto* d = std::get_if<Disbursement>(&flow.variant())) {
            disbursed += d->amount;
            disbursed_pv += d->amount * RV_TRY(curve.discount_factor(d->payment_date));
        }
    }
    if (!(std::abs(disbursed) >= std::numeric_limits<double>::epsilon()))
        return Unexpected(
            RVError::invalid_value("Cannot normalize fixed-leg price without an initial disbursement"));
    return scale * (v / sign(leg.side) + disbursed_pv) / disbursed;
}

Result<double> BootstrapStepEvaluation::yield_price(const Leg<double>& leg, std::optional<DayCounter> yield_day_counter,
                                                    double scale, double yield) const {
    std::optional<Date> first_disbursement;
    for (const CashflowType<double>& flow : leg.cashflows)
        if (const auto* d = std::get_if<Disbursement>(&flow.variant()))
            if (!first_disbursement || d->payment_date < *first_disbursement) first_disbursement = d->payment_date;
    if (!first_disbursement)
        return Unexpected(RVError::value_not_set("Initial disbursement date for yield calibration"));
    if (!leg.rate) return Unexpected(RVError::value_not_set("Fixed-leg rate definition"));
    const RateDefinition& definition = leg.rate->rate_definition;
    const DayCounter dc = yield_day_counter.value_or(definition.day_counter);
    const double f = static_cast<double>(static_cast<int>(definition.frequency));

    std::vector<Date> dates;
    dates.reserve(leg.cashflows.size());
    for (const CashflowType<double>& flow : leg.cashflows) {
        switch (flow.kind()) {
            case CashflowTypeKind::FixedRateCoupon:
                dates.push_back(std::get<FixedRateCoupon<double>>(flow.variant()).payment_date);
                break;
            case CashflowTypeKind::Redemption: dates.push_back(std::get<Redemption>(flow.variant()).payment_date); break;
            case CashflowTypeKind::Disbursement: dates.push_back(std::get<Disbursement>(flow.variant()).payment_date); break;
            default: return Unexpected(RVError::invalid_value("Yield calibration requires a fixed-rate leg"));
        }
    }
    std::sort(dates.begin(), dates.end());
    dates.erase(std::unique(dates.begin(), dates.end()), dates.end());

    BootstrappedCurve flat;
    flat.times = {0.0};
    flat.discount_factors = {1.0};
    for (const Date& u : dates) {
        if (!(u > *first_disbursement)) continue;
        const double t = year_fraction(dc, *first_disbursement, u);
        flat.times.push_back(t);
        flat.discount_factors.push_back(1.0 / flat_growth(yield, t, definition.compounding, f));
    }
    flat.reference_date = *first_disbursement;
    flat.day_counter = dc;
    flat.interpolator = Interpolator::LogLinear;
    flat.market_index = MarketIndex::other("fixed-rate-bond-yield");
    return fixed_leg_price(leg, flat, scale);
}

Result<double> BootstrapStepEvaluation::fixed_leg_annuity(const Leg<double>& leg) const {
    const BootstrappedCurve* discount = RV_TRY(step_->discount_curve_for_leg(leg));
    const double s = sign(leg.side);
    double annuity = 0.0;
    for (const CashflowType<double>& flow : leg.cashflows)
        if (const auto* c = std::get_if<FixedRateCoupon<double>>(&flow.variant())) {
            const double tau =
                year_fraction(c->rate.rate_definition.day_counter, c->accrual_start_date, c->accrual_end_date);
            annuity += s * simple_accrual(1.0, tau, c->notional) * RV_TRY(discount->discount_factor(c->payment_date));
        }
    return annuity;
}

Result<double> BootstrapStepEvaluation::floating_leg_annuity(const Leg<double>& leg) const {
    const BootstrappedCurve* discount = RV_TRY(step_->discount_curve_for_leg(leg));
    const double s = sign(leg.side);
    double annuity = 0.0;
    for (const CashflowType<double>& flow : leg.cashflows)
        if (const auto* c = std::get_if<FloatingRateCoupon<double>>(&flow.variant())) {
            const double tau = year_fraction(c->day_counter, c->accrual_start_date, c->accrual_end_date);
            annuity += s * simple_accrual(1.0, tau, c->notional) * RV_TRY(discount->discount_factor(c->payment_date));
        }
    return annuity;
}

// ---------------------------------------------------------------- residuals

Result<double> BootstrapStepEvaluation::price(const CalibrationInstrument& instrument) const {
    detail::DiscountFactorMemo memo;
    return price(instrument, memo);
}

Result<double> BootstrapStepEvaluation::price(const CalibrationInstrument& instrument,
                                              detail::DiscountFactorMemo& memo) const {
    const double v = instrument.value;
    return std::visit(
        [&](const auto& product) -> Result<double> {
            using I = std::decay_t<decltype(product)>;
            if constexpr (std::is_same_v<I, FixedRateDeposit<double>>) {
                if (!product.discount_index()) return not_found("Deposit has no market index");
                const BootstrappedCurve* curve = step_->get(*product.discount_index());
                if (!curve) return not_found(fmt::format("Missing curve {} for deposit", *product.discount_index()));
                if (!product.leg().rate) return Unexpected(RVError::value_not_set("Deposit rate not set"));
                const double forward = RV_TRY(curve->forward_rate(product.start_date(), product.maturity_date(),
                                                                  product.leg().rate->rate_definition));
                return forward - v;
            } else if constexpr (std::is_same_v<I, FixedRateBondCalibration>) {
                const auto& bond = product.bond;
                if (!bond.discount_index()) return not_found("Fixed-rate bond has no market index");
                const BootstrappedCurve* curve = step_->get(*bond.discount_index());
                if (!curve)
                    return not_found(fmt::format("Missing curve {} for fixed-rate bond", *bond.discount_index()));
                const double model = RV_TRY(fixed_leg_price(bond.leg(), *curve, bond.units()));
                if (product.strategy == BondCalibrationStrategy::AnchorPrice) return model - v;
                const double quoted = RV_TRY(
                    yield_price(bond.leg(), instrument.quote.details.yield_day_counter, bond.units(), v));
                return model - quoted;
            } else if constexpr (std::is_same_v<I, RateFutures>) {
                const BootstrappedCurve* curve = step_->get(product.market_index());
                if (!curve) return not_found(fmt::format("Missing curve {} for rate futures", product.market_index()));
                const double forward =
                    RV_TRY(curve->forward_rate(product.start_date(), product.end_date(), product.rate_definition()));
                return forward - (100.0 - product.futures_price()) / 100.0;
            } else if constexpr (std::is_same_v<I, FxForwardCalibration>) {
                return fx_forward_residual(product, v, memo);
            } else if constexpr (is_swap_kind<I>) {
                // Swaps carry the quoted rate or spread: the residual is their value, zero at par.
                return fixed_float_pv(product.legs()[0], product.legs()[1], memo);
            } else {
                return Unexpected(RVError::invalid_value(
                    fmt::format("Calibration Instrumet of type {} is not supported for curve bootstrapping.",
                                instrument.instrument.debug())));
            }
        },
        instrument.instrument.variant());
}

Result<double> BootstrapStepEvaluation::sensitivity(const CalibrationInstrument& instrument) const {
    return std::visit(
        [&](const auto& product) -> Result<double> {
            using I = std::decay_t<decltype(product)>;
            if constexpr (std::is_same_v<I, FixedRateDeposit<double>>) {
                return -1.0;
            } else if constexpr (std::is_same_v<I, FixedRateBondCalibration>) {
                if (product.strategy == BondCalibrationStrategy::AnchorPrice) return -1.0;
                const auto& leg = product.bond.leg();
                const auto dc = instrument.quote.details.yield_day_counter;
                const double up = RV_TRY(yield_price(leg, dc, product.bond.units(), instrument.value + 1e-6));
                const double down = RV_TRY(yield_price(leg, dc, product.bond.units(), instrument.value - 1e-6));
                return (up - down) / -2e-6;
            } else if constexpr (std::is_same_v<I, RateFutures>) {
                return 0.01;
            } else if constexpr (std::is_same_v<I, FxForwardCalibration>) {
                return -1.0;
            } else if constexpr (std::is_same_v<I, BasisSwap<double>>) {
                return floating_leg_annuity(product.legs()[0]);
            } else if constexpr (is_swap_kind<I>) {
                return fixed_leg_annuity(product.legs()[0]);
            } else {
                return Unexpected(RVError::invalid_value("Unsupported instrument type for quote sensitivity"));
            }
        },
        instrument.instrument.variant());
}

Result<std::vector<double>> BootstrapStepEvaluation::residual(std::span<const CalibrationInstrument> instruments) const {
    detail::DiscountFactorMemo memo;
    std::vector<double> out;
    out.reserve(instruments.size());
    for (const CalibrationInstrument& instrument : instruments)
        out.push_back(RV_TRY_CTX(fmt::format("pricing calibration instrument '{}'", instrument.pillar_label()),
                                 price(instrument, memo)));
    return out;
}

}  // namespace ravelind
