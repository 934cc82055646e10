/*
 * Prices fixed flows off a discount curve, and runs such sums backwards from a target price to a
 * spread or a yield. Both root searches go through one widen-then-bisect routine, which relies on
 * an objective that falls as its argument rises. Price and slope under a yield convention are
 * summed in one pass: the yield search reads the price, the duration divides the two. Nothing is
 * kept between calls, and a failing curve read, discount rule or objective ends the calculation
 * with its error.
 */
#include "pricers/fixedincome/bond_analytics.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "utils/float_text.hpp"

namespace ravelind {

std::vector<ResolvedCashflow<double>> plain_cashflows(const std::vector<ResolvedCashflow<Dual>>& flows) {
    std::vector<ResolvedCashflow<double>> out;
    out.reserve(flows.size());
    for (const auto& f : flows) out.push_back({f.payment_date, f.amount.value()});
    return out;
}

template <class T>
Result<T> discounted_value(const BondValuationInputs<T>& inputs, const T& spread) {
    // Dividing by this factor restates the curve as seen from the valuation date. With P(v) =
    // 0.99, P(t) = 0.90, τ = 2 and s = 0.01, a flow of 100 adds 100 × 0.9091 × 0.9802 = 89.11.
    const T at_valuation = RV_TRY(inputs.discount_curve.discount_factor(inputs.valuation_date));
    // Negated so that a NaN factor is refused together with zero and negative ones.
    if (!(Scalar<T>::value(at_valuation) > 0.0))
        return Unexpected(RVError::invalid_value("Discount factor at valuation date must be positive"));
    T sum(0.0);
    for (const auto& flow : inputs.cashflows) {
        const double tau = year_fraction(inputs.spread_day_counter, inputs.valuation_date, flow.payment_date);
        const T at_payment = RV_TRY(inputs.discount_curve.discount_factor(flow.payment_date));
        const T ratio = at_payment / at_valuation;
        using std::exp;
        const T growth = exp(spread * (-tau));
        sum = sum + flow.amount * ratio * growth;
    }
    return sum;
}

// The body lives in this source file, so another number type needs its own instantiation here.
template Result<double> discounted_value(const BondValuationInputs<double>&, const double&);
template Result<Dual> discounted_value(const BondValuationInputs<Dual>&, const Dual&);

namespace {

constexpr double machine_epsilon = 2.220446049250313e-16;

// Steps shared by the spread and the yield searches; `floor` bounds the lower end.
Result<double> bracketed_search(const BondObjective& g, double target, double lo, double hi, double floor) {
    double f_lo = RV_TRY(g(lo)) - target;
    double f_hi = RV_TRY(g(hi)) - target;
    // Each round moves an end that lies on the wrong side of the target: a low end of −0.05 goes
    // to −0.11, then −0.23, down to the floor. A NaN end fails these tests, stays put and is
    // caught by the bracket test below.
    for (int step = 0; step < 64; ++step) {
        if (f_hi <= 0.0 && f_lo >= 0.0) break;
        if (f_lo < 0.0) {
            const double widened = std::max(2.0 * lo - 0.01, floor);
            // At the floor the end no longer moves, and further rounds would repeat the same
            // evaluation.
            if (std::abs(widened - lo) < machine_epsilon) break;
            lo = widened;
            f_lo = RV_TRY(g(lo)) - target;
        }
        if (f_hi > 0.0) {
            hi = 2.0 * hi + 0.01;
            f_hi = RV_TRY(g(hi)) - target;
        }
    }
    // An end that already meets the target is accepted before the bracket test, which would reject
    // it for a rounding error on the wrong side.
    if (std::abs(f_lo) < 1e-12) return lo;
    if (std::abs(f_hi) < 1e-12) return hi;
    // Written as the bracket itself so that a NaN end never passes.
    if (!(f_lo >= 0.0 && f_hi <= 0.0))
        return Unexpected(RVError::solver(fmt::format("Could not bracket bond root: f({})={}, f({})={}",
                                                      plain_double_text(lo), plain_double_text(f_lo),
                                                      plain_double_text(hi), plain_double_text(f_hi))));
    // Half the largest double: ends within it can be added without overflow, larger ones are
    // halved before the addition.
    constexpr double half_max = 8.988465674311579e307;
    for (int step = 0; step < 256; ++step) {
        const double mid =
            (std::abs(lo) <= half_max && std::abs(hi) <= half_max) ? (lo + hi) * 0.5 : lo * 0.5 + hi * 0.5;
        const double f_mid = RV_TRY(g(mid)) - target;
        if (std::abs(f_mid) < 1e-12 || std::abs(hi - lo) < 1e-14) return mid;
        // A value above the target puts the root to the right of mid, because g is decreasing; for
        // a rising g this would drop the half that holds the root.
        if (f_mid > 0.0) lo = mid;
        else hi = mid;
    }
    return Unexpected(RVError::solver("Bond root solve did not converge after 256 iterations"));
}

struct Discounting {
    double factor;
    double derivative;
};

Result<Discounting> simple_rule(double y, double tau) {
    const double k = 1.0 + y * tau;
    if (!(k > 0.0)) return Unexpected(RVError::invalid_value("Yield produces a non-positive compound factor"));
    return Discounting{1.0 / k, -tau / (k * k)};
}

// Dividing the factor by q gives the derivative −τ·q^(−fτ−1) without a second power. At y = 0.04,
// f = 2, τ = 1: q = 1.02, factor 0.9612, derivative −0.9423.
Result<Discounting> compounded_rule(double y, double tau, double f) {
    const double q = 1.0 + y / f;
    if (!(q > 0.0)) return Unexpected(RVError::invalid_value("Yield is outside the compounded-rate domain"));
    const double factor = std::pow(q, -f * tau);
    return Discounting{factor, -tau * factor / q};
}

}  // namespace

Result<double> bracketed_root(const BondObjective& g, double target) {
    return bracketed_search(g, target, -0.05, 0.05, -10.0);
}

Result<std::pair<double, double>> yield_price_and_derivative(const std::vector<ResolvedCashflow<double>>& flows,
                                                             const Date& settlement, const RateDefinition& definition,
                                                             double y) {
    const double f = periods_per_year(definition.frequency);
    double price = 0.0;
    double derivative = 0.0;
    for (const auto& flow : flows) {
        const double tau = year_fraction(definition.day_counter, settlement, flow.payment_date);
        Discounting d{};
        switch (definition.compounding) {
            case Compounding::Simple: d = RV_TRY(simple_rule(y, tau)); break;
            case Compounding::Compounded: d = RV_TRY(compounded_rule(y, tau, f)); break;
            case Compounding::Continuous: {
                const double factor = std::exp(-y * tau);
                d = {factor, -tau * factor};
                break;
            }
            case Compounding::SimpleThenCompounded:
                // At τ = 1/f both rules give 1 ÷ (1 + y/f), so the factor does not jump where the
                // rule changes; with f = 2 that is at half a year.
                d = tau <= 1.0 / f ? RV_TRY(simple_rule(y, tau)) : RV_TRY(compounded_rule(y, tau, f));
                break;
            case Compounding::CompoundedThenSimple:
                d = tau > 1.0 / f ? RV_TRY(simple_rule(y, tau)) : RV_TRY(compounded_rule(y, tau, f));
                break;
        }
        price += flow.amount * d.factor;
        derivative += flow.amount * d.derivative;
    }
    return std::pair{price, derivative};
}

Result<double> solve_yield(const std::vector<ResolvedCashflow<double>>& flows, const Date& settlement,
                           const RateDefinition& definition, double target) {
    const bool compounded = definition.compounding == Compounding::Compounded ||
                            definition.compounding == Compounding::SimpleThenCompounded ||
                            definition.compounding == Compounding::CompoundedThenSimple;
    // Keeps 1 + y/f at 1e-6 or more, inside the domain of the compounded rule: for f = 2 the floor
    // is −1.999998.
    const double floor = compounded ? -0.999999 * periods_per_year(definition.frequency) : -10.0;
    const BondObjective price = [&](double y) -> Result<double> {
        return RV_TRY(yield_price_and_derivative(flows, settlement, definition, y)).first;
    };
    return bracketed_search(price, target, std::max(floor, -0.05), 0.10, floor);
}

Result<double> modified_duration(const std::vector<ResolvedCashflow<double>>& flows, const Date& settlement,
                                 const RateDefinition& definition, double yield) {
    const auto [price, derivative] = RV_TRY(yield_price_and_derivative(flows, settlement, definition, yield));
    if (std::abs(price) < machine_epsilon)
        return Unexpected(RVError::invalid_value("Cannot compute duration for a zero bond price"));
    // For a single flow under continuous compounding this is its time τ: 100 due in 3 years gives
    // 3 at whatever yield.
    return -derivative / price;
}

}  // namespace ravelind
