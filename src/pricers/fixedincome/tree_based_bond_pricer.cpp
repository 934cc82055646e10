#include "pricers/fixedincome/tree_based_bond_pricer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>


namespace ravelind {

namespace {

constexpr double epsilon = 2.220446049250313e-16;
constexpr double one_sixth = 0.16666666666666666;
constexpr double two_thirds = 0.6666666666666666;

template <class T>
double plain(const T& x) {
    return Scalar<T>::value(x);
}

// The node of the next step nearest the conditional mean of node k, rounded
// half away from zero; none when j − 1 or j + 1 would leave the 32-bit range.
std::optional<std::int32_t> middle_of(std::int32_t k, double dx_prev, double dx, double decay) {
    const double mean = decay * (dx_prev * static_cast<double>(k));
    const double ratio = std::round(mean / dx);
    constexpr double bound = static_cast<double>(std::numeric_limits<std::int32_t>::max() - 1);
    if (!(std::abs(ratio) <= bound)) return std::nullopt;
    return static_cast<std::int32_t>(ratio);
}

bool deterministic(std::span<const double> variances) {
    return std::all_of(variances.begin(), variances.end(), [](double v) { return v <= epsilon; });
}

// One node's branching: the raw probabilities (down, middle, up) matching the
// conditional mean and variance, then clamped at 0 and normalised.
struct Branching {
    double down, up, mid;
    std::array<double, 3> probabilities;
};

Branching branching(double dx_prev, double dx, double v, double decay, std::int32_t k, std::int32_t j) {
    const double mean = decay * (dx_prev * static_cast<double>(k));
    const double eta = mean - dx * static_cast<double>(j);
    const double u = (eta * eta) / (6.0 * v);
    const double drift = eta / (2.0 * dx);
    Branching b{};
    b.down = (one_sixth + u) - drift;
    b.up = drift + (one_sixth + u);
    b.mid = two_thirds - 2.0 * u;
    // A NaN becomes 0, as the differentiable maximum gives it.
    const auto clamp = [](double p) { return p >= 0.0 ? p : 0.0; };
    const double down = clamp(b.down), mid = clamp(b.mid), up = clamp(b.up);
    const double total = up + (down + mid);
    b.probabilities = {down / total, mid / total, up / total};
    return b;
}

// What the adjoint of a step's branchings reads: the spacings of the step
// and the next, the step variance, the decay and two reciprocals.
struct BranchingStep {
    double dx_prev, dx, v, decay, inverse_six_v, inverse_two_dx;
};

BranchingStep branching_step(double dx_prev, double dx, double v, double decay) {
    return {dx_prev, dx, v, decay, 1.0 / (6.0 * v), 1.0 / (2.0 * dx)};
}

// The adjoint of one node's branching: given the adjoints of its three
// probabilities, add those of the spacing of its step, of the next step and
// of the step variance. The intermediates are recomputed to the last bits
// or nearly: a partial needs no more.
void branching_adjoint(const BranchingStep& s, const Transition& t, std::int32_t k, const std::array<double, 3>& bar,
                       double& dx_prev_bar, double& dx_bar, double& v_bar) {
    const double eta = s.decay * (s.dx_prev * static_cast<double>(k)) - s.dx * static_cast<double>(t.middle);
    const double u = (eta * eta) * s.inverse_six_v;
    const double drift = eta * s.inverse_two_dx;
    const double down = (one_sixth + u) - drift;
    const double up = drift + (one_sixth + u);
    const double mid = two_thirds - 2.0 * u;
    const auto clamp = [](double p) { return p >= 0.0 ? p : 0.0; };
    const double inverse_total = 1.0 / (clamp(up) + (clamp(down) + clamp(mid)));
    const auto& p = t.probabilities;
    const double total_bar = -(bar[0] * p[0] + bar[1] * p[1] + bar[2] * p[2]) * inverse_total;
    // The clamp passes a derivative only where the probability is positive.
    const double down_bar = down > 0.0 ? bar[0] * inverse_total + total_bar : 0.0;
    const double mid_bar = mid > 0.0 ? bar[1] * inverse_total + total_bar : 0.0;
    const double up_bar = up > 0.0 ? bar[2] * inverse_total + total_bar : 0.0;
    const double u_bar = (down_bar + up_bar) - 2.0 * mid_bar;
    const double drift_bar = up_bar - down_bar;
    const double eta_bar = drift_bar * s.inverse_two_dx + u_bar * (eta + eta) * s.inverse_six_v;
    v_bar += u_bar * (-(eta * eta) * s.inverse_six_v * s.inverse_six_v) * 6.0;
    dx_bar += drift_bar * (-eta * s.inverse_two_dx * s.inverse_two_dx) * 2.0 + eta_bar * -static_cast<double>(t.middle);
    dx_prev_bar += eta_bar * s.decay * static_cast<double>(k);
}

// Width: the nodes of the widest step, or of the widest met so far when
// that already exceeds the bound.
Result<void> check_lattice_nodes(std::uint64_t steps, std::uint64_t width) {
    if (width + lattice_step_nodes > lattice_node_bound / steps)
        return invalid_value_failure(
            fmt::format("Bond lattice of {} steps and width {} exceeds the bound of {} nodes, counted as steps times (width + {})",
                        steps, width, lattice_node_bound, lattice_step_nodes));
    return {};
}

// The lattice's widest step from the sigma schedule, before anything is
// allocated: refused when the lattice would exceed its bound. A lattice that
// cannot be built passes: its construction reports why.
Result<void> check_lattice_size(const StartKeyedSchedule<double>& schedule, double alpha, std::uint64_t steps,
                                double dt) {
    RV_CHECK(check_lattice_nodes(steps, 1));
    if (schedule.empty()) return {};
    const auto variance = [&](std::uint64_t i) {
        const double start = dt * static_cast<double>(i);
        return piecewise_variance(schedule, alpha, start, dt + start);
    };
    // A deterministic lattice is one node wide; a lattice with some but not
    // all variances positive is refused when built.
    for (std::uint64_t i = 0; i < steps; ++i)
        if (variance(i) <= epsilon) return {};
    const double decay = std::exp(-(alpha * dt));
    double dx_prev = std::sqrt(3.0 * variance(0));
    std::int32_t lowest = 0;
    std::int32_t highest = 0;
    std::uint64_t widest = 1;
    for (std::uint64_t i = 0; i < steps; ++i) {
        const double dx = std::sqrt(3.0 * variance(i));
        const auto low = middle_of(lowest, dx_prev, dx, decay);
        const auto high = middle_of(highest, dx_prev, dx, decay);
        if (!low || !high) return {};
        lowest = *low - 1;
        highest = *high + 1;
        widest = std::max(widest, static_cast<std::uint64_t>(static_cast<std::int64_t>(highest) - lowest + 1));
        RV_CHECK(check_lattice_nodes(steps, widest));
        dx_prev = dx;
    }
    return {};
}

}  // namespace

Result<HullWhiteLattice> lattice_transitions(std::span<const double> variances, double alpha, double dt) {
    const std::size_t n = variances.size();
    HullWhiteLattice lattice;
    if (deterministic(variances)) {
        // Deterministic discounting: one node carried with certainty.
        lattice.branch = 0;
        lattice.spacings.assign(n + 1, 0.0);
        lattice.lowest.assign(n + 1, 0);
        lattice.begin.resize(n + 2);
        for (std::size_t i = 0; i <= n + 1; ++i) lattice.begin[i] = i;
        lattice.transitions.assign(n, Transition{0, true, {0.0, 1.0, 0.0}});
        return lattice;
    }
    for (const double v : variances)
        if (v <= epsilon)
            return invalid_value_failure("Hull-White tree requires positive variance on each stochastic interval");

    const double decay = std::exp(-(alpha * dt));
    lattice.spacings.reserve(n + 1);
    lattice.spacings.push_back(std::sqrt(3.0 * variances[0]));
    for (const double v : variances) lattice.spacings.push_back(std::sqrt(3.0 * v));
    // The middle node is monotone in k, so each step's nodes run from the
    // targets of its lowest node to those of its highest.
    lattice.lowest.assign(n + 1, 0);
    lattice.begin.assign(n + 2, 0);
    std::int32_t highest = 0;
    lattice.begin[1] = 1;
    for (std::size_t i = 0; i < n; ++i) {
        const auto low = middle_of(lattice.lowest[i], lattice.spacings[i], lattice.spacings[i + 1], decay);
        const auto high = middle_of(highest, lattice.spacings[i], lattice.spacings[i + 1], decay);
        if (!low || !high) return invalid_value_failure("Hull-White lattice node index exceeds i32");
        lattice.lowest[i + 1] = *low - 1;
        highest = *high + 1;
        lattice.begin[i + 2] =
            lattice.begin[i + 1] + static_cast<std::size_t>(static_cast<std::int64_t>(highest) - lattice.lowest[i + 1] + 1);
    }

    // Written once, node after node: the reachable nodes of the next step are
    // marked aside while a step is built.
    lattice.transitions.reserve(lattice.begin[n]);
    std::vector<std::uint8_t> reached{1};
    std::vector<std::uint8_t> next_reached;
    for (std::size_t i = 0; i < n; ++i) {
        const double dx_prev = lattice.spacings[i];
        const double dx = lattice.spacings[i + 1];
        const double v = variances[i];
        const std::int32_t lowest = lattice.lowest[i];
        const std::int32_t next_lowest = lattice.lowest[i + 1];
        next_reached.assign(lattice.width(i + 1), 0);
        for (std::size_t m = 0; m < lattice.width(i); ++m) {
            const std::int32_t k = lowest + static_cast<std::int32_t>(m);
            Transition t;
            // In range: it lies between the middles of the step's ends.
            t.middle = *middle_of(k, dx_prev, dx, decay);
            t.reachable = reached[m] != 0;
            if (t.reachable) {
                const Branching b = branching(dx_prev, dx, v, decay, k, t.middle);
                if (b.up < -1e-12 || b.down < -1e-12 || b.mid < -1e-12)
                    return invalid_value_failure("Hull-White lattice produced a negative transition probability");
                t.probabilities = b.probabilities;
                for (std::size_t branch = 0; branch < 3; ++branch)
                    next_reached[static_cast<std::size_t>(lattice.target(t, branch) - next_lowest)] = 1;
            }
            lattice.transitions.push_back(t);
        }
        std::swap(reached, next_reached);
    }
    return lattice;
}

FittedLattice fit_lattice(HullWhiteLattice lattice, double dt, std::span<const double> discount_factors) {
    const std::size_t n = lattice.steps();
    FittedLattice fitted;
    fitted.dt = dt;
    fitted.discount_factors.assign(discount_factors.begin(), discount_factors.end());
    fitted.shifts.resize(n);
    fitted.price_sums.resize(n);
    // Written step after step; a step's state prices are gathered from the last.
    fitted.discounts.reserve(lattice.begin[n]);
    fitted.state_factors.reserve(lattice.begin[n]);
    fitted.prices.reserve(lattice.begin[n]);
    fitted.prices.push_back(1.0);
    for (std::size_t i = 0; i < n; ++i) {
        const double spacing = lattice.spacings[i];
        const std::size_t first = lattice.begin[i];
        const std::size_t end = lattice.begin[i + 1];
        double s = 0.0;
        for (std::size_t p = first; p < end; ++p) {
            double factor = 0.0;
            if (lattice.transitions[p].reachable) {
                const double k = static_cast<double>(lattice.lowest[i] + static_cast<std::int32_t>(p - first));
                factor = std::exp(spacing * (-(k * dt)));
                s = s + fitted.prices[p] * factor;
            }
            fitted.state_factors.push_back(factor);
        }
        const double shift = std::log(s / discount_factors[i]) / dt;
        fitted.price_sums[i] = s;
        fitted.shifts[i] = shift;
        // The state prices of the last step serve nothing.
        const bool carries = i + 1 < n;
        if (carries) fitted.prices.resize(lattice.begin[i + 2], 0.0);
        for (std::size_t p = first; p < end; ++p) {
            const Transition& t = lattice.transitions[p];
            double discount = 0.0;
            if (t.reachable) {
                const double k = static_cast<double>(lattice.lowest[i] + static_cast<std::int32_t>(p - first));
                discount = std::exp((shift + spacing * k) * (-dt));
                if (carries) {
                    const double w = discount * fitted.prices[p];
                    double* next = fitted.prices.data() + lattice.position(i + 1, t.middle);
                    for (std::size_t b = 0; b < 3; ++b) {
                        double& slot = next[(static_cast<std::ptrdiff_t>(b) - 1) * lattice.branch];
                        slot = slot + w * t.probabilities[b];
                    }
                }
            }
            fitted.discounts.push_back(discount);
        }
    }
    fitted.lattice = std::move(lattice);
    return fitted;
}

namespace {

// The expected value of a node's targets at the next step, from its middle target.
inline double expected_value(const Transition& t, const double* middle, std::ptrdiff_t branch) {
    const auto& p = t.probabilities;
    return ((p[0] * middle[-branch] + 0.0) + p[1] * middle[0]) + p[2] * middle[branch];
}

// The differentiable minimum follows the holding value only below the call price.
struct CallPrice {
    bool present;
    double price;
};
inline CallPrice call_of(const std::optional<double>& call) { return {call.has_value(), call.value_or(0.0)}; }
inline double capped(double hold, const CallPrice& call) { return call.present && !(hold <= call.price) ? call.price : hold; }
inline bool called(double hold, const CallPrice& call) { return call.present && !(hold < call.price); }

// Backward induction, keeping each step's node values when `kept` is given
// (one per node of steps 0 … N), else only the root's.
double backward_induction(const FittedLattice& fitted, const BondEventGrid<double>& grid, double spread,
                          RecycledVector<double>* kept) {
    const HullWhiteLattice& lattice = fitted.lattice;
    const std::size_t n = lattice.steps();
    const std::ptrdiff_t branch = lattice.branch;
    // exp(−(spread + r)·dt) as exp(−r·dt)·exp(−spread·dt): the fitted part is
    // kept per node, so a trial spread costs no exponential per node.
    const double growth = std::exp(spread * (-fitted.dt));
    std::vector<double> next;
    std::vector<double> current;
    if (kept != nullptr) {
        kept->resize(lattice.begin[n + 1]);
        std::fill(kept->begin() + static_cast<std::ptrdiff_t>(lattice.begin[n]), kept->end(), grid.amounts[n]);
    } else {
        next.assign(lattice.width(n), grid.amounts[n]);
    }
    for (std::size_t i = n; i-- > 0;) {
        const std::size_t first = lattice.begin[i];
        const std::size_t width = lattice.width(i);
        const double* values = kept != nullptr ? kept->data() + lattice.begin[i + 1] : next.data();
        double* out;
        if (kept != nullptr) {
            out = kept->data() + first;
        } else {
            current.resize(width);
            out = current.data();
        }
        const CallPrice call = call_of(grid.call_prices[i]);
        const double amount = grid.amounts[i];
        const std::int32_t next_lowest = lattice.lowest[i + 1];
        const Transition* transitions = lattice.transitions.data() + first;
        const double* discounts = fitted.discounts.data() + first;
        for (std::size_t m = 0; m < width; ++m) {
            const Transition& t = transitions[m];
            if (!t.reachable) {
                out[m] = 0.0;
                continue;
            }
            const double hold = expected_value(t, values + (t.middle - next_lowest), branch) * (discounts[m] * growth);
            out[m] = capped(hold, call) + amount;
        }
        if (kept == nullptr) std::swap(next, current);
    }
    return kept != nullptr ? (*kept)[0] : next[0];
}

}  // namespace

double lattice_value(const FittedLattice& fitted, const BondEventGrid<double>& grid, double spread) {
    return backward_induction(fitted, grid, spread, nullptr);
}

CallableValuePartials lattice_value_partials(const FittedLattice& fitted, std::span<const double> variances,
                                             double alpha, const BondEventGrid<double>& grid, double spread,
                                             bool variance_partials) {
    const HullWhiteLattice& lattice = fitted.lattice;
    const std::size_t n = lattice.steps();
    const std::ptrdiff_t branch = lattice.branch;
    const double dt = fitted.dt;
    const double growth = std::exp(spread * (-dt));
    RecycledVector<double> values;
    CallableValuePartials out;
    out.value = backward_induction(fitted, grid, spread, &values);
    out.discount_factors.assign(n, 0.0);
    out.variances.assign(n, 0.0);
    out.amounts.assign(n + 1, 0.0);

    std::vector<double> shift_bar(n, 0.0);
    std::vector<double> spacing_bar(n + 1, 0.0);
    double growth_bar = 0.0;
    // The adjoints of the node values, swept forward from the root; once a
    // node is passed, its slot holds the adjoint of its expectation instead.
    RecycledVector<double> value_bar(lattice.begin[n + 1], 0.0);
    value_bar[0] = 1.0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t first = lattice.begin[i];
        const std::size_t width = lattice.width(i);
        const std::int32_t lowest = lattice.lowest[i];
        const std::int32_t next_lowest = lattice.lowest[i + 1];
        const double* next = values.data() + lattice.begin[i + 1];
        double* next_bar = value_bar.data() + lattice.begin[i + 1];
        const CallPrice call = call_of(grid.call_prices[i]);
        double amount_bar = 0.0, shift_sum = 0.0, spacing_sum = 0.0;
        for (std::size_t m = 0; m < width; ++m) {
            const std::size_t p = first + m;
            const Transition& t = lattice.transitions[p];
            if (!t.reachable) continue;
            const double bar = value_bar[p];
            amount_bar += bar;
            const double discount = fitted.discounts[p];
            const double factor = discount * growth;
            const std::ptrdiff_t middle = t.middle - next_lowest;
            const double expected = expected_value(t, next + middle, branch);
            if (called(expected * factor, call)) {
                value_bar[p] = 0.0;
                continue;
            }
            const double expected_bar = bar * factor;
            const double factor_bar = bar * expected;
            growth_bar += factor_bar * discount;
            const double r_bar = factor_bar * growth * discount * (-dt);
            shift_sum += r_bar;
            spacing_sum += r_bar * static_cast<double>(lowest + static_cast<std::int32_t>(m));
            for (std::ptrdiff_t b = -1; b <= 1; ++b) next_bar[middle + b * branch] += expected_bar * t.probabilities[static_cast<std::size_t>(b + 1)];
            value_bar[p] = expected_bar;
        }
        out.amounts[i] += amount_bar;
        shift_bar[i] += shift_sum;
        spacing_bar[i] += spacing_sum;
    }
    for (std::size_t p = lattice.begin[n]; p < lattice.begin[n + 1]; ++p) out.amounts[n] += value_bar[p];
    out.spread = growth_bar * growth * (-dt);

