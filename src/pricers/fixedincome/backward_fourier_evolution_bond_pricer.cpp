#include "pricers/fixedincome/backward_fourier_evolution_bond_pricer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "models/hull_white_parameters.hpp"

namespace ravelind {

namespace {

constexpr double two_pi = 6.283185307179586;
constexpr double smallest_half_width = 1e-4;

template <class T>
double plain(const T& x) {
    return Scalar<T>::value(x);
}

// The square root, and 0 at x = 0 where its slope is infinite: a zero sigma
// would spread NaN through the sweep.
double root(double x) { return x > 0.0 ? std::sqrt(x) : 0.0; }

GridReading reading(std::size_t n, double x_min, double dx, double x) {
    GridReading r;
    const double u = (x - x_min) / dx;
    if (u <= 0.0) {
        r.end = -1;
    } else if (u >= static_cast<double>(n - 1)) {
        r.end = 1;
        r.cell = n - 1;
    } else {
        // A NaN position reads between the first two nodes and stays NaN.
        r.cell = std::isnan(u) ? 0 : static_cast<std::size_t>(std::floor(u));
        r.weight = u - static_cast<double>(r.cell);
    }
    return r;
}

double read(std::span<const double> y, const GridReading& r) {
    if (r.end != 0) return y[r.cell];
    return (1.0 - r.weight) * y[r.cell] + r.weight * y[r.cell + 1];
}

// The adjoint of a reading: the node values' adjoints, and that of the position.
double read_adjoint(std::span<const double> y, const GridReading& r, double bar, std::span<double> y_bar) {
    if (r.end != 0) {
        y_bar[r.cell] += bar;
        return 0.0;
    }
    y_bar[r.cell] += bar * (1.0 - r.weight);
    y_bar[r.cell + 1] += bar * r.weight;
    return bar * y[r.cell + 1] - bar * y[r.cell];
}

double frequency(std::size_t n, double dx, std::size_t j) {
    const double m = j <= n / 2 ? static_cast<double>(j) : static_cast<double>(j) - static_cast<double>(n);
    return (two_pi * m) / (static_cast<double>(n) * dx);
}

// The longest stretch of grid time without a call price, between the
// valuation date, the call indices and maturity: going back over it from a
// call, which caps the values, or from maturity, where they are flat, the
// value at state x grows like exp(−B·x), B = (1 − exp(−alpha·τ))/alpha.
struct CallFreeStretch {
    double years = 0.0;
    double sensitivity = 0.0;
};

CallFreeStretch longest_call_free_stretch(std::span<const std::optional<double>> call_prices, double dt, double alpha) {
    const std::size_t steps = call_prices.size() - 1;
    std::size_t last = 0;
    std::size_t longest = 0;
    for (std::size_t k = 0; k < steps; ++k) {
        if (!call_prices[k]) continue;
        longest = std::max(longest, k - last);
        last = k;
    }
    longest = std::max(longest, steps - last);
    const double years = dt * static_cast<double>(longest);
    return {years, std::abs(alpha) < 1e-12 ? years : -std::expm1(-alpha * years) / alpha};
}

// The half-width of `fourier`'s standard deviations, at least six one-step
// deviations and 1e-4.
double range_half_width(double standard_deviations, double q_max, double v_max) {
    return std::fmax(std::fmax(standard_deviations * root(q_max), 6.0 * root(v_max)), smallest_half_width);
}

// Where the node values may grow beyond `fourier_free_growth`, the largest
// half-width whose spacing is at most half each step's standard deviation
// (the Gaussian weight left at the highest frequency is then below 2.7e-9)
// and whose node values stay within `fourier_value_growth` of the bond's
// amounts (a transform's round-off within 2.2e-6 of them). Either bound
// below 5 standard deviations of the state is refused.
Result<void> bound_half_width(FourierStateGrid& s, std::span<const double> variances, double q_max, double v_max,
                              std::span<const std::optional<double>> call_prices) {
    const CallFreeStretch stretch = longest_call_free_stretch(call_prices, s.dt, s.alpha);
    // A range that is not finite has no bound: its value is not either, and is refused as such.
    if (!std::isfinite(s.half_width) || !(stretch.sensitivity * s.half_width > std::log(fourier_free_growth)))
        return {};
    double v_min = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < variances.size(); ++k)
        if (variances[k] > 0.0 && variances[k] < v_min) {
            v_min = variances[k];
            s.spacing_step = k;
        }
    const double spacing = (static_cast<double>(s.points) / 4.0) * root(v_min);
    const double values = std::log(fourier_value_growth) / stretch.sensitivity;
    if (spacing < s.half_width) {
        s.half_width = spacing;
        s.width = FourierWidth::Spacing;
    }
    if (values < s.half_width) {
        s.half_width = values;
        s.width = FourierWidth::Values;
    }
    const double narrowest =
        range_half_width(FourierGridConfiguration::smallest_standard_deviations, q_max, v_max);
    if (values < narrowest)
        return invalid_value_failure(fmt::format(
            "Fourier grid of trade '{}' cannot hold 5 standard deviations of the Hull-White state (a half-width of "
            "{:.3g}) with its node values within 1e10 of the bond's amounts over its {:.3g} years without a call (a "
            "half-width of at most {:.3g}); use the `TreeBased` engine",
            s.identifier, narrowest, stretch.years, values));
    if (spacing < narrowest)
        return invalid_value_failure(fmt::format(
            "Fourier grid of trade '{}' cannot hold 5 standard deviations of the Hull-White state (a half-width of "
            "{:.3g}) with its {} points spaced at most half a standard deviation of a step's move (a half-width of at "
            "most {:.3g}); raise `points` or use the `TreeBased` engine",
            s.identifier, narrowest, s.points, spacing));
    return {};
}

// The largest node value met against the value: beyond `fourier_value_ratio`
// the transforms' round-off may have moved the value by more than 1e-6 of it.
Result<void> check_node_values(const FourierStateGrid& s, double largest, double value) {
    if (!(largest > fourier_value_ratio * std::abs(value))) return {};
    return invalid_value_failure(fmt::format(
        "Fourier grid of trade '{}' reaches node values {:.3g} times its value of {:.6g}, beyond the {:.3g} within "
        "which the transforms' round-off stays below 1e-6 of it; narrow `standard_deviations` or use the `TreeBased` "
        "engine",
        s.identifier, largest / std::abs(value), value, fourier_value_ratio));
}

Result<void> check_fourier_nodes(std::uint64_t steps, std::uint64_t points) {
    if (points > fourier_node_bound / steps)
        return invalid_value_failure(
            fmt::format("Fourier grid of {} steps and {} points exceeds the bound of {} nodes, counted as steps times points",
                        steps, points, fourier_node_bound));
    return {};
}

// One step back: the values of step k from those of step k + 1, keeping the
// forward transform of the latter when asked; the largest magnitude among
// the latter (a NaN passes unseen, and ends in a value that is not finite).
double step_back(const FourierStateGrid& s, std::uint64_t k, std::span<double> values, std::span<Complex<double>> signal,
               std::span<double> averaged, double amount, const std::optional<double>& call, double growth,
               Complex<double>* spectrum) {
    const std::size_t n = s.points;
    double largest = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        signal[j] = Complex<double>{values[j], 0.0};
        const double size = std::abs(values[j]);
        largest = size > largest ? size : largest;
    }
    s.plan.transform(signal, true);
    if (spectrum != nullptr) std::copy(signal.begin(), signal.end(), spectrum);
    const double* factors = s.factors.data() + k * (n / 2 + 1);
    for (std::size_t j = 0; j < n; ++j) {
        const double factor = factors[j <= n / 2 ? j : n - j];
        signal[j].re = signal[j].re * factor;
        signal[j].im = signal[j].im * factor;
    }
    s.plan.transform(signal, false);
    const double scale = 1.0 / static_cast<double>(n);
    for (std::size_t j = 0; j < n; ++j) averaged[j] = signal[j].re * scale;
    const double* discounts = s.discounts.data() + k * n;
    for (std::size_t j = 0; j < n; ++j) {
        const double continued = read(averaged, s.readings[j]);
        // exp(−(spread + drift_k + x_j)·dt) as the fitted part times the
        // spread's, so a trial spread costs no exponential per node.
        double hold = continued * (discounts[j] * growth);
        if (call) hold = hold <= *call ? hold : *call;
        values[j] = amount + hold;
    }
    return largest;
}

}  // namespace

