#pragma once
// Amortising loans valued as expected receipts: each live coupon and its
// scheduled principal weighted by the borrower's survival (conditional on
// the evaluation date) and by the principal not yet prepaid, plus the
// expected prepaid principal and the expected recovery on default, all
// discounted on the curve the fixed-income policy chooses. A refinancing
// prepayment model reads a benchmark rate observed on its index's curve.
// Value (converted into the base currency), sensitivities to the discount,
// projection and credit pillars and the FX rates, the expected cashflow
// legs, and the fair coupon rate or spread of a run of equal coupons.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "ad/dual.hpp"
#include "ad/tape.hpp"
#include "core/pricer.hpp"
#include "core/pricer_configuration.hpp"
#include "indices/rate_index_details.hpp"
#include "instruments/fixedincome/loan.hpp"
#include "math/bisection.hpp"
#include "pricers/overnight_fixing.hpp"
#include "pricers/pricer_state.hpp"
#include "time/day_counter.hpp"

namespace ravelind {

template <class MD>
class LoanValuationState final : public DatedMarketDataState<LoanValuationState<MD>, MD> {
public:
    using DatedMarketDataState<LoanValuationState<MD>, MD>::DatedMarketDataState;

    // The expected legs of the recorded valuation: coupons with scheduled
    // redemptions, prepayments, recoveries.
    std::vector<Leg<Dual>> legs;
};

namespace loanpricer {

using Cashflows = std::vector<CashflowType<Dual>>;

// The present value in the loan's currency, signed by the side, and the three
// expected legs.
struct ExpectedReceipts {
    Dual present_value;
    std::vector<Leg<Dual>> legs;
};

// A run of consecutive fixed or floating coupons of one kind and one rate (or
// spread), solved together: ordinals count those coupons from 0.
struct LoanCouponSegment {
    std::size_t first_ordinal = 0;
    std::size_t end_ordinal = 0;
    // The payment date of its last coupon.
    Date segment_date;
};

std::vector<LoanCouponSegment> coupon_segments(std::span<const CashflowType<Dual>> cashflows);

// The working cashflows with the segment's coupons at the trial rate x; with
// `rebuild`, the principal recomputed from the trial's initial all-in rate.
Result<Cashflows> build_cashflows_for_trial_coupon_or_spread(const Loan& loan, std::span<const CashflowType<Dual>> working,
                                                             const LoanCouponSegment& segment, bool rebuild, double x);

// The loan ended at D: coupons paid and principal flows dated on or before D,
// and what is still outstanding of the notional redeemed at D.
Cashflows truncated_at(std::span<const CashflowType<Dual>> cashflows, const Date& segment_date, double notional);

// The observation tenor of a refinancing benchmark of the frequency.
Result<Period> benchmark_tenor(Frequency frequency);

// A redemption after the evaluation date on no coupon's payment date would
// drop principal from the valuation silently.
Result<void> check_redemption_dates(std::span<const CashflowType<Dual>> cashflows, const Date& evaluation_date);

// The coupon repeated on the expected notional, with the fixing it was paid on.
Result<CashflowType<Dual>> expected_coupon(const CashflowType<Dual>& coupon, double notional);

// The date a cashflow is paid on; the empty date for one without.
Date payment_date_of(const CashflowType<Dual>& flow);

inline Dual constant(double x) { return Dual::constant(nested_constant(x)); }

// An index observed on a fixing date, and a whole observation, as hash keys.
using FixingKey = std::pair<MarketIndex, Date>;
using ObservationKey = std::tuple<MarketIndex, Date, std::optional<Date>, std::optional<Date>>;
struct KeyHash {
    static std::size_t mix(std::size_t seed, std::size_t h) { return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }
    static std::size_t date(const std::optional<Date>& d) { return d ? std::hash<Date>{}(*d) : 0x5bd1e995; }
    std::size_t operator()(const FixingKey& k) const {
        return mix(std::hash<MarketIndex>{}(k.first), std::hash<Date>{}(k.second));
    }
    std::size_t operator()(const ObservationKey& k) const {
        std::size_t seed = (*this)(FixingKey{std::get<0>(k), std::get<1>(k)});
        return mix(mix(seed, date(std::get<2>(k))), date(std::get<3>(k)));
    }
};

}  // namespace loanpricer

class LoanPricer : public DiscountPolicyHolder {
public:
    static constexpr std::string_view missing_request_message = "Loan refinancing benchmark or discount policy";

