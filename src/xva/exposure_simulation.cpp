#include "xva/exposure_simulation.hpp"

#include <cmath>

#include <fmt/format.h>

#include "ad/tape.hpp"
#include "xva/claim_valuation.hpp"
#include "xva/worker_pool.hpp"

namespace ravelind {

Dual VariationMarginAccount::exposure_after_call(const Dual& value, const Dual& accrual) {
    balance = balance * accrual;
    const double v = value.value();
    // Strict comparisons: a value on a threshold calls nothing.
    Dual target;
    if (v > counterparty_threshold)
        target = value - counterparty_threshold;
    else if (v < -own_threshold)
        target = value + own_threshold;
    if (minimum_transfer_amount <= std::abs(target.value() - balance.value())) balance = target;
    return Dual(value - balance);
}

Result<std::vector<Dual>> VariationMarginSimulation::adjust_path(
    std::span<const Dual> values, const std::vector<std::vector<SimulationResponse>>& responses) const {
    if (!csa.variation_margin) return std::vector<Dual>(values.begin(), values.end());
    RV_CHECK(csa.validate_amounts());
    VariationMarginAccount account{Dual(), csa.counterparty_threshold, csa.own_threshold,
                                   csa.minimum_transfer_amount};
    std::vector<Dual> out;
    out.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        Dual accrual = Dual::constant(nested_one);
        if (i > 0) {
            const SimulationResponse* response = nullptr;
            if (i - 1 < discount_requests.size() && i - 1 < responses.size() &&
                discount_requests[i - 1] < responses[i - 1].size())
                response = &responses[i - 1][discount_requests[i - 1]];
            if (response == nullptr || !response->discount_factor)
                return Unexpected(RVError::evaluation("Missing CSA remuneration discount"));
            const Dual& d = *response->discount_factor;
            if (!std::isfinite(d.value()) || !(d.value() > 0.0))
                return invalid_value_failure("CSA remuneration discount must be finite and positive");
            accrual = Dual(1.0 / d);
        }
        if (!fx_request) {
            out.push_back(account.exposure_after_call(values[i], accrual));
            continue;
        }
        const SimulationResponse* response =
            i < responses.size() && *fx_request < responses[i].size() ? &responses[i][*fx_request] : nullptr;
        if (response == nullptr || !response->fx_rate)
            return Unexpected(RVError::evaluation("Missing CSA collateral FX rate"));
        const Dual& x = *response->fx_rate;
        if (!std::isfinite(x.value()) || !(x.value() > 0.0))
            return invalid_value_failure("CSA collateral FX rate must be finite and positive");
        const Dual in_collateral = values[i] / x;
        out.push_back(Dual(account.exposure_after_call(in_collateral, accrual) * x));
    }
    return out;
}

namespace {

// What every chunk reads, built once per simulation.
struct SimulationPlan {
    std::span<const Date> grid;
    std::vector<std::string> names;
    std::vector<const std::vector<std::unique_ptr<XvaAggregatorFactory>>*> factories;
    std::vector<const VariationMarginSimulation*> margins;
    std::vector<std::vector<AliveClaim>> alive;
    bool sensitivities = true;
};

double adjoint_value(const Dual& leaf) {
    const auto adjoint = leaf.adjoint();
    return adjoint ? adjoint->val.val : 0.0;
}

Result<ChunkResult> chunk_body(const SimulationPlan& plan, const PathChunk& chunk, ChunkMarket& market) {
    const std::size_t sets = plan.names.size();
    const std::size_t dates = plan.grid.size();
    std::vector<std::vector<AggregatorBundle>> bundles(sets);
    for (std::size_t c = 0; c < sets; ++c)
        if (plan.factories[c])
            for (const auto& factory : *plan.factories[c])
                bundles[c].push_back(
                    factory->create_aggregator(plan.grid.front(), plan.grid, market.base_discount_factors));
    // Everything above is the chunk's; every path below rewinds to here.
    set_mark_fwd();

    ChunkResult out;
    out.rows.resize(sets);
    out.sums.resize(sets);
    for (std::size_t c = 0; c < sets; ++c) {
        out.rows[c].reserve(chunk.end - chunk.start);
        out.sums[c].assign(bundles[c].size(), 0.0);
    }
    std::vector<std::vector<Dual>> values(sets, std::vector<Dual>(dates));
    // The claim values of one netting set at one date, summed as one node.
    std::vector<std::vector<Dual>> terms(sets);
    // Reused from path to path: a path's answers are megabytes.
    PathAnswers responses;
    // The claims of a date are valued as soon as the model has simulated it.
    const std::function<Result<void>(std::size_t)> value_date = [&](std::size_t e) -> Result<void> {
        if (e >= dates) return {};
        for (auto& list : terms) list.clear();
        for (const auto& [c, claim] : plan.alive[e]) {
            const Dual v = RV_TRY(evaluate_dualfwd(*claim, plan.grid[e], responses.by_date[e], market.forward_basis));
            terms[c].push_back(v);
        }
        for (std::size_t c = 0; c < sets; ++c)
            if (!terms[c].empty()) values[c][e] = Dual::sum(terms[c]);
        return {};
    };
    for (std::size_t p = chunk.start; p < chunk.end; ++p) {
        rewind_to_mark_fwd();
        for (auto& row : values) std::fill(row.begin(), row.end(), Dual());
        RV_CHECK(market.model.generate_path_into(p, responses, value_date));
        Dual total;
        bool measured = false;
        for (std::size_t c = 0; c < sets; ++c) {
            std::vector<double>& row = out.rows[c].emplace_back(dates);
            for (std::size_t e = 0; e < dates; ++e) row[e] = values[c][e].value();
            if (bundles[c].empty()) continue;
            std::vector<Dual> collateralised;
            if (plan.margins[c]) collateralised = RV_TRY(plan.margins[c]->adjust_path(values[c], responses.by_date));
            const std::span<const Dual> after = plan.margins[c] ? std::span<const Dual>(collateralised)
                                                                : std::span<const Dual>(values[c]);
            for (std::size_t j = 0; j < bundles[c].size(); ++j) {
                const Dual measure = bundles[c][j].aggregator->aggregate_path(after, plan.grid);
                out.sums[c][j] += measure.value();
                total = total + measure;
                measured = true;
            }
        }
        if (measured && plan.sensitivities) RV_CHECK(total.backward_to_mark());
    }
    if (!plan.sensitivities) return out;
    propagate_mark_to_start_fwd();
    for (const auto& [label, leaf] : market.inputs)
        if (leaf.has_node()) out.sensitivities.emplace_back(label, adjoint_value(leaf));
    for (std::size_t c = 0; c < sets; ++c)
        for (const auto& bundle : bundles[c])
            for (const auto& [label, leaf] : bundle.inputs)
                if (leaf.has_node())
                    out.sensitivities.emplace_back(fmt::format("{}.{}", plan.names[c], label), adjoint_value(leaf));
    return out;
}

}  // namespace

