/*
 * Prices calibration instruments against the curves of one bootstrap step and returns how far each
 * one is from its quote. The full residual run prices every instrument in turn, splitting a swap
 * into one term per cashflow, and can hand back those terms along with a record of which curve was
 * read at which date. BootstrapReach turns that record into a map from a curve position to the
 * instruments and terms that read it. After a bump, the partial residual overloads recompute only
 * what the map lists and take the rest from the kept terms. So a full run that keeps reads and
 * terms has to come first, on the same instruments. Within one run a shared discount factor memo
 * links all the pricing methods.
 */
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
    // Both formulas are lambdas so that only the chosen one runs; the simple and continuous cases
    // never divide by f.
    const auto simple = [&] { return 1.0 + y * t; };
    const auto compounded = [&] { return std::pow(1.0 + y / f, t * f); };
    switch (compounding) {
        case Compounding::Simple: return simple();
        case Compounding::Compounded: return compounded();
        case Compounding::Continuous: return std::exp(y * t);
        // The switch happens at one compounding period. With y = 0.04 and f = 2 that is t = 0.5,
        // where both formulas give 1.02, so the growth does not jump; at t = 1 the compounded
        // branch gives 1.02 squared, 1.0404.
        case Compounding::SimpleThenCompounded: return t <= 1.0 / f ? simple() : compounded();
        // The mirror image of the case above: with y = 0.04 and f = 2, t = 0.25 compounds to about
        // 1.00995, while t = 1 grows simply to 1.04.
        case Compounding::CompoundedThenSimple: return t > 1.0 / f ? simple() : compounded();
    }
    // Reached only if the value matches none of the cases above.
    return compounded();
}

// The kinds whose residual is the present value of their two legs.
template <class I>
constexpr bool is_swap_kind =
    std::is_same_v<I, OvernightIndexSwap> || std::is_same_v<I, Swap<double>> || std::is_same_v<I, BasisSwap<double>>;

// The kinds whose second leg is in another currency; their residual is one
// term, so a bumped column evaluates them whole.
template <class I>
constexpr bool is_cross_currency_kind =
    std::is_same_v<I, FixFloatCrossCurrencySwap<double>> || std::is_same_v<I, FloatFloatCrossCurrencySwap<double>>;

}  // namespace

namespace detail {

// Discount factors already read in one residual evaluation: a swap's legs
// share payment dates, its coupons share period ends and the swaps of a curve
// share their schedule. Lives on one thread; kept at most half full, so that
// a lookup ends after a few probes, and reads without keeping once it is.
// Every curve read of a residual evaluation passes here, so that the reads
// can be recorded.
class DiscountFactorMemo {
public:
    DiscountFactorMemo() = default;
    // The vector is not owned and has to outlive the memo; a null pointer switches recording off.
    explicit DiscountFactorMemo(std::vector<CurveRead>* reads) : reads_(reads) {}

    // The instrument and the term of its residual whose reads follow.
    void reading_for(std::size_t instrument) { instrument_ = instrument; }
    // The number stays in force for each later read until it is set again, so a caller that moves
    // to another term has to set it before reading.
    void reading_term(std::size_t term) { term_ = term; }

    [[gnu::always_inline]] Result<double> operator()(const BootstrappedCurve& curve, const Date& date) {
        // Recorded before the lookup, so that a hit counts as a read too. Otherwise an instrument
        // that shares a date with an earlier one would be missing from the reach, and a bump would
        // leave its residual stale.
        if (reads_) [[unlikely]]
            record(curve, date);
        const auto packed = static_cast<std::uint32_t>(date.packed());
        const auto address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&curve) >> 4);
        // The product wraps at 32 bits and the shift by 24 keeps its top 8 bits, a slot from 0 to
        // 255. On a collision the probe moves to the next slot and wraps from 255 to 0 through the
        // mask.
        for (std::size_t i = ((packed ^ address) * 2654435761u) >> (32 - bits);; i = (i + 1) & (size - 1)) {
            Entry& entry = entries_[i];
            // The key is the curve's address, not its content. A memo must therefore not outlive a
            // change to a curve it has read, nor the curve itself, or it would answer with old
            // factors.
            if (entry.curve == &curve && entry.date == date) return entry.value;
            // A slot taken by another key means probe on; an empty one proves that the key was not
            // kept.
            if (entry.curve) continue;
            // A failed read returns here, before the slot is filled, so errors are not remembered.
            const double value = RV_TRY(curve.discount_factor(date));
            // Keeping stops at 128 of the 256 slots. Later new dates are computed on each read,
            // and the empty slots left over guarantee that the probe loop ends.
            if (kept_ < size / 2) {
                entry = {&curve, date, value};
                ++kept_;
            }
            return value;
        }
    }

    // Both period ends go through the memo, so a coupon that starts where the previous one ended
    // finds its first factor already there, and both dates are recorded as reads.
    Result<double> forward_rate(const BootstrappedCurve& curve, const Date& start, const Date& end,
                                const RateDefinition& definition) {
        const double at_start = RV_TRY((*this)(curve, start));
        const double at_end = RV_TRY((*this)(curve, end));
        return BootstrappedCurve::forward_rate_from_factors(at_start, at_end, start, end, definition);
    }

