#include "pricers/fixedincome/tree_based_bond_pricer.hpp"

#include <cmath>
#include <limits>
#include <set>

#include "models/hull_white_parameters.hpp"

namespace ravelind {

namespace {

constexpr double epsilon = 2.220446049250313e-16;

template <class T>
double plain(const T& x) {
    return Scalar<T>::value(x);
}

// The differentiable maximum and minimum, and their plain twins with the
// same choice at ties and NaNs.
double larger(double a, double b) { return a >= b ? a : b; }
Dual larger(const Dual& a, const Dual& b) { return Dual::max(a, b); }
double smaller(double a, double b) { return a <= b ? a : b; }
Dual smaller(const Dual& a, const Dual& b) { return Dual::min(a, b); }

// The state prices or node values of one step.
template <class T>
using NodeValues = std::map<std::int32_t, T>;

}  // namespace

template <class T>
Result<HullWhiteLattice<T>> lattice_transitions(std::span<const T> variances, double alpha, double dt) {
    using std::sqrt;
    const std::size_t n = variances.size();
    HullWhiteLattice<T> lattice;
    lattice.transitions.resize(n);
    bool degenerate = true;
    for (const T& v : variances) degenerate = degenerate && plain(v) <= epsilon;
    if (degenerate) {
        // Deterministic discounting: one node carried with certainty.
        const T zero = detail::unlinked<T>(0.0);
        const T one = detail::unlinked<T>(1.0);
        lattice.spacings.assign(n + 1, zero);
        for (auto& step : lattice.transitions) step.emplace(0, Transition<T>{{0, 0, 0}, {zero, one, zero}});
        return lattice;
    }
    for (const T& v : variances)
        if (plain(v) <= epsilon)
            return invalid_value_failure("Hull-White tree requires positive variance on each stochastic interval");

    const double decay = std::exp(-(alpha * dt));
    lattice.spacings.reserve(n + 1);
    lattice.spacings.push_back(T(sqrt(T(3.0 * variances[0]))));
    std::set<std::int32_t> reachable{0};
    const T zero = detail::unlinked<T>(0.0);
    for (std::size_t i = 0; i < n; ++i) {
        if (lattice.spacings.empty()) return Unexpected(RVError::unexpected("Missing tree state spacing"));
        const T dx_prev = lattice.spacings.back();
        const T& v = variances[i];
        const T dx = sqrt(T(3.0 * v));
        std::set<std::int32_t> next;
        auto& step = lattice.transitions[i];
        for (const std::int32_t k : reachable) {
            const T mean = decay * T(dx_prev * static_cast<double>(k));
            const double ratio = std::round(plain(mean) / plain(dx));
            // j − 1 and j + 1 must be node indices too.
            constexpr double bound = static_cast<double>(std::numeric_limits<std::int32_t>::max() - 1);
            if (!(std::abs(ratio) <= bound))
                return invalid_value_failure("Hull-White lattice node index exceeds i32");
            const auto j = static_cast<std::int32_t>(ratio);
            const T eta = mean - dx * static_cast<double>(j);
            const T u = T(eta * eta) / T(6.0 * v);
            const T drift = eta / T(2.0 * dx);
            T down = T(0.16666666666666666 + u) - drift;
            T up = drift + T(0.16666666666666666 + u);
            T mid = 0.6666666666666666 - 2.0 * u;
            if (plain(up) < -1e-12 || plain(down) < -1e-12 || plain(mid) < -1e-12)
                return invalid_value_failure("Hull-White lattice produced a negative transition probability");
            down = larger(down, zero);
            mid = larger(mid, zero);
            up = larger(up, zero);
            const T total = up + T(down + mid);
            step.emplace(k, Transition<T>{{j - 1, j, j + 1}, {T(down / total), T(mid / total), T(up / total)}});
            next.insert({j - 1, j, j + 1});
        }
        lattice.spacings.push_back(dx);
        reachable = std::move(next);
    }
    return lattice;
}

template <class T>
Result<T> lattice_value(const HullWhiteLattice<T>& lattice, const BondEventGrid<T>& grid, double dt, const T& spread,
                        const InterestRatesTermStructure<T>& curve) {
    using std::exp;
    using std::log;
    const std::size_t n = lattice.transitions.size();
    std::vector<T> shifts;
    shifts.reserve(n);

    NodeValues<T> prices{{0, detail::unlinked<T>(1.0)}};
    for (std::size_t i = 0; i < n; ++i) {
        const T& spacing = lattice.spacings[i];
        T s{};
        for (const auto& [k, q] : prices) s = T(s + q * T(exp(T(spacing * (-(static_cast<double>(k) * dt))))));
        if (i + 1 > std::numeric_limits<std::uint32_t>::max())
            return invalid_value_failure("Bond lattice time index exceeds u32");
        // The grid time is in the curve's own years: the grid took the curve's day counter.
        const T p = RV_TRY(curve.discount_factor_from_time(static_cast<double>(i + 1) * dt));
        if (plain(p) <= 0.0) return invalid_value_failure("Bond lattice requires positive discount factors");
        const T shift = T(log(T(s / p))) / dt;
        shifts.push_back(shift);
        NodeValues<T> next;
        const auto& step = lattice.transitions[i];
        for (const auto& [k, q] : prices) {
            const auto found = step.find(k);
            if (found == step.end()) return Unexpected(RVError::not_found("Missing Hull-White lattice transition"));
            const T w = T(exp(T(T(shift + spacing * static_cast<double>(k)) * (-dt)))) * q;
            for (std::size_t b = 0; b < 3; ++b) {
                const std::int32_t target = found->second.targets[b];
                const T add = w * found->second.probabilities[b];
                const auto [slot, inserted] = next.try_emplace(target, add);
                if (!inserted) slot->second = T(slot->second + add);
            }
        }
        prices = std::move(next);
    }

    std::set<std::int32_t> final_nodes;
    if (n == 0) final_nodes.insert(0);
    else
        for (const auto& [k, transition] : lattice.transitions.back())
            final_nodes.insert(transition.targets.begin(), transition.targets.end());
    NodeValues<T> values;
    for (const std::int32_t k : final_nodes) values.emplace(k, grid.amounts[n]);

    for (std::size_t i = n; i-- > 0;) {
        const T& spacing = lattice.spacings[i];
        NodeValues<T> current;
        for (const auto& [k, transition] : lattice.transitions[i]) {
            std::array<const T*, 3> at{};
            for (std::size_t b = 0; b < 3; ++b) {
                const auto found = values.find(transition.targets[b]);
                if (found == values.end())
                    return Unexpected(RVError::not_found("Missing Hull-White lattice node value"));
                at[b] = &found->second;
            }
            const auto& p = transition.probabilities;
            const T expected = T(T(T(p[0] * *at[0]) + 0.0) + T(p[1] * *at[1])) + T(p[2] * *at[2]);
            T hold = expected * T(exp(T(T(spread + T(shifts[i] + spacing * static_cast<double>(k))) * (-dt))));
            if (const auto& call = grid.call_prices[i]) hold = smaller(hold, detail::unlinked<T>(*call));
            current.emplace(k, T(hold + grid.amounts[i]));
        }
        values = std::move(current);
    }
    const auto root = values.find(0);
    if (root == values.end()) return Unexpected(RVError::not_found("Hull-White lattice root is missing"));
    return root->second;
}

template <class T>
Result<T> TreeBasedEngine::value(const Model<T>& model, const BondValuationInputs<T>& inputs, const T& spread) {
    if (!model) return discounted_value(inputs, spread);
    const BondEventGrid<T> grid =
        RV_TRY(bond_event_grid(inputs.leg, inputs.call_schedule, inputs.cashflows, inputs.valuation_date,
                               model->time_grid, inputs.price_base, "Bond lattice step count exceeds u32"));
    const double dt = grid.horizon / static_cast<double>(grid.steps);
    const auto& parameters = model->parameters;
    const std::vector<T> variances =
        RV_TRY(transition_variances(parameters.sigma_schedule, grid.steps, parameters.alpha, dt));
    const HullWhiteLattice<T> lattice =
        RV_TRY(lattice_transitions(std::span<const T>(variances), parameters.alpha, dt));
    return lattice_value(lattice, grid, dt, spread, inputs.discount_curve);
}

template Result<HullWhiteLattice<double>> lattice_transitions(std::span<const double>, double, double);
template Result<HullWhiteLattice<Dual>> lattice_transitions(std::span<const Dual>, double, double);
template Result<double> lattice_value(const HullWhiteLattice<double>&, const BondEventGrid<double>&, double,
                                      const double&, const InterestRatesTermStructure<double>&);
template Result<Dual> lattice_value(const HullWhiteLattice<Dual>&, const BondEventGrid<Dual>&, double, const Dual&,
                                    const InterestRatesTermStructure<Dual>&);
template Result<double> TreeBasedEngine::value(const Model<double>&, const BondValuationInputs<double>&, const double&);
template Result<Dual> TreeBasedEngine::value(const Model<Dual>&, const BondValuationInputs<Dual>&, const Dual&);

}  // namespace ravelind