    // The index whose rate drives a refinancing prepayment model.
    std::optional<MarketIndex> refinancing_benchmark_index;
    // Whether fair-rate trials rebuild the amortisation from the trial rate.
    bool rebuild_amortization_for_fair_rate = false;

    // The two settings of a valid Loan configuration; no discount policy.
    static Result<LoanPricer> from_configuration(const PricerConfiguration& configuration);

    // The policy's curve for the loan; ValueNotSet "Loan discount policy" without one.
    Result<MarketIndex> select_discount_curve_index(const LoanTrade& trade) const;

    // The curves of the discount index, of every observed index and of the
    // benchmark (each once), the credit curve, the observed fixings (optional)
    // and the loan's FX; none without a policy or a needed benchmark index.
    std::optional<MarketDataRequest> market_data_request(const LoanTrade& trade) const;
    // The same, with only the past fixings of unpaid coupons, now required
    // (none when fixings are not anchored: an unpaid coupon that started
    // before the evaluation date is then refused).
    Result<MarketDataRequest> market_data_request(const LoanTrade& trade, const Date& evaluation_date,
                                                  bool anchor_fixings) const;

    // Loans have no yield, duration or spreads.
    Result<void> check_requests(const LoanTrade& trade, std::span<const Request> requests) const;

    template <class MD>
    Result<LoanValuationState<MD>> make_state(const LoanTrade&, MD&& answer, Date evaluation_date) const {
        return LoanValuationState<MD>(std::forward<MD>(answer), evaluation_date);
    }

    // A copy of the loan's cashflows whose unpaid floating and option-embedded
    // coupons carry the rate of their observation, resolved once per distinct
    // observation. The trade's own coupons are never fixed.
    template <class S>
    Result<loanpricer::Cashflows> clone_cashflows_with_resolved_fixings(const LoanTrade& trade, const S& state) const;

    // The benchmark's rate over one period of its frequency from the date.
    template <class S>
    Result<Dual> observe_refinancing_benchmark_rate(const S& state, const Date& date) const;

    // The expected receipts of the cashflows (the loan's resolved ones, or
    // trial ones of the fair-rate search) and their present value at the
    // evaluation date. Reads the state, never writes it.
    template <class S>
    Result<loanpricer::ExpectedReceipts> calculate_expected_receipts_and_present_value(
        const LoanTrade& trade, const S& state, std::span<const CashflowType<Dual>> cashflows) const;

    // The recorded value in the base currency; later requests reuse it.
    template <class S>
    Result<double> handle_value(const LoanTrade& trade, S& state) const;

    template <class S>
    Result<SensitivityMap> handle_sensitivities(const LoanTrade& trade, S& state) const;

    // The expected legs as undiscounted rows, legs 0, 1 and 2.
    template <class MD>
    Result<CashflowsTable> handle_cashflows(const LoanTrade& trade, LoanValuationState<MD>& state) const {
        RV_CHECK(handle_value(trade, state));
        return legs_cashflows_table(state.legs);
    }

    // The coupon rate or spread of segment k at which the loan, ended after
    // that segment, is worth its principal at origination; earlier segments
    // are solved first. Plain numbers, recording off.
    template <class S>
    Result<double> handle_fair_rate(const LoanTrade& trade, S& state, std::uint64_t k) const;

    // The function of one trial rate that the bisection zeroes.
    template <class S>
    struct LoanFairRateObjective {
        const LoanPricer& pricer;
        const LoanTrade& trade;
        const S& state;
        std::span<const CashflowType<Dual>> working;
        loanpricer::LoanCouponSegment segment;
        double target = 0.0;

        Result<loanpricer::Cashflows> build_cashflows_for_trial_coupon_or_spread(double x) const {
            return loanpricer::build_cashflows_for_trial_coupon_or_spread(
                trade.loan, working, segment, pricer.rebuild_amortization_for_fair_rate, x);
        }
        Result<double> call(double x) {
            const loanpricer::Cashflows trial = RV_TRY(build_cashflows_for_trial_coupon_or_spread(x));
            const loanpricer::Cashflows ended = loanpricer::truncated_at(trial, segment.segment_date, trade.loan.notional());
            const double value =
                RV_TRY(pricer.calculate_expected_receipts_and_present_value(trade, state, ended)).present_value.value();
            return (trade.side == Side::LongReceive ? value : -value) / target - 1.0;
        }
    };