private:
    // Out of the way of the lookup, which is the hot path.
    [[gnu::noinline]] void record(const BootstrappedCurve& curve, const Date& date) {
        reads_->push_back({instrument_, term_, &curve, date});
    }

    static constexpr unsigned bits = 8;
    // Has to stay a power of two, because the probe wraps with size - 1 as a bit mask, and has to
    // follow bits, which also sets the hash shift.
    static constexpr std::size_t size = std::size_t{1} << bits;
    struct Entry {
        // Null marks an empty slot.
        const BootstrappedCurve* curve = nullptr;
        Date date;
        double value = 0.0;
    };
    std::array<Entry, size> entries_{};
    std::size_t kept_ = 0;
    std::vector<CurveRead>* reads_ = nullptr;
    std::size_t instrument_ = 0;
    std::size_t term_ = 0;
};

// One leg as its cashflows read it; the forward curve is checked before it is used.
struct LegContext {
    // Keeps references to the leg, the curve, the step and the memo, so it must not outlive them.
    // The two callbacks dereference the forward curve and the leg's index only when called, which
    // lets a fixed leg be built with neither; flow_pv checks both before it passes the callbacks
    // on.
    LegContext(const Leg<double>& leg, const BootstrappedCurve& discount, const BootstrappedCurve* forward,
               const BootstrapStep& step, DiscountFactorMemo& memo)
        : leg(leg),
          s(sign(leg.side)),
          discount(discount),
          forward(forward),
          forward_factor([forward, &memo](const Date& d) { return memo(*forward, d); }),
          fixing([&step, &leg](const Date& d) { return step.fixing(*leg.market_index, d); }) {}

    const Leg<double>& leg;
    double s;
    const BootstrappedCurve& discount;
    // Null for a leg without a market index.
    const BootstrappedCurve* forward;
    // Filled by the first floating coupon and reused by the rest, so a leg without floating
    // coupons never looks the details up.
    std::optional<RateIndexDetails> details;
    DiscountFactorSource forward_factor;
    FixingSource fixing;
};

}  // namespace detail

// ---------------------------------------------------------------- the step

const BootstrappedCurve* BootstrapStep::get(const MarketIndex& index) const {
    // Null means that the step has no such curve; callers turn it into an error that names the
    // index.
    const auto it = curves.find(index);
    return it == curves.end() ? nullptr : it->second;
}

Result<const BootstrappedCurve*> BootstrapStep::forward_curve_for_leg(const Leg<double>& leg) const {
    // A leg without an index is not an error here: it gets a null curve, and only a floating
    // coupon found in it later fails.
    if (!leg.market_index) return static_cast<const BootstrappedCurve*>(nullptr);
    const BootstrappedCurve* curve = get(*leg.market_index);
    if (!curve) return not_found(fmt::format("Missing forward curve {}", *leg.market_index));
    return curve;
}

Result<const BootstrappedCurve*> BootstrapStep::discount_curve_for_leg(const Leg<double>& leg) const {
    // The policy picks the index from the leg, so the two legs of one swap may be discounted on
    // different curves.
    const MarketIndex index = RV_TRY(discount_policy->leg_discount_index(leg));
    const BootstrappedCurve* curve = get(index);
    if (!curve) return not_found(fmt::format("Missing discount curve {}", index));
    return curve;
}

std::optional<double> BootstrapStep::fixing(const MarketIndex& index, const Date& date) const {
    // A missing store, a missing series and a missing date all give the same empty result; it is
    // left to the reader of the fixing to decide whether that is an error.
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
    // A fresh memo for each call: factors are shared within this leg but not with other calls, so
    // the curves may change between calls.
    detail::DiscountFactorMemo memo;
    return leg_pv(leg, discount, forward, memo);
}