double interpolate_uniform(std::span<const double> y, double x_min, double dx, double x) {
    return read(y, reading(y.size(), x_min, dx, x));
}

Result<FourierStateGrid> fourier_state_grid(std::span<const double> variances, double dt, double alpha,
                                            const FourierGridConfiguration& fourier,
                                            std::span<const double> discount_factors,
                                            std::span<const std::optional<double>> call_prices,
                                            std::string_view identifier) {
    FourierStateGrid s;
    s.identifier = identifier;
    const std::size_t n = static_cast<std::size_t>(fourier.points);
    const std::size_t steps = variances.size();
    s.plan = RV_TRY(FftPlan::make(n));
    s.points = n;
    s.dt = dt;
    s.alpha = alpha;
    s.decay = std::exp(-(alpha * dt));
    s.standard_deviations = fourier.standard_deviations;
    s.variances.assign(variances.begin(), variances.end());
    s.discount_factors.assign(discount_factors.begin(), discount_factors.end());
    const double decay2 = s.decay * s.decay;

    // The width: the largest unconditional and one-step standard deviations.
    double q = 0.0;
    double q_max = 0.0;
    double v_max = 0.0;
    for (const double v : variances) {
        q = decay2 * q + v;
        q_max = std::fmax(q_max, q);
        v_max = std::fmax(v_max, v);
    }
    s.half_width = range_half_width(fourier.standard_deviations, q_max, v_max);
    RV_CHECK(bound_half_width(s, variances, q_max, v_max, call_prices));
    s.dx = (2.0 / static_cast<double>(n)) * s.half_width;
    s.x_min = -1.0 * s.half_width;
    s.nodes.reserve(n);
    for (std::size_t j = 0; j < n; ++j) s.nodes.push_back(static_cast<double>(j) * s.dx + s.x_min);

    // The drift that reproduces the curve's discount factor at every grid time.
    s.drift.reserve(steps);
    double a = 0.0;
    double b = 0.0;
    double state = 0.0;
    double previous = 0.0;
    for (std::size_t h = 1; h <= steps; ++h) {
        if (h > std::numeric_limits<std::uint32_t>::max()) return invalid_value_failure("Fourier time index exceeds u32");
        a = (dt * dt) * state + (a + (2.0 * dt) * b);
        b = s.decay * (b + dt * state);
        const double u = 0.5 * a - std::log(discount_factors[h - 1]);
        s.drift.push_back((u - previous) / dt);
        previous = u;
        state = decay2 * state + variances[h - 1];
    }

    s.discounts.resize(steps * n);
    for (std::size_t k = 0; k < steps; ++k)
        for (std::size_t j = 0; j < n; ++j) s.discounts[k * n + j] = std::exp((s.drift[k] + s.nodes[j]) * (-dt));
    for (std::size_t j = 0; j <= n / 2; ++j) s.frequencies.push_back(frequency(n, s.dx, j));
    s.factors.resize(steps * (n / 2 + 1));
    for (std::size_t k = 0; k < steps; ++k)
        for (std::size_t j = 0; j <= n / 2; ++j) {
            const double omega = s.frequencies[j];
            s.factors[k * (n / 2 + 1) + j] = std::exp((-0.5 * variances[k]) * (omega * omega));
        }
    s.readings.reserve(n);
    for (std::size_t j = 0; j < n; ++j) s.readings.push_back(reading(n, s.x_min, s.dx, s.decay * s.nodes[j]));
    s.root = reading(n, s.x_min, s.dx, 0.0);
    return s;
}