    // The forward induction swept back from the last step: the state prices'
    // adjoints, the curve's factors through the shifts, and each node's
    // branching through the expectation and the state prices it carries.
    const double decay = std::exp(-(alpha * dt));
    // The deterministic lattice's spacings and branchings are constants.
    const bool stochastic = branch != 0 && variance_partials;
    std::vector<double> price_bar_next;
    std::vector<double> price_bar;
    for (std::size_t i = n; i-- > 0;) {
        const std::size_t first = lattice.begin[i];
        const std::size_t width = lattice.width(i);
        const std::int32_t lowest = lattice.lowest[i];
        const std::int32_t next_lowest = lattice.lowest[i + 1];
        const double* next = values.data() + lattice.begin[i + 1];
        const BranchingStep step =
            stochastic ? branching_step(lattice.spacings[i], lattice.spacings[i + 1], variances[i], decay) : BranchingStep{};
        const bool carries = i + 1 < n;
        double spacing_sum = 0.0, shift_sum = 0.0, dx_bar = 0.0, v_bar = 0.0;
        price_bar.assign(width, 0.0);
        for (std::size_t m = 0; m < width; ++m) {
            const std::size_t p = first + m;
            const Transition& t = lattice.transitions[p];
            if (!t.reachable) continue;
            const std::int32_t k = lowest + static_cast<std::int32_t>(m);
            const std::ptrdiff_t middle = t.middle - next_lowest;
            std::array<double, 3> p_bar{};
            if (stochastic) {
                const double expected_bar = value_bar[p];
                p_bar = {expected_bar * next[middle - branch], expected_bar * next[middle],
                         expected_bar * next[middle + branch]};
            }
            if (carries) {
                const double discount = fitted.discounts[p];
                const double w = discount * fitted.prices[p];
                const double* q_bar = price_bar_next.data() + middle;
                double w_bar = 0.0;
                for (std::ptrdiff_t b = -1; b <= 1; ++b) {
                    const double q = q_bar[b * branch];
                    w_bar += q * t.probabilities[static_cast<std::size_t>(b + 1)];
                    p_bar[static_cast<std::size_t>(b + 1)] += q * w;
                }
                price_bar[m] += w_bar * discount;
                const double r_bar = w_bar * fitted.prices[p] * discount * (-dt);
                shift_sum += r_bar;
                spacing_sum += r_bar * static_cast<double>(k);
            }
            if (stochastic) branching_adjoint(step, t, k, p_bar, spacing_sum, dx_bar, v_bar);
        }
        spacing_bar[i + 1] += dx_bar;
        out.variances[i] += v_bar;
        shift_bar[i] += shift_sum;
        // shift = ln(s / P) / dt, s the sum of the state prices' factors.
        const double s = fitted.price_sums[i];
        const double factor = fitted.discount_factors[i];
        const double ratio = s / factor;
        const double ratio_bar = (shift_bar[i] / dt) * (1.0 / ratio);
        const double s_bar = ratio_bar * (1.0 / factor);
        out.discount_factors[i] = ratio_bar * (-(s / (factor * factor)));
        for (std::size_t m = 0; m < width; ++m) {
            const std::size_t p = first + m;
            if (!lattice.transitions[p].reachable) continue;
            const double c = -(static_cast<double>(lowest + static_cast<std::int32_t>(m)) * dt);
            const double g = fitted.state_factors[p];
            price_bar[m] += s_bar * g;
            spacing_sum += s_bar * fitted.prices[p] * g * c;
        }
        spacing_bar[i] += spacing_sum;
        std::swap(price_bar, price_bar_next);
    }
    // spacing_0 = sqrt(3·V_0) and spacing_(i+1) = sqrt(3·V_i).
    if (stochastic) {
        out.variances[0] += spacing_bar[0] * (0.5 / lattice.spacings[0]) * 3.0;
        for (std::size_t i = 0; i < n; ++i) out.variances[i] += spacing_bar[i + 1] * (0.5 / lattice.spacings[i + 1]) * 3.0;
    }
    return out;
}