// A disbursement's term is the negated product, so that adding it is the
// subtraction of a running sum to the last bit. Inlined into both of its
// loops, as the cashflow loop of a leg was before it.
[[gnu::always_inline]] inline Result<double> BootstrapStepEvaluation::flow_pv(detail::LegContext& leg,
                                                                              const CashflowType<double>& flow,
                                                                              detail::DiscountFactorMemo& memo) const {
    const double s = leg.s;
    switch (flow.kind()) {
        case CashflowTypeKind::FixedRateCoupon: {
            const auto& c = std::get<FixedRateCoupon<double>>(flow.variant());
            const double tau =
                year_fraction(c.rate.rate_definition.day_counter, c.accrual_start_date, c.accrual_end_date);
            const double df = RV_TRY(memo(leg.discount, c.payment_date));
            return s * simple_accrual(c.rate.rate, tau, c.notional) * df;
        }
        case CashflowTypeKind::FloatingRateCoupon: {
            const auto& c = std::get<FloatingRateCoupon<double>>(flow.variant());
            const double df = RV_TRY(memo(leg.discount, c.payment_date));
            // Checked before the fixing callback can be used, since that callback dereferences the
            // index unconditionally.
            if (!leg.leg.market_index)
                return Unexpected(
                    RVError::invalid_value("Floating leg market index is required for forward rate calculation"));
            const MarketIndex& index = *leg.leg.market_index;
            // Every coupon of the leg has the leg's index.
            if (!leg.details) leg.details.emplace(RV_TRY(index.rate_index_details()));
            if (!leg.forward) return Unexpected(RVError::value_not_set("Missing forward curve"));
            double rate = 0.0;
            // Without overnight conventions the rate is a single forward over the accrual period,
            // taken from the two factors at its ends.
            if (!c.overnight_conventions()) {
                rate = RV_TRY(memo.forward_rate(*leg.forward, c.accrual_start_date, c.accrual_end_date,
                                                leg.details->rate_definition()));
            } else {
                // An overnight coupon gets the evaluation date, the forward factors and the stored
                // fixings. Its curve reads go through the memo as well, so they are recorded under
                // this coupon's term.
                rate = RV_TRY(c.overnight_rate(step_->evaluation_date, leg.forward_factor, leg.fixing));
            }
            // Pricing has a side effect: the rate is written into the coupon although the leg is
            // const. After a bumped evaluation the coupon holds the bumped rate until it is priced
            // again.
            c.set_fixing(rate);
            // The coupon's amount at the fixing just stored, without reading it back.
            const double tau = year_fraction(c.day_counter, c.accrual_start_date, c.accrual_end_date);
            // The spread is added here and is not part of the stored fixing.
            return s * simple_accrual(rate + c.spread, tau, c.notional) * df;
        }
        case CashflowTypeKind::Redemption: {
            const auto& r = std::get<Redemption>(flow.variant());
            return s * r.amount * RV_TRY(memo(leg.discount, r.payment_date));
        }
        case CashflowTypeKind::Disbursement: {
            const auto& d = std::get<Disbursement>(flow.variant());
            return -(s * d.amount * RV_TRY(memo(leg.discount, d.payment_date)));
        }
        // Named one by one instead of using a default, so that a compiler that checks enum
        // switches can point out a kind added later. These leave the switch and end in the error
        // below.
        case CashflowTypeKind::OptionEmbeddedCoupon:
        case CashflowTypeKind::ConstantAmount:
        case CashflowTypeKind::OptionEmbeddedCashflow: break;
    }
    return Unexpected(RVError::invalid_value("Unsupported cashflow type for PV calculation"));
}

Result<double> BootstrapStepEvaluation::leg_pv(const Leg<double>& leg, const BootstrappedCurve& discount,
                                               const BootstrappedCurve* forward, detail::DiscountFactorMemo& memo,
                                               std::size_t first_term, std::vector<double>* terms) const {
    // Built once per leg, so that its coupons share the index details.
    detail::LegContext context(leg, discount, forward, *step_, memo);
    double pv = 0.0;
    std::size_t term = first_term;
    for (const CashflowType<double>& flow : leg.cashflows) {
        // Set before the cashflow is priced, so that its reads carry its own number. Without a
        // terms vector the number is left as the caller set it.
        if (terms) memo.reading_term(term++);
        const double value = RV_TRY(flow_pv(context, flow, memo));
        // One entry per cashflow, in cashflow order, including those worth zero;
        // fixed_float_pv_from_terms finds a cashflow by this position.
        if (terms) terms->push_back(value);
        pv += value;
    }
    return pv;
}

Result<double> BootstrapStepEvaluation::fixed_float_pv(const Leg<double>& first, const Leg<double>& second) const {
    detail::DiscountFactorMemo memo;
    return fixed_float_pv(first, second, memo);
}