Result<double> backward_fourier_value(const FourierStateGrid& s, const BondEventGrid<double>& grid, double spread) {
    const std::size_t n = s.points;
    const std::uint64_t steps = s.steps();
    const double growth = std::exp(spread * (-s.dt));
    std::vector<double> values(n, grid.amounts[steps]);
    std::vector<Complex<double>> signal(n);
    std::vector<double> averaged(n);
    double largest = 0.0;
    for (std::uint64_t k = steps; k-- > 0;)
        largest = std::fmax(
            largest, step_back(s, k, values, signal, averaged, grid.amounts[k], grid.call_prices[k], growth, nullptr));
    const double value = interpolate_uniform(values, s.x_min, s.dx, 0.0);
    RV_CHECK(check_node_values(s, largest, value));
    return value;
}

Result<CallableValuePartials> backward_fourier_value_partials(const FourierStateGrid& s,
                                                              const BondEventGrid<double>& grid, double spread,
                                                              bool variance_partials) {
    const std::size_t n = s.points;
    const std::size_t half = n / 2 + 1;
    const std::size_t steps = s.steps();
    const double dt = s.dt;
    const double growth = std::exp(spread * (-dt));
    const double scale = 1.0 / static_cast<double>(n);

    // The induction, keeping each step's averaged values and, for the
    // variances' partials, its spectrum.
    RecycledVector<Complex<double>> spectra(variance_partials ? steps * n : 0);
    RecycledVector<double> averages(steps * n);
    std::vector<double> values(n, grid.amounts[steps]);
    std::vector<Complex<double>> signal(n);
    double largest = 0.0;
    for (std::size_t k = steps; k-- > 0;)
        largest = std::fmax(largest, step_back(s, k, values, signal, std::span<double>(averages).subspan(k * n, n),
                                               grid.amounts[k], grid.call_prices[k], growth,
                                               variance_partials ? spectra.data() + k * n : nullptr));

    CallableValuePartials out;
    out.value = read(values, s.root);
    RV_CHECK(check_node_values(s, largest, out.value));
    out.discount_factors.assign(steps, 0.0);
    out.variances.assign(steps, 0.0);
    out.amounts.assign(steps + 1, 0.0);
    std::vector<double> drift_bar(steps, 0.0);
    std::vector<double> node_bar(n, 0.0);
    std::vector<double> position_bar(n, 0.0);
    double dx_bar = 0.0;
    double x_min_bar = 0.0;
    double growth_bar = 0.0;

    // A reading's position (x − x_min)/dx; the adjoint of x is returned.
    const auto position_adjoint = [&](double x, double bar) {
        const double numerator = x - s.x_min;
        const double numerator_bar = bar * (1.0 / s.dx);
        dx_bar += bar * (-(numerator / (s.dx * s.dx)));
        x_min_bar += -numerator_bar;
        return numerator_bar;
    };

    // The root reads step 0 at the state 0. Positions, nodes, the grid's
    // width and the Gaussian factors depend on the variances alone.
    std::vector<double> value_bar(n, 0.0);
    const double root_position_bar = read_adjoint(values, s.root, 1.0, value_bar);
    if (variance_partials && s.root.end == 0) position_adjoint(0.0, root_position_bar);

    std::vector<double> averaged_bar(n);
    std::vector<Complex<double>> bar_signal(n);
    for (std::size_t k = 0; k < steps; ++k) {
        const std::span<const double> averaged(averages.data() + k * n, n);
        const Complex<double>* spectrum = variance_partials ? spectra.data() + k * n : nullptr;
        const double* discounts = s.discounts.data() + k * n;
        const double* factors = s.factors.data() + k * half;
        const std::optional<double>& call = grid.call_prices[k];
        std::fill(averaged_bar.begin(), averaged_bar.end(), 0.0);
        for (std::size_t j = 0; j < n; ++j) {
            const double bar = value_bar[j];
            out.amounts[k] += bar;
            const double continued = read(averaged, s.readings[j]);
            const double factor = discounts[j] * growth;
            const double hold = continued * factor;
            // The differentiable minimum follows the holding value only below the call price.
            if (call && !(hold < *call)) continue;
            const double continued_bar = bar * factor;
            const double factor_bar = bar * continued;
            growth_bar += factor_bar * discounts[j];
            const double r_bar = factor_bar * growth * discounts[j] * (-dt);
            drift_bar[k] += r_bar;
            node_bar[j] += r_bar;
            position_bar[j] += read_adjoint(averaged, s.readings[j], continued_bar, averaged_bar);
        }
        // averaged = Re(inverse(spectrum × factors)) / n: the inverse's adjoint is the forward transform.
        for (std::size_t j = 0; j < n; ++j) bar_signal[j] = Complex<double>{averaged_bar[j] * scale, 0.0};
        s.plan.transform(std::span<Complex<double>>(bar_signal), true);
        const double v = s.variances[k];
        const double length = static_cast<double>(n) * s.dx;
        for (std::size_t j = 0; j < n; ++j) {
            const double factor = factors[j <= n / 2 ? j : n - j];
            if (variance_partials) {
                // factor = exp((−½·v)·ω²), ω = 2π·m / (n·dx).
                const double factor_bar = bar_signal[j].re * spectrum[j].re + bar_signal[j].im * spectrum[j].im;
                const double exponent_bar = factor_bar * factor;
                const double m = j <= n / 2 ? static_cast<double>(j) : static_cast<double>(j) - static_cast<double>(n);
                const double omega = j <= n / 2 ? s.frequencies[j] : -s.frequencies[n - j];
                out.variances[k] += exponent_bar * (omega * omega) * -0.5;
                const double omega_bar = exponent_bar * (-0.5 * v) * (omega + omega);
                dx_bar += omega_bar * (-((two_pi * m) / (length * length))) * static_cast<double>(n);
            }
            bar_signal[j].re = bar_signal[j].re * factor;
            bar_signal[j].im = bar_signal[j].im * factor;
        }
        // The forward transform of real values: its adjoint is the inverse's real part.
        s.plan.transform(std::span<Complex<double>>(bar_signal), false);
        for (std::size_t j = 0; j < n; ++j) value_bar[j] = bar_signal[j].re;
    }
    for (std::size_t j = 0; j < n; ++j) out.amounts[steps] += value_bar[j];
    out.spread = growth_bar * growth * (-dt);

    // The drift swept back: drift_(h−1) = (U_h − U_(h−1)) / dt, U_h = ½·a_h − ln P_h,
    // the recursions of a_h, b_h and the state variance being linear in the variances.
    const double decay = s.decay;
    const double decay2 = decay * decay;
    double a_bar = 0.0, b_bar = 0.0, state_bar = 0.0;
    for (std::size_t h = steps; h >= 1; --h) {
        double u_bar = drift_bar[h - 1] * (1.0 / dt);
        if (h < steps) u_bar += drift_bar[h] * (1.0 / dt) * -1.0;
        out.discount_factors[h - 1] = -u_bar * (1.0 / s.discount_factors[h - 1]);
        if (!variance_partials) continue;
        a_bar += u_bar * 0.5;
        // state_h = decay²·state_(h−1) + v_(h−1); a_h and b_h read state_(h−1), a_(h−1), b_(h−1).
        out.variances[h - 1] += state_bar;
        const double state_prev_bar = state_bar * decay2 + a_bar * (dt * dt) + b_bar * decay * dt;
        const double b_prev_bar = a_bar * (2.0 * dt) + b_bar * decay;
        state_bar = state_prev_bar;
        b_bar = b_prev_bar;
    }
    if (!variance_partials) return out;

    // The decayed nodes' readings, then the nodes j·dx + x_min.
    for (std::size_t j = 0; j < n; ++j) {
        if (s.readings[j].end != 0) continue;
        node_bar[j] += s.decay * position_adjoint(s.decay * s.nodes[j], position_bar[j]);
    }
    for (std::size_t j = 0; j < n; ++j) {
        dx_bar += node_bar[j] * static_cast<double>(j);
        x_min_bar += node_bar[j];
    }
    // dx = (2/n)·L and x_min = −L.
    double width_bar = dx_bar * (2.0 / static_cast<double>(n)) + x_min_bar * -1.0;
    // A width bounded by the node values' growth is fixed by the calls and
    // the mean reversion; one bounded by the spacing is (n/4)·√v of its step.
    if (s.width == FourierWidth::Values) return out;
    if (s.width == FourierWidth::Spacing) {
        out.variances[s.spacing_step] +=
            width_bar * (static_cast<double>(n) / 4.0) * (0.5 / std::sqrt(s.variances[s.spacing_step]));
        return out;
    }

    // The width: L = max(max(sd·√q_max, 6·√v_max), 1e-4), each maximum passing
    // its derivative to the strictly larger side.
    double q = 0.0, q_max = 0.0, v_max = 0.0;
    std::vector<std::uint8_t> q_won(steps), v_won(steps);
    for (std::size_t k = 0; k < steps; ++k) {
        const double v = s.variances[k];
        q = decay2 * q + v;
        q_won[k] = q > q_max ? 1 : (q_max > q ? 2 : 0);
        v_won[k] = v > v_max ? 1 : (v_max > v ? 2 : 0);
        q_max = std::fmax(q_max, q);
        v_max = std::fmax(v_max, v);
    }
    const double from_q = s.standard_deviations * root(q_max);
    const double from_v = 6.0 * root(v_max);
    const double inner = std::fmax(from_q, from_v);
    if (!(inner > smallest_half_width)) width_bar = 0.0;
    double q_max_bar = 0.0, v_max_bar = 0.0;
    if (from_q > from_v && q_max > 0.0) q_max_bar = width_bar * s.standard_deviations * (0.5 / std::sqrt(q_max));
    if (from_v > from_q && v_max > 0.0) v_max_bar = width_bar * 6.0 * (0.5 / std::sqrt(v_max));
    double q_bar = 0.0;
    for (std::size_t k = steps; k-- > 0;) {
        if (q_won[k] == 1) q_bar += q_max_bar;
        if (q_won[k] != 2) q_max_bar = 0.0;
        out.variances[k] += q_bar;
        q_bar *= decay2;
        if (v_won[k] == 1) out.variances[k] += v_max_bar;
        if (v_won[k] != 2) v_max_bar = 0.0;
    }
    return out;
}