template <class T>
Result<LatticeValuation<T>> TreeBasedEngine::valuation(const Model<T>& model, const BondValuationInputs<T>& inputs,
                                                       const Kept& kept) {
    if (!model) return LatticeValuation<T>::discounting(inputs);
    const auto& parameters = model->parameters;
    const std::string_view too_many = "Bond lattice step count exceeds u32";
    const EventGridSteps steps = RV_TRY(event_grid_steps(inputs.cashflows, inputs.valuation_date, model->time_grid, too_many));
    const std::uint64_t n = steps.steps;
    const double dt = steps.horizon / static_cast<double>(n);
    RV_CHECK(check_lattice_size(plain_sigma_schedule(parameters.sigma_schedule), parameters.alpha, n, dt));

    BondEventGrid<T> grid = RV_TRY(bond_event_grid(inputs.leg, inputs.call_schedule, inputs.cashflows,
                                                   inputs.valuation_date, model->time_grid, inputs.price_base, too_many));
    auto grids = std::make_shared<LatticeGrids>(
        LatticeGrids{callable_grids(grid, parameters.sigma_schedule, parameters.alpha), {}, {}});
    grids->variances = RV_TRY(transition_variances(grids->sigma_schedule, n, parameters.alpha, grids->dt));
    // The lattice before the curve's factors: its refusals come first. The
    // kept one was built from the same variances.
    const bool same_lattice = kept != nullptr && kept->same_event_grid_and_model(*grids);
    std::optional<HullWhiteLattice> lattice;
    if (!same_lattice) lattice = RV_TRY(lattice_transitions(grids->variances, parameters.alpha, grids->dt));
    auto factors = RV_TRY(grid_discount_factors(inputs.discount_curve, n, grids->dt, "Bond lattice requires positive discount factors"));
    const std::vector<double>& plain_factors = factors.values;
    std::shared_ptr<const LatticeGrids> built;
    if (same_lattice && kept->fitted.discount_factors == plain_factors) {
        built = kept;
    } else {
        if (!lattice) lattice = kept->fitted.lattice;
        grids->fitted = fit_lattice(std::move(*lattice), grids->dt, plain_factors);
        built = std::move(grids);
    }
    CallableValueInputs<T> recorded;
    if constexpr (std::is_same_v<T, Dual>) recorded = {std::move(grid.amounts), parameters.sigma_schedule, std::move(factors.factors)};
    return LatticeValuation<T>(std::move(built), std::move(recorded), parameters.calibration.has_value());
}

template <class T>
Result<T> TreeBasedEngine::value(const Model<T>& model, const BondValuationInputs<T>& inputs, const T& spread) {
    const LatticeValuation<T> valuation = RV_TRY(TreeBasedEngine::valuation(model, inputs));
    return valuation.value(spread);
}

template Result<LatticeValuation<double>> TreeBasedEngine::valuation(const Model<double>&,
                                                                     const BondValuationInputs<double>&, const Kept&);
template Result<LatticeValuation<Dual>> TreeBasedEngine::valuation(const Model<Dual>&, const BondValuationInputs<Dual>&,
                                                                   const Kept&);
template Result<double> TreeBasedEngine::value(const Model<double>&, const BondValuationInputs<double>&, const double&);
template Result<Dual> TreeBasedEngine::value(const Model<Dual>&, const BondValuationInputs<Dual>&, const Dual&);

}  // namespace ravelind