Result<double> BootstrapStepEvaluation::fixed_float_pv(const Leg<double>& first, const Leg<double>& second,
                                                       detail::DiscountFactorMemo& memo,
                                                       std::vector<double>* terms) const {
    double total = 0.0;
    std::size_t first_term = 0;
    // The side's sign is already in each leg's value, so the legs are added, not subtracted.
    for (const Leg<double>* leg : {&first, &second}) {
        const BootstrappedCurve* discount = RV_TRY(step_->discount_curve_for_leg(*leg));
        const BootstrappedCurve* forward = RV_TRY(step_->forward_curve_for_leg(*leg));
        total += RV_TRY(leg_pv(*leg, *discount, forward, memo, first_term, terms));
        // The second leg's terms continue after the first's: with 10 and 20 cashflows the first
        // leg has terms 0 to 9 and the second 10 to 29.
        first_term += leg->cashflows.size();
    }
    return total;
}

Result<double> BootstrapStepEvaluation::fixed_float_pv_from_terms(const Leg<double>& first, const Leg<double>& second,
                                                                  std::span<const double> terms,
                                                                  std::span<const std::size_t> recomputed,
                                                                  detail::DiscountFactorMemo& memo) const {
    // A copy, because the kept terms belong to the unbumped curves and have to serve the next bump
    // unchanged. There has to be one for each cashflow of both legs.
    std::vector<double> values(terms.begin(), terms.end());
    // One cursor runs through the list across both legs, so the list has to be ascending. With 10
    // cashflows in the first leg and the list {2, 11}, the first leg recomputes its cashflow 2 and
    // the second its cashflow 1.
    auto next = recomputed.begin();
    double total = 0.0;
    std::size_t first_term = 0;
    for (const Leg<double>* leg : {&first, &second}) {
        const std::size_t end = first_term + leg->cashflows.size();
        // A leg with nothing to recompute skips the curve lookups and only has its kept terms
        // summed.
        if (next != recomputed.end() && *next < end) {
            const BootstrappedCurve* discount = RV_TRY(step_->discount_curve_for_leg(*leg));
            const BootstrappedCurve* forward = RV_TRY(step_->forward_curve_for_leg(*leg));
            detail::LegContext context(*leg, *discount, forward, *step_, memo);
            for (; next != recomputed.end() && *next < end; ++next)
                values[*next] = RV_TRY(flow_pv(context, leg->cashflows[*next - first_term], memo));
        }
        // The sums of a full evaluation, in its order.
        double pv = 0.0;
        // Summed afresh rather than corrected by the change in a term, so that the rounding
        // matches a full evaluation and a difference between the two shows the bump alone.
        for (std::size_t t = first_term; t < end; ++t) pv += values[t];
        total += pv;
        first_term = end;
    }
    return total;
}

Result<double> BootstrapStepEvaluation::fx_forward_residual(const FxForwardCalibration& instrument, double value,
                                                            detail::DiscountFactorMemo& memo) const {
    const FxForward& forward = instrument.forward;
    if (!step_->fx_store) return not_found("FxStore not available.");
    // Quote currency units per unit of base currency, as the outright formula below needs.
    const double spot = RV_TRY(step_->fx_store->get_fx_rate(forward.base_currency(), forward.quote_currency())).value();
    const MarketIndex base_index = step_->discount_policy->discount_index_for_currency(forward.base_currency());
    const MarketIndex quote_index = step_->discount_policy->discount_index_for_currency(forward.quote_currency());
    const BootstrappedCurve* base = step_->get(base_index);
    if (!base) return not_found(fmt::format("Missing discount curve {} for FX forward base currency", base_index));
    const BootstrappedCurve* quote = step_->get(quote_index);
    if (!quote) return not_found(fmt::format("Missing discount curve {} for FX forward quote currency", quote_index));
    // Covered interest parity: a spot of 1.10 with factors of 0.98 on the base curve and 0.97 on
    // the quote curve gives 1.10 * 0.98 / 0.97, about 1.1113.
    const double outright =
        spot * RV_TRY(memo(*base, forward.delivery_date())) / RV_TRY(memo(*quote, forward.delivery_date()));
    // Here the quoted value is the outright price itself. Under any other strategy it is the
    // forward points, outright minus spot, about 0.0113 in the example above.
    if (instrument.strategy == FxForwardCalibrationStrategy::AnchorOutrightPrice) return outright - value;
    return (outright - spot) - value;
}