Result<ExposureResult> evaluate_with_margin(std::span<const Date> grid,
                                            const std::map<std::string, std::vector<const ContingentClaim*>>& claims,
                                            const FactoryLists& factories,
                                            const std::map<std::string, VariationMarginSimulation>& margins,
                                            const XvaModelSetup& setup, std::size_t n_paths,
                                            const XvaRunOptions& options) {
    SimulationPlan plan;
    plan.grid = grid;
    plan.sensitivities = options.sensitivities;
    for (const auto& [name, list] : claims) {
        plan.names.push_back(name);
        const auto f = factories.find(name);
        plan.factories.push_back(f == factories.end() ? nullptr : &f->second);
        const auto m = margins.find(name);
        plan.margins.push_back(m == margins.end() ? nullptr : &m->second);
    }
    plan.alive = claims_alive_by_date(grid, plan.names, claims);
    const auto chunks = path_chunks(n_paths, xva_worker_count(options.workers));
    auto results = RV_TRY(run_on_workers<ChunkResult>(chunks.size(), [&](std::size_t k) -> Result<ChunkResult> {
        // A fresh thread: its tape starts empty and idle.
        rewind_to_init_fwd();
        if (plan.sensitivities) start_recording_fwd();
        return setup.with_model(grid, [&](ChunkMarket& market) { return chunk_body(plan, chunks[k], market); });
    }));
    return reduce_chunk_results(std::move(results), plan.names, factories, grid);
}

ExposureResult reduce_chunk_results(std::vector<ChunkResult> chunks, std::span<const std::string> names,
                                    const FactoryLists& factories, std::span<const Date> grid) {
    const std::size_t sets = names.size();
    std::vector<std::vector<double>> totals(sets);
    std::vector<std::vector<std::vector<double>>> rows(sets);
    for (std::size_t c = 0; c < sets; ++c) {
        const auto f = factories.find(names[c]);
        totals[c].assign(f == factories.end() ? 0 : f->second.size(), 0.0);
    }
    std::map<std::string, double> sensitivities;
    for (auto& chunk : chunks) {
        for (std::size_t c = 0; c < sets && c < chunk.sums.size(); ++c)
            for (std::size_t j = 0; j < totals[c].size() && j < chunk.sums[c].size(); ++j)
                totals[c][j] += chunk.sums[c][j];
        for (const auto& [label, value] : chunk.sensitivities) sensitivities[label] += value;
        for (std::size_t c = 0; c < sets && c < chunk.rows.size(); ++c)
            for (auto& row : chunk.rows[c]) rows[c].push_back(std::move(row));
    }
    ExposureResult out;
    for (std::size_t c = 0; c < sets; ++c) {
        const auto f = factories.find(names[c]);
        if (f != factories.end())
            for (std::size_t j = 0; j < f->second.size(); ++j)
                out.xva_values.push_back({names[c], std::string(f->second[j]->name()), totals[c][j]});
        out.exposures.push_back({names[c], std::vector<Date>(grid.begin(), grid.end()), std::move(rows[c])});
    }
    out.sensitivities.assign(sensitivities.begin(), sensitivities.end());
    return out;
}

}  // namespace ravelind