    template <class S>
    Result<double> handle_segment_fair_rate(LoanFairRateObjective<S>& objective) const;
};

// ---------------------------------------------------------------- definitions

template <class S>
Result<loanpricer::Cashflows> LoanPricer::clone_cashflows_with_resolved_fixings(const LoanTrade& trade,
                                                                               const S& state) const {
    const Loan& loan = trade.loan;
    const auto& observations = loan.coupon_observations();
    const Date e = state.evaluation_date();
    loanpricer::Cashflows out(loan.leg().cashflows);
    std::unordered_map<loanpricer::ObservationKey, Dual, loanpricer::KeyHash> memo;
    std::size_t cursor = 0;
    for (auto& flow : out) {
        auto& v = flow.variant();
        const bool floating = std::holds_alternative<FloatingRateCoupon<Dual>>(v);
        const bool option = std::holds_alternative<OptionEmbeddedCoupon<Dual>>(v);
        if (std::holds_alternative<FixedRateCoupon<Dual>>(v)) ++cursor;
        if (!floating && !option) continue;
        if (cursor >= observations.size() || !observations[cursor])
            return Unexpected(RVError::value_not_set("Loan coupon observation"));
        const ForwardRateRequest& observation = *observations[cursor++];
        const Date payment = floating ? std::get<FloatingRateCoupon<Dual>>(v).payment_date
                                      : std::get<OptionEmbeddedCoupon<Dual>>(v).payment_date;
        if (!(e < payment)) continue;
        const auto* md = state.market_data();
        if (md == nullptr) return Unexpected(RVError::value_not_set("Loan market data"));
        const bool anchor = market_data_access::anchor_fixings(*md);
        // A started coupon on an overnight index: its own period compounded,
        // not the one fixing of its observation.
        const auto compounded = [&](const FloatingRateCoupon<Dual>& period,
                                    const OvernightCouponConventions& conventions) -> Result<Dual> {
            const MarketIndex& index = observation.market_index;
            const DiscountCurveElement* element = RV_TRY(state.get_discount_curve_element(index));
            const auto curve = element->curve();
            return compounded_overnight_rate(period, conventions, e, anchor, curve_factors(curve),
                                             stored_fixings(state, index));
        };
        if (floating) {
            const auto& coupon = std::get<FloatingRateCoupon<Dual>>(v);
            if (const auto conventions = compounding_conventions(coupon, e, anchor)) {
                coupon.set_fixing(RV_TRY(compounded(coupon, *conventions)));
                continue;
            }
        } else if (anchor) {
            auto& coupon = std::get<OptionEmbeddedCoupon<Dual>>(v);
            if (const auto period = RV_TRY(compounded_option_period(coupon, e))) {
                coupon.fixing = RV_TRY(compounded(*period, OvernightCouponConventions{}));
                continue;
            }
        }
        loanpricer::ObservationKey key{observation.market_index, observation.fixing_date, observation.start,
                                       observation.end};
        auto found = memo.find(key);
        if (found == memo.end())
            found = memo.emplace(std::move(key), RV_TRY(observation.resolve_index_rate(*md, e, anchor))).first;
        const Dual* rate = &found->second;
        if (floating) std::get<FloatingRateCoupon<Dual>>(v).set_fixing(*rate);
        else std::get<OptionEmbeddedCoupon<Dual>>(v).fixing = *rate;
    }
    return out;
}

template <class S>
Result<Dual> LoanPricer::observe_refinancing_benchmark_rate(const S& state, const Date& date) const {
    if (!refinancing_benchmark_index) return Unexpected(RVError::value_not_set("Loan refinancing benchmark index"));
    const RateIndexDetails details = RV_TRY(refinancing_benchmark_index->rate_index_details());
    const Period tenor = RV_TRY(loanpricer::benchmark_tenor(details.frequency()));
    const Date end = RV_TRY(date.advance(tenor.length, tenor.units));
    const ForwardRateRequest observation{*refinancing_benchmark_index, date, date, end};
    const auto* md = state.market_data();
    if (md == nullptr) return Unexpected(RVError::value_not_set("Loan market data"));
    return observation.resolve_index_rate(*md, state.evaluation_date(), market_data_access::anchor_fixings(*md));
}

template <class S>
Result<loanpricer::ExpectedReceipts> LoanPricer::calculate_expected_receipts_and_present_value(
    const LoanTrade& trade, const S& state, std::span<const CashflowType<Dual>> cashflows) const {
    using loanpricer::constant;
    const Loan& loan = trade.loan;
    const Date t0 = state.evaluation_date();

    const MarketIndex discount_index = RV_TRY(select_discount_curve_index(trade));
    const DiscountCurveElement* discount_element = RV_TRY(state.get_discount_curve_element(discount_index));
    const auto discount = discount_element->curve();
    const Dual df0 = RV_TRY(discount->discount_factor(t0));

    std::optional<Borrow<ADCurveElement>> survival;
    Dual s0 = constant(1.0);
    Dual s_start = constant(1.0);
    if (const auto& credit_index = loan.credit_index()) {
        const CreditCurveElement* credit = RV_TRY(state.get_credit_curve_element(*credit_index));
        survival.emplace(credit->curve());
        s0 = RV_TRY((*survival)->discount_factor(t0));
        if (!std::isfinite(s0.value()) || !(s0.value() > 0.0))
            return Unexpected(RVError::invalid_value("Invalid loan survival anchor"));
        s_start = RV_TRY((*survival)->discount_factor(std::max(loan.start_date(), t0)));
    }
    Dual s_previous = s_start / s0;

    std::map<Date, double> redeemed;
    for (const auto& flow : cashflows)
        if (const auto* r = std::get_if<Redemption>(&flow.variant())) redeemed[r->payment_date] += r->amount;
    RV_CHECK(loanpricer::check_redemption_dates(cashflows, t0));

    const PrepaymentModel& model = loan.prepayment();
    const bool needs_benchmark = model.requires_refinancing_benchmark();
    const double recovered = loan.recovery();
    Dual unprepaid = constant(1.0);
    Dual pv = constant(0.0);
    loanpricer::Cashflows g0, g1, g2;

    for (const auto& flow : cashflows) {
        if (unprepaid.value() == 0.0) break;
        if (!flow.is_coupon()) continue;
        const auto& v = flow.variant();
        Date s, e, t;
        double n = 0.0;
        Dual rate;
        Dual amount;
        if (const auto* c = std::get_if<FixedRateCoupon<Dual>>(&v)) {
            if (!(t0 < c->payment_date)) continue;
            s = c->accrual_start_date, e = c->accrual_end_date, t = c->payment_date, n = c->notional;
            rate = c->rate.rate;
            amount = RV_TRY(c->amount());
        } else if (const auto* c = std::get_if<FloatingRateCoupon<Dual>>(&v)) {
            if (!(t0 < c->payment_date)) continue;
            s = c->accrual_start_date, e = c->accrual_end_date, t = c->payment_date, n = c->notional;
            const std::optional<Dual> fixing = c->fixing();
            if (!fixing) return Unexpected(RVError::value_not_set("Loan fixing"));
            rate = *fixing + c->spread;
            amount = RV_TRY(c->amount());
        } else {
            const auto& o = std::get<OptionEmbeddedCoupon<Dual>>(v);
            if (!(t0 < o.payment_date)) continue;
            s = o.accrual_start_date, e = o.accrual_end_date, t = o.payment_date, n = o.notional;
            if (!o.fixing) return Unexpected(RVError::value_not_set("Loan fixing"));
            RV_CHECK(o.day_counter());
            rate = RV_TRY(o.payoff.eval(*o.fixing)) + o.spread;
            amount = RV_TRY(o.accrued_amount(s, e));
        }
        const auto scheduled = redeemed.find(t);
        const double r = scheduled == redeemed.end() ? 0.0 : scheduled->second;

        Dual sc = constant(1.0);
        if (survival) sc = RV_TRY((*survival)->discount_factor(t)) / s0;
        const double sv = sc.value();
        if (std::isnan(sv) || std::isinf(sv) || sv < 0.0 || sv > s_previous.value() + 1e-10)
            return Unexpected(RVError::invalid_value("Loan survival must be nonnegative and nonincreasing"));

        double balance = std::max(n - r, 0.0);
        if (std::isnan(balance)) balance = 0.0;

        Dual p = constant(0.0);
        if (t0 < e && balance != 0.0) {
            const Date ps = std::max(s, t0);
            Dual benchmark = constant(0.0);
            if (needs_benchmark) benchmark = RV_TRY(observe_refinancing_benchmark_rate(state, ps));
            const double yf = RV_TRY(ps.advance(1, TimeUnit::Months)) == e ? 1.0 / 12.0
                                                                           : year_fraction(DayCounter::Actual365, ps, e);
            p = RV_TRY(model.conditional_prepayment_probability(
                PrepaymentPeriod{yf, Dual(unprepaid * balance), rate, benchmark, ps, e}));
        }
        if (const double pv_ = p.value(); !std::isfinite(pv_) || pv_ < 0.0 || pv_ > 1.0)
            return Unexpected(RVError::invalid_value("Loan prepayment function must return a probability in [0, 1]"));

        const Dual weight = unprepaid * sc;
        const Dual expected_coupon = amount * weight;
        const Dual expected_redemption = r * weight;
        const Dual expected_prepayment = (balance * p) * weight;
        const Dual expected_recovery = (s_previous - sc) * (recovered * n) * unprepaid;
        const Dual d = RV_TRY(discount->discount_factor(t)) / df0;
        pv = pv + (((expected_coupon + expected_redemption) + expected_prepayment) + expected_recovery) * d;

        g0.push_back(RV_TRY(loanpricer::expected_coupon(flow, n * weight.value())));
        if (expected_redemption.value() != 0.0) g0.emplace_back(Redemption{expected_redemption.value(), t});
        if (expected_prepayment.value() != 0.0) g1.emplace_back(Redemption{expected_prepayment.value(), t});
        if (expected_recovery.value() != 0.0) g2.emplace_back(ConstantAmount{expected_recovery.value(), t});

        unprepaid = unprepaid * (1.0 - p);
        s_previous = sc;
    }
    if (!std::isfinite(pv.value())) return Unexpected(RVError::invalid_value("Nonfinite loan value"));

    loanpricer::ExpectedReceipts out{Dual(pv * static_cast<double>(sign(trade.side))), {}};
    out.legs.reserve(3);
    loanpricer::Cashflows* expected[] = {&g0, &g1, &g2};
    for (std::uint64_t i = 0; i < 3; ++i) {
        Leg<Dual> leg(AssetClass::FixedIncome, std::nullopt, loan.currency());
        leg.cashflows = std::move(*expected[i]);
        leg.side = trade.side;
        leg.start_date = loan.start_date();
        leg.end_date = loan.maturity_date();
        leg.leg_index = i;
        leg.is_linear = true;
        out.legs.push_back(std::move(leg));
    }
    return out;
}

template <class S>
Result<double> LoanPricer::handle_value(const LoanTrade& trade, S& state) const {
    if (const auto& kept = state.kept_value().value) return kept->value();
    return record_value(state, [&]() -> Result<Dual> {
        const loanpricer::Cashflows resolved = RV_TRY(clone_cashflows_with_resolved_fixings(trade, state));
        loanpricer::ExpectedReceipts receipts =
            RV_TRY(calculate_expected_receipts_and_present_value(trade, state, resolved));
        const Dual value = RV_TRY(in_base_currency(state, receipts.present_value, trade.loan.currency()));
        state.legs = std::move(receipts.legs);
        return value;
    });
}

template <class S>
Result<SensitivityMap> LoanPricer::handle_sensitivities(const LoanTrade& trade, S& state) const {
    return sensitivity_step(
        *this, trade, state,
        [&](PillarSensitivities& pairs) -> Result<void> {
            const auto* md = state.market_data();
            if (md == nullptr) return Unexpected(RVError::value_not_set("Loan market data"));
            // A pillar met again through another element (one curve held
            // under two indices) is one input: it counts once. The labels
            // are owned: each pillar list is a temporary of its curve.
            std::vector<std::tuple<std::string, const TapeNode*, std::uint64_t>> seen;
            auto add = [&](const PillarList<Dual>& pillars) -> Result<void> {
                for (const auto& [label, pillar] : pillars) {
                    const Dual& x = pillar.get();
                    std::tuple<std::string, const TapeNode*, std::uint64_t> id{label, x.node(), x.serial()};
                    if (x.has_node() && std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
                    seen.push_back(std::move(id));
                    RV_CHECK(pairs.add(label, x));
                }
                return {};
            };
            for (const auto& entry : market_data_access::discount_curves(*md)) RV_CHECK(add(entry.second.curve()->pillars()));
            for (const auto& entry : md->elements.credit_curves) RV_CHECK(add(entry.second.curve()->pillars()));
            pairs.add_read(RV_TRY(state.get_fx_sensitivities()));
            return {};
        },
        SensitivityOptions{.missing_value_message = "Loan value", .missing_value_kind = ErrorKind::ValueNotSet});
}

template <class S>
Result<double> LoanPricer::handle_fair_rate(const LoanTrade& trade, S& state, std::uint64_t k) const {
    const Loan& loan = trade.loan;
    const Date e = state.evaluation_date();
    if (loan.start_date() < e)
        return Unexpected(RVError::invalid_value("Loan fair rate requires valuation at or before origination"));
    // The search works on plain values: nothing it does reaches the tape.
    stop_recording_fwd();
    loanpricer::Cashflows working = RV_TRY(clone_cashflows_with_resolved_fixings(trade, state));
    for (const auto& flow : working)
        if (std::holds_alternative<OptionEmbeddedCoupon<Dual>>(flow.variant()))
            return Unexpected(RVError::invalid_value("Loan fair rate does not support bounded coupons"));
    const std::vector<loanpricer::LoanCouponSegment> segments = loanpricer::coupon_segments(working);
    if (segments.empty()) return Unexpected(RVError::value_not_set("Loan fair-rate coupons"));
    const MarketIndex index = RV_TRY(select_discount_curve_index(trade));
    const DiscountCurveElement* element = RV_TRY(state.get_discount_curve_element(index));
    double df_start = 0.0, df_eval = 0.0;
    {
        const auto curve = element->curve();
        df_start = RV_TRY(curve->discount_factor(loan.start_date())).value();
        df_eval = RV_TRY(curve->discount_factor(e)).value();
    }
    if (k >= segments.size())
        return Unexpected(RVError::invalid_value(fmt::format(
            "Loan fair-rate target {} is out of range for {} segments (zero-based)", k, segments.size())));
    const double target = loan.notional() * df_start / df_eval;
    double rate = 0.0;
    for (std::size_t j = 0; j <= k; ++j) {
        LoanFairRateObjective<S> objective{*this, trade, state, working, segments[j], target};
        const auto solved = handle_segment_fair_rate(objective);
        if (!solved)
            return Unexpected(
                RVError::solver(fmt::format("Loan fair-rate segment {}: {}", j + 1, solved.error().to_string())));
        rate = *solved;
        working = RV_TRY(objective.build_cashflows_for_trial_coupon_or_spread(rate));
    }
    return rate;
}

template <class S>
Result<double> LoanPricer::handle_segment_fair_rate(LoanFairRateObjective<S>& objective) const {
    constexpr double lower = -0.05;
    double hi = 0.5;
    if (rebuild_amortization_for_fair_rate) {
        RV_CHECK(objective.build_cashflows_for_trial_coupon_or_spread(lower));
        if (!objective.build_cashflows_for_trial_coupon_or_spread(hi)) {
            // The largest rate whose amortisation still builds.
            double lo = lower;
            for (int i = 0; i < 48; ++i) {
                const double mid = detail::midpoint(lo, hi);
                if (objective.build_cashflows_for_trial_coupon_or_spread(mid)) lo = mid;
                else hi = mid;
            }
            hi = lo;
        }
    }
    const double f_hi = RV_TRY(objective.call(hi));
    const double f_lo = RV_TRY(objective.call(lower));
    if (std::abs(f_hi - f_lo) < 1e-14)
        return Unexpected(RVError::solver("Loan segment has no identifiable rate exposure"));
    const auto solution = RV_TRY((Bisection{lower, hi, 1e-11, 100}.solve(objective)));
    if (solution.max_iter_reached) return Unexpected(RVError::solver("Loan fair rate did not converge in [-5%, 50%]"));
    return solution.solution;
}

}  // namespace ravelind