Result<double> BootstrapStepEvaluation::cross_currency_residual(const std::array<Leg<double>, 2>& legs,
                                                                Currency first, Currency second,
                                                                detail::DiscountFactorMemo& memo) const {
    const BootstrappedCurve* first_discount = RV_TRY(step_->discount_curve_for_leg(legs[0]));
    const BootstrappedCurve* first_forward = RV_TRY(step_->forward_curve_for_leg(legs[0]));
    const BootstrappedCurve* second_discount = RV_TRY(step_->discount_curve_for_leg(legs[1]));
    const BootstrappedCurve* second_forward = RV_TRY(step_->forward_curve_for_leg(legs[1]));
    if (!step_->fx_store) return not_found("FxStore not available.");
    // Units of the second currency per unit of the first: the second leg's
    // value in the first currency.
    const double x = RV_TRY(step_->fx_store->get_fx_rate(first, second)).value();
    // No terms are passed for either leg, so all reads of both stay under the term that price set,
    // and a bump re-evaluates the whole swap.
    const double first_pv = RV_TRY(leg_pv(legs[0], *first_discount, first_forward, memo));
    const double second_pv = RV_TRY(leg_pv(legs[1], *second_discount, second_forward, memo));
    // With x = 1.25, a second leg worth -125 in its own currency counts as -100 in the first.
    return first_pv + second_pv / x;
}

Result<double> BootstrapStepEvaluation::fixed_leg_price(const Leg<double>& leg, const BootstrappedCurve& curve,
                                                        double scale) const {
    detail::DiscountFactorMemo memo;
    return fixed_leg_price(leg, curve, scale, memo);
}

Result<double> BootstrapStepEvaluation::fixed_leg_price(const Leg<double>& leg, const BootstrappedCurve& curve,
                                                        double scale, detail::DiscountFactorMemo& memo) const {
    // The null forward curve means that a floating coupon in the leg ends in an error.
    const double v = RV_TRY(leg_pv(leg, curve, nullptr, memo));
    double disbursed = 0.0, disbursed_pv = 0.0;
    for (const CashflowType<double>& flow : leg.cashflows) {
        if (const auto* d = std::get_if<Disbursement>(&flow.variant())) {
            disbursed += d->amount;
            // The leg's valuation has just read the same date, so this normally comes from the
            // memo.
            disbursed_pv += d->amount * RV_TRY(memo(curve, d->payment_date));
        }
    }
    // Written as a negated comparison so that a NaN sum is refused as well as a zero one; either
    // would spoil the division below.
    if (!(std::abs(disbursed) >= std::numeric_limits<double>::epsilon()))
        return Unexpected(
            RVError::invalid_value("Cannot normalize fixed-leg price without an initial disbursement"));
    // Dividing by the sign undoes the side, and adding the disbursements back leaves the value of
    // the receipts alone. With 1000 paid out today, receipts worth 1020, a sign of -1 and a scale
    // of 100, v is -20, so the price is 100 * (20 + 1000) / 1000 = 102.
    return scale * (v / sign(leg.side) + disbursed_pv) / disbursed;
}

Result<double> BootstrapStepEvaluation::yield_price(const Leg<double>& leg, std::optional<DayCounter> yield_day_counter,
                                                    double scale, double yield) const {
    // The earliest disbursement, wherever it stands in the leg, is time zero for the yield.
    std::optional<Date> first_disbursement;
    for (const CashflowType<double>& flow : leg.cashflows)
        if (const auto* d = std::get_if<Disbursement>(&flow.variant()))
            if (!first_disbursement || d->payment_date < *first_disbursement) first_disbursement = d->payment_date;
    if (!first_disbursement)
        return Unexpected(RVError::value_not_set("Initial disbursement date for yield calibration"));
    if (!leg.rate) return Unexpected(RVError::value_not_set("Fixed-leg rate definition"));
    const RateDefinition& definition = leg.rate->rate_definition;
    // The quote's day counter wins over the leg's own, since a yield may be quoted on another
    // basis than the coupon accrues on.
    const DayCounter dc = yield_day_counter.value_or(definition.day_counter);
    // The enum's numeric value serves as the number of compounding periods per year in
    // flat_growth.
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
    // Sorted and without repeats, because a coupon and the redemption often share a date and the
    // curve's times have to rise strictly.
    std::sort(dates.begin(), dates.end());
    dates.erase(std::unique(dates.begin(), dates.end()), dates.end());

    // A throwaway curve that holds the quoted yield as discount factors, so that the yield is
    // priced by the same code as the model curve. It starts with a factor of 1 at time zero.
    BootstrappedCurve flat;
    flat.times = {0.0};
    flat.discount_factors = {1.0};
    for (const Date& u : dates) {
        // Dates up to the first disbursement get no knot: the starting knot already stands for
        // time zero, and earlier dates would give negative times.
        if (!(u > *first_disbursement)) continue;
        const double t = year_fraction(dc, *first_disbursement, u);
        flat.times.push_back(t);
        // A yield of 0.04 compounded twice a year gives a growth of 1.0404 over one year, hence a
        // factor of about 0.9612.
        flat.discount_factors.push_back(1.0 / flat_growth(yield, t, definition.compounding, f));
    }
    // Reference date and day counter have to be those used for the knot times above, so that a
    // payment date maps back onto its own knot.
    flat.reference_date = *first_disbursement;
    flat.day_counter = dc;
    flat.interpolator = Interpolator::LogLinear;
    flat.market_index = MarketIndex::other("fixed-rate-bond-yield");
    // This overload uses a memo of its own, and it has to. The flat curve is a local whose address
    // can be reused by the next call, so entries in a shared memo could answer for the wrong
    // yield; its reads must not be recorded as reads of the step's curves either.
    return fixed_leg_price(leg, flat, scale);
}