template <class T>
Result<FourierValuation<T>> BackwardFourierEvolutionEngine::valuation(const Model<T>& model,
                                                                      const BondValuationInputs<T>& inputs,
                                                                      const Kept& kept) {
    if (!model.callable) return FourierValuation<T>::discounting(inputs);
    const auto& parameters = model.callable->parameters;
    const std::string_view too_many = "Fourier time-step count exceeds u32";
    const EventGridSteps steps =
        RV_TRY(event_grid_steps(inputs.cashflows, inputs.valuation_date, model.callable->time_grid, too_many));
    RV_CHECK(check_fourier_nodes(steps.steps, model.fourier_grid.points));
    BondEventGrid<T> grid = RV_TRY(bond_event_grid(inputs.leg, inputs.call_schedule, inputs.cashflows,
                                                   inputs.valuation_date, model.callable->time_grid, inputs.price_base,
                                                   too_many));
    RV_CHECK(model.fourier_grid.validate());
    const std::uint64_t n = grid.steps;
    auto grids = std::make_shared<FourierGrids>(
        FourierGrids{callable_grids(grid, parameters.sigma_schedule, parameters.alpha), {}});
    const std::vector<double> variances =
        RV_TRY(transition_variances(grids->sigma_schedule, n, parameters.alpha, grids->dt));
    auto factors = RV_TRY(grid_discount_factors(inputs.discount_curve, n, grids->dt, "Backward Fourier evolution requires positive discount factors"));
    const std::vector<double>& plain_factors = factors.values;
    std::shared_ptr<const FourierGrids> built;
    if (kept != nullptr && kept->same_event_grid_and_model(*grids) && kept->state.points == model.fourier_grid.points &&
        kept->state.standard_deviations == model.fourier_grid.standard_deviations &&
        kept->state.discount_factors == plain_factors) {
        built = kept;
    } else {
        grids->state = RV_TRY(fourier_state_grid(variances, grids->dt, parameters.alpha, model.fourier_grid,
                                                 plain_factors, grids->grid.call_prices, inputs.identifier));
        built = std::move(grids);
    }
    CallableValueInputs<T> recorded;
    if constexpr (std::is_same_v<T, Dual>) recorded = {std::move(grid.amounts), parameters.sigma_schedule, std::move(factors.factors)};
    return FourierValuation<T>(std::move(built), std::move(recorded), parameters.calibration.has_value());
}

template <class T>
Result<T> BackwardFourierEvolutionEngine::value(const Model<T>& model, const BondValuationInputs<T>& inputs,
                                                const T& spread) {
    const FourierValuation<T> valuation = RV_TRY(BackwardFourierEvolutionEngine::valuation(model, inputs));
    return valuation.value(spread);
}

template Result<FourierValuation<double>> BackwardFourierEvolutionEngine::valuation(const Model<double>&,
                                                                                    const BondValuationInputs<double>&,
                                                                                    const Kept&);
template Result<FourierValuation<Dual>> BackwardFourierEvolutionEngine::valuation(const Model<Dual>&,
                                                                                  const BondValuationInputs<Dual>&,
                                                                                  const Kept&);
template Result<double> BackwardFourierEvolutionEngine::value(const Model<double>&, const BondValuationInputs<double>&,
                                                              const double&);
template Result<Dual> BackwardFourierEvolutionEngine::value(const Model<Dual>&, const BondValuationInputs<Dual>&,
                                                            const Dual&);

}  // namespace ravelind
