#include "pricers/fixedincome/backward_fourier_evolution_bond_pricer.hpp"

#include <cmath>
#include <limits>

#include "math/fft.hpp"
#include "models/hull_white_parameters.hpp"

namespace ravelind {

namespace {

constexpr double two_pi = 6.283185307179586;

template <class T>
double plain(const T& x) {
    return Scalar<T>::value(x);
}

// The grid width's maximum: a NaN never wins it in plain numbers.
double larger(double a, double b) { return std::fmax(a, b); }
Dual larger(const Dual& a, const Dual& b) { return Dual::max(a, b); }
double smaller(double a, double b) { return a <= b ? a : b; }
Dual smaller(const Dual& a, const Dual& b) { return Dual::min(a, b); }

// sqrt(x), and 0 without a node at x = 0, where the square root's slope is
// infinite and a zero sigma would spread NaN through the sweep.
template <class T>
T root(const T& x) {
    using std::sqrt;
    if (!(plain(x) > 0.0)) return detail::unlinked<T>(0.0);
    return T(sqrt(x));
}

Result<void> inverse_transform(std::span<Complex<double>> signal) {
    RV_CHECK(fft_core<double>(signal, false));
    const double scale = 1.0 / static_cast<double>(signal.size());
    for (auto& z : signal) {
        z.re *= scale;
        z.im *= scale;
    }
    return {};
}
Result<void> inverse_transform(std::span<Complex<Dual>> signal) { return ifft(signal); }

}  // namespace

template <class T>
T interpolate_uniform(std::span<const T> y, const T& x_min, const T& dx, const T& x) {
    const std::size_t n = y.size();
    const T u = T(x - x_min) / dx;
    const double at = plain(u);
    if (at <= 0.0) return y.front();
    if (at >= static_cast<double>(n - 1)) return y.back();
    // A NaN position reads between the first two nodes and stays NaN.
    const std::size_t i = std::isnan(at) ? 0 : static_cast<std::size_t>(std::floor(at));
    const T w = u - static_cast<double>(i);
    return T(T(T(1.0 - w) * y[i]) + T(w * y[i + 1]));
}

template <class T>
Result<T> backward_fourier_value(const BondEventGrid<T>& grid, std::span<const T> variances, double dt, double alpha,
                                 const FourierGridConfiguration& fourier, const T& spread,
                                 const InterestRatesTermStructure<T>& curve) {
    using std::exp;
    using std::log;
    const std::size_t n = static_cast<std::size_t>(fourier.points);
    const std::uint64_t steps = grid.steps;
    const double decay = std::exp(-(alpha * dt));
    const double decay2 = decay * decay;

    // The width: the largest unconditional and one-step standard deviations.
    T q{};
    T q_max{};
    T v_max{};
    for (const T& v : variances) {
        q = T(decay2 * q) + v;
        q_max = larger(q_max, q);
        v_max = larger(v_max, v);
    }
    T half_width = larger(T(fourier.standard_deviations * root(q_max)), T(6.0 * root(v_max)));
    half_width = larger(half_width, detail::unlinked<T>(1e-4));
    const T dx = (2.0 / static_cast<double>(n)) * half_width;
    const T x_min = T(-1.0 * half_width);
    std::vector<T> nodes;
    nodes.reserve(n);
    for (std::size_t j = 0; j < n; ++j) nodes.push_back(T(static_cast<double>(j) * dx) + x_min);

    // The drift that reproduces the curve's discount factor at every grid time.
    std::vector<T> drift;
    drift.reserve(steps);
    {
        T a{};
        T b{};
        T state{};
        T previous{};
        for (std::uint64_t h = 1; h <= steps; ++h) {
            if (h > std::numeric_limits<std::uint32_t>::max())
                return invalid_value_failure("Fourier time index exceeds u32");
            const T p = RV_TRY(curve.discount_factor_from_time(dt * static_cast<double>(h)));
            if (plain(p) <= 0.0)
                return invalid_value_failure("Backward Fourier evolution requires positive discount factors");
            a = T((dt * dt) * state) + T(a + T((2.0 * dt) * b));
            b = decay * T(b + dt * state);
            const T u = T(0.5 * a) - T(log(p));
            drift.push_back(T(u - previous) / dt);
            previous = u;
            state = T(decay2 * state) + variances[h - 1];
        }
    }

    std::vector<T> values(n, grid.amounts[steps]);
    std::vector<Complex<T>> signal(n);
    std::vector<T> averaged(n);
    const T zero = detail::unlinked<T>(0.0);
    for (std::uint64_t k = steps; k-- > 0;) {
        for (std::size_t j = 0; j < n; ++j) signal[j] = Complex<T>{values[j], zero};
        RV_CHECK(fft_core<T>(std::span<Complex<T>>(signal), true));
        const T& v = variances[k];
        for (std::size_t j = 0; j < n; ++j) {
            const double m = j <= n / 2 ? static_cast<double>(j) : static_cast<double>(j) - static_cast<double>(n);
            const T omega = (two_pi * m) / T(static_cast<double>(n) * dx);
            const T factor = exp(T(T(-0.5 * v) * T(omega * omega)));
            signal[j].re = signal[j].re * factor;
            signal[j].im = signal[j].im * factor;
        }
        RV_CHECK(inverse_transform(std::span<Complex<T>>(signal)));
        for (std::size_t j = 0; j < n; ++j) averaged[j] = signal[j].re;
        const std::optional<double>& call = grid.call_prices[k];
        for (std::size_t j = 0; j < n; ++j) {
            const T moved = decay * nodes[j];
            const T continued = interpolate_uniform(std::span<const T>(averaged), x_min, dx, moved);
            T hold = continued * T(exp(T(T(spread + T(drift[k] + nodes[j])) * (-dt))));
            if (call) hold = smaller(hold, detail::unlinked<T>(*call));
            values[j] = T(grid.amounts[k] + hold);
        }
    }
    return interpolate_uniform(std::span<const T>(values), x_min, dx, zero);
}

template <class T>
Result<T> BackwardFourierEvolutionEngine::value(const Model<T>& model, const BondValuationInputs<T>& inputs,
                                                const T& spread) {
    if (!model.callable) return discounted_value(inputs, spread);
    const BondEventGrid<T> grid =
        RV_TRY(bond_event_grid(inputs.leg, inputs.call_schedule, inputs.cashflows, inputs.valuation_date,
                               model.callable->time_grid, inputs.price_base, "Fourier time-step count exceeds u32"));
    RV_CHECK(model.fourier_grid.validate());
    const double dt = grid.horizon / static_cast<double>(grid.steps);
    const auto& parameters = model.callable->parameters;
    const std::vector<T> variances =
        RV_TRY(transition_variances(parameters.sigma_schedule, grid.steps, parameters.alpha, dt));
    return backward_fourier_value(grid, std::span<const T>(variances), dt, parameters.alpha, model.fourier_grid, spread,
                                  inputs.discount_curve);
}

template double interpolate_uniform(std::span<const double>, const double&, const double&, const double&);
template Dual interpolate_uniform(std::span<const Dual>, const Dual&, const Dual&, const Dual&);
template Result<double> backward_fourier_value(const BondEventGrid<double>&, std::span<const double>, double, double,
                                               const FourierGridConfiguration&, const double&,
                                               const InterestRatesTermStructure<double>&);
template Result<Dual> backward_fourier_value(const BondEventGrid<Dual>&, std::span<const Dual>, double, double,
                                             const FourierGridConfiguration&, const Dual&,
                                             const InterestRatesTermStructure<Dual>&);
template Result<double> BackwardFourierEvolutionEngine::value(const Model<double>&, const BondValuationInputs<double>&,
                                                              const double&);
template Result<Dual> BackwardFourierEvolutionEngine::value(const Model<Dual>&, const BondValuationInputs<Dual>&,
                                                            const Dual&);

}  // namespace ravelind