// The leg's fixed coupons valued at a rate of 1, which is the change in the leg's value per unit
// of its rate. Other cashflows do not depend on the rate and are passed over. The factors are read
// straight from the curve, without a memo.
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

// The same for a unit of spread on the floating coupons. The index rate does not enter, so no
// forward curve is needed and no fixing is stored.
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

Result<double> BootstrapStepEvaluation::price(const CalibrationInstrument& instrument, detail::DiscountFactorMemo& memo,
                                              std::vector<double>* terms) const {
    const double v = instrument.value;
    // A swap priced before on the same memo has left its last term number behind; without the
    // reset, the reads of a one-term residual would be filed under it.
    memo.reading_term(0);
    // A swap's terms are its cashflows; any other residual is one term.
    const auto whole = [terms](Result<double> residual) {
        // A failed residual adds no term.
        if (terms && residual) terms->push_back(*residual);
        return residual;
    };
    return std::visit(
        [&](const auto& product) -> Result<double> {
            using I = std::decay_t<decltype(product)>;
            if constexpr (std::is_same_v<I, FixedRateDeposit<double>>) {
                if (!product.discount_index()) return not_found("Deposit has no market index");
                const BootstrappedCurve* curve = step_->get(*product.discount_index());
                if (!curve) return not_found(fmt::format("Missing curve {} for deposit", *product.discount_index()));
                if (!product.leg().rate) return Unexpected(RVError::value_not_set("Deposit rate not set"));
                // Uses the deposit's own rate definition, so that the model rate is in the same
                // terms as the quoted one.
                const double forward = RV_TRY(memo.forward_rate(*curve, product.start_date(), product.maturity_date(),
                                                                product.leg().rate->rate_definition));
                return whole(forward - v);
            } else if constexpr (std::is_same_v<I, FixedRateBondCalibration>) {
                const auto& bond = product.bond;
                if (!bond.discount_index()) return not_found("Fixed-rate bond has no market index");
                const BootstrappedCurve* curve = step_->get(*bond.discount_index());
                if (!curve)
                    return not_found(fmt::format("Missing curve {} for fixed-rate bond", *bond.discount_index()));
                const double model = RV_TRY(fixed_leg_price(bond.leg(), *curve, bond.units(), memo));
                // Under this strategy the quote is already a price. Otherwise it is a yield,
                // converted to a price below, so the residual is in price units either way.
                if (product.strategy == BondCalibrationStrategy::AnchorPrice) return whole(model - v);
                const double quoted = RV_TRY(
                    yield_price(bond.leg(), instrument.quote.details.yield_day_counter, bond.units(), v));
                return whole(model - quoted);
            } else if constexpr (std::is_same_v<I, RateFutures>) {
                const BootstrappedCurve* curve = step_->get(product.market_index());
                if (!curve) return not_found(fmt::format("Missing curve {} for rate futures", product.market_index()));
                const double forward = RV_TRY(
                    memo.forward_rate(*curve, product.start_date(), product.end_date(), product.rate_definition()));
                // The futures price stands for 100 minus the rate in percent: 97.5 means a rate of
                // 0.025. The price comes from the product, not from the instrument's value.
                return whole(forward - (100.0 - product.futures_price()) / 100.0);
            } else if constexpr (std::is_same_v<I, FxForwardCalibration>) {
                return whole(fx_forward_residual(product, v, memo));
            } else if constexpr (is_cross_currency_kind<I>) {
                return whole(cross_currency_residual(product.legs(), product.domestic_currency(),
                                                     product.foreign_currency(), memo));
            } else if constexpr (is_swap_kind<I>) {
                // Swaps carry the quoted rate or spread: the residual is their value, zero at par.
                return fixed_float_pv(product.legs()[0], product.legs()[1], memo, terms);
            } else {
                return Unexpected(RVError::invalid_value(
                    fmt::format("Calibration Instrumet of type {} is not supported for curve bootstrapping.",
                                instrument.instrument.debug())));
            }
        },
        instrument.instrument.variant());
}

Result<double> BootstrapStepEvaluation::residual_from_terms(const CalibrationInstrument& instrument,
                                                            std::span<const double> terms,
                                                            std::span<const std::size_t> recomputed,
                                                            detail::DiscountFactorMemo& memo) const {
    return std::visit(
        [&](const auto& product) -> Result<double> {
            using I = std::decay_t<decltype(product)>;
            if constexpr (is_swap_kind<I>) {
                return fixed_float_pv_from_terms(product.legs()[0], product.legs()[1], terms, recomputed, memo);
            } else {
                // One-term residuals have nothing to reuse: the kept terms and the list are
                // ignored and the instrument is priced in full.
                return price(instrument, memo);
            }
        },
        instrument.instrument.variant());
}

// The derivative of the residual that price returns with respect to the quote, with the curves
// held fixed. A change to a residual's form or units in price has to be matched here.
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
                // The yield price has no closed derivative here, so it is taken by a central
                // difference, one millionth to each side.
                const double up = RV_TRY(yield_price(leg, dc, product.bond.units(), instrument.value + 1e-6));
                const double down = RV_TRY(yield_price(leg, dc, product.bond.units(), instrument.value - 1e-6));
                // The divisor is negative because the residual subtracts the quoted price. If the
                // price falls by 450 per unit of yield, up - down is -0.0009 and the result is
                // +450.
                return (up - down) / -2e-6;
            } else if constexpr (std::is_same_v<I, RateFutures>) {
                // The residual subtracts (100 - price) / 100, so it rises by 0.01 for each point
                // of futures price.
                return 0.01;
            } else if constexpr (std::is_same_v<I, FxForwardCalibration>) {
                // Holds for both strategies, as each subtracts the quoted value once.
                return -1.0;
            } else if constexpr (std::is_same_v<I, BasisSwap<double>> ||
                                 std::is_same_v<I, FloatFloatCrossCurrencySwap<double>>) {
                // This branch has to come before the next one, which would also accept a basis
                // swap and look for fixed coupons in a floating leg. The quote is taken as the
                // spread on the first leg.
                return floating_leg_annuity(product.legs()[0]);
            } else if constexpr (is_swap_kind<I> || std::is_same_v<I, FixFloatCrossCurrencySwap<double>>) {
                return fixed_leg_annuity(product.legs()[0]);
            } else {
                return Unexpected(RVError::invalid_value("Unsupported instrument type for quote sensitivity"));
            }
        },
        instrument.instrument.variant());
}

ResidualEvaluationCount& residual_evaluation_count() {
    // Each thread has its own count, so work done on other threads does not show up in the
    // caller's figures.
    thread_local ResidualEvaluationCount count;
    return count;
}

Result<std::vector<double>> BootstrapStepEvaluation::residual(std::span<const CalibrationInstrument> instruments,
                                                              std::vector<CurveRead>* reads,
                                                              std::vector<std::vector<double>>* terms) const {
    ResidualEvaluationCount& count = residual_evaluation_count();
    // Counted before pricing, so an evaluation that fails part way is still counted in full.
    ++count.residuals;
    count.instruments += instruments.size();
    // One memo for the whole run, so instruments on the same schedule share their factors. The
    // curves must not change until the run ends.
    detail::DiscountFactorMemo memo(reads);
    if (terms) terms->resize(instruments.size());
    std::vector<double> out;
    out.reserve(instruments.size());
    for (const CalibrationInstrument& instrument : instruments) {
        // The number of residuals so far is the index of this instrument, the number under which
        // its reads and terms are filed.
        const std::size_t k = out.size();
        memo.reading_for(k);
        std::vector<double>* kept = nullptr;
        if (terms) {
            kept = &(*terms)[k];
            // Emptied but not freed, so repeated runs with the same vectors can reuse their
            // storage.
            kept->clear();
        }
        // The first failure ends the run with the instrument's pillar in the message; the terms
        // are then filled only up to that instrument.
        out.push_back(RV_TRY_CTX(fmt::format("pricing calibration instrument '{}'", instrument.pillar_label()),
                                 price(instrument, memo, kept)));
    }
    return out;
}

Result<void> BootstrapStepEvaluation::residual(std::span<const CalibrationInstrument> instruments,
                                               std::span<const std::size_t> chosen, std::span<double> out) const {
    ResidualEvaluationCount& count = residual_evaluation_count();
    ++count.residuals;
    count.instruments += chosen.size();
    detail::DiscountFactorMemo memo;
    for (std::size_t k : chosen) {
        const CalibrationInstrument& instrument = instruments[k];
        // Written at the instrument's own index, not at its place in the chosen list. Entries not
        // chosen keep what the caller put there, so out has to be as long as instruments and
        // already hold their residuals.
        out[k] = RV_TRY_CTX(fmt::format("pricing calibration instrument '{}'", instrument.pillar_label()),
                            price(instrument, memo));
    }
    return {};
}

Result<void> BootstrapStepEvaluation::residual(std::span<const CalibrationInstrument> instruments,
                                               std::span<const ReachedInstrument> reached,
                                               std::span<const std::vector<double>> terms,
                                               std::span<double> out) const {
    ResidualEvaluationCount& count = residual_evaluation_count();
    ++count.residuals;
    count.instruments += reached.size();
    detail::DiscountFactorMemo memo;
    // The kept terms have to come from a full run over the same instruments, and each list has to
    // name every term that the change in the curves touches; a term left out keeps its old value
    // without any error.
    for (const ReachedInstrument& r : reached) {
        const CalibrationInstrument& instrument = instruments[r.instrument];
        out[r.instrument] =
            RV_TRY_CTX(fmt::format("pricing calibration instrument '{}'", instrument.pillar_label()),
                       residual_from_terms(instrument, terms[r.instrument], r.terms, memo));
    }
    return {};
}

// ---------------------------------------------------------------- reach

// Reads arrive instrument by instrument and term by term, so each list stays ascending.
void BootstrapReach::Readers::add(const CurveRead& read) {
    // Comparing with the last entry is enough to avoid repeats, given that order. The reads (0,0),
    // (0,0), (0,2), (1,0), as instrument and term, give instruments {0, 1} with terms {0, 2} for
    // the first and {0} for the second.
    if (instruments.empty() || instruments.back() != read.instrument) {
        instruments.push_back(read.instrument);
        // Both lists grow together, so entry i of one always belongs to entry i of the other, and
        // the last entry here is the current instrument's.
        terms.push_back({read.instrument, {}});
    }
    std::vector<std::size_t>& list = terms.back().terms;
    if (list.empty() || list.back() != read.term) list.push_back(read.term);
}

BootstrapReach::BootstrapReach(std::span<const CurveRead> reads, const BootstrapStep& step) {
    // A read knows its curve only by address, while the reach is asked for by index, so the step's
    // map is turned round first.
    std::unordered_map<const BootstrappedCurve*, const MarketIndex*> index_of;
    for (const auto& [index, curve] : step.curves) index_of.emplace(curve, &index);
    for (const CurveRead& read : reads) {
        const auto it = index_of.find(read.curve);
        // A read of a curve that the step does not hold has no index to file it under and is
        // passed over.
        if (it == index_of.end()) continue;
        CurveReach& reach = curves_[*it->second];
        // Filed for the curve as a whole even when the positions are known, since a later read may
        // show that this list is needed.
        reach.readers.add(read);
        const std::optional<KnotRange> positions = read.curve->positions_read(read.date);
        if (!positions) {
            // The curve cannot name the positions behind this read, so from now on each position
            // of it is taken to reach all of its readers. That may cost extra evaluations but
            // misses none.
            reach.any_position = true;
            continue;
        }
        // The range excludes its end: a read of positions 3 and 4 has begin 3 and end 5, grows the
        // list to 5 entries and adds the read to the last two.
        if (reach.by_position.size() < positions->end) reach.by_position.resize(positions->end);
        for (std::size_t p = positions->begin; p < positions->end; ++p) reach.by_position[p].add(read);
    }
}

const BootstrapReach::Readers* BootstrapReach::readers(const MarketIndex& index, std::size_t position) const {
    const auto it = curves_.find(index);
    if (it == curves_.end()) return nullptr;
    const CurveReach& reach = it->second;
    // Tested before the position, because the per-position lists are incomplete once a read
    // without known positions has been seen.
    if (reach.any_position) return &reach.readers;
    // Past the last position that was read, so moving it changes no residual.
    if (position >= reach.by_position.size()) return nullptr;
    return &reach.by_position[position];
}

// The span looks into this object and is valid only as long as it lives. An empty one means that
// no instrument has to be priced again.
std::span<const std::size_t> BootstrapReach::of(const MarketIndex& index, std::size_t position) const {
    const Readers* r = readers(index, position);
    if (!r) return {};
    return r->instruments;
}

// The result fits the partial residual overload as it is: instruments and their terms are both
// ascending, as its single pass over the terms needs.
std::span<const ReachedInstrument> BootstrapReach::terms_of(const MarketIndex& index, std::size_t position) const {
    const Readers* r = readers(index, position);
    if (!r) return {};
    return r->terms;
}

}  // namespace ravelind
