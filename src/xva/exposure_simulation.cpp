#include "xva/exposure_simulation.hpp"

#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "ad/tape.hpp"
#include "models/simulated_answers.hpp"
#include "utils/integer.hpp"
#include "utils/interruption.hpp"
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

MarginInputs VariationMarginSimulation::inputs_at(std::size_t k, const std::vector<SimulationResponse>* previous,
                                                  const std::vector<SimulationResponse>* current) const {
    MarginInputs in;
    if (k > 0 && previous != nullptr && k - 1 < discount_requests.size() && discount_requests[k - 1] < previous->size())
        if (const auto& df = (*previous)[discount_requests[k - 1]].discount_factor) in.discount = &*df;
    if (fx_request && current != nullptr && *fx_request < current->size())
        if (const auto& fx = (*current)[*fx_request].fx_rate) in.fx = &*fx;
    return in;
}

Result<std::vector<Dual>> VariationMarginSimulation::adjust_path(
    std::span<const Dual> values, const std::vector<std::vector<SimulationResponse>>& responses) const {
    std::vector<MarginInputs> inputs(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        inputs[i] = inputs_at(i, i > 0 && i - 1 < responses.size() ? &responses[i - 1] : nullptr,
                              i < responses.size() ? &responses[i] : nullptr);
    return adjust_path(values, inputs);
}

Result<std::vector<Dual>> VariationMarginSimulation::adjust_path(std::span<const Dual> values,
                                                                 std::span<const MarginInputs> inputs) const {
    if (!csa.variation_margin) return std::vector<Dual>(values.begin(), values.end());
    RV_CHECK(csa.validate_amounts());
    VariationMarginAccount account{Dual(), csa.counterparty_threshold, csa.own_threshold,
                                   csa.minimum_transfer_amount};
    std::vector<Dual> out;
    out.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const MarginInputs in = i < inputs.size() ? inputs[i] : MarginInputs{};
        Dual accrual = Dual::constant(nested_one);
        if (i > 0) {
            if (in.discount == nullptr) return Unexpected(RVError::evaluation("Missing CSA remuneration discount"));
            const Dual& d = *in.discount;
            if (!std::isfinite(d.value()) || !(d.value() > 0.0))
                return invalid_value_failure("CSA remuneration discount must be finite and positive");
            accrual = Dual(1.0 / d);
        }
        if (!fx_request) {
            out.push_back(account.exposure_after_call(values[i], accrual));
            continue;
        }
        if (in.fx == nullptr) return Unexpected(RVError::evaluation("Missing CSA collateral FX rate"));
        const Dual& x = *in.fx;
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
    // Per netting set in name order, its claims in their order; a claim is
    // valued at every grid date before its payment date.
    std::vector<const std::vector<const ContingentClaim*>*> claims;
    bool sensitivities = true;
};

double adjoint_value(const Dual& leaf) {
    const auto adjoint = leaf.adjoint();
    return adjoint ? adjoint->val.val : 0.0;
}

// The claims of every netting set still to be paid at grid date e, valued
// from that date's responses; a netting set's values summed as one node.
// `values[c]` is untouched for a netting set without such a claim.
struct DateValuation {
    std::vector<std::vector<Dual>> terms;
    // Per netting set and claim, its payment date and accrual fractions.
    std::vector<std::vector<Date>> payment_dates;
    std::vector<std::vector<ClaimFractions>> fractions;
    DayCounter forward_basis = DayCounter::Actual365;

    DateValuation(const SimulationPlan& plan, DayCounter basis) : terms(plan.claims.size()), forward_basis(basis) {
        for (const auto* claims : plan.claims) {
            auto& dates = payment_dates.emplace_back();
            auto& list = fractions.emplace_back();
            dates.reserve(claims->size());
            list.reserve(claims->size());
            for (const ContingentClaim* claim : *claims) {
                dates.push_back(claim->payment_date);
                list.push_back(claim_fractions(*claim, basis));
            }
        }
    }

    Result<void> value(const SimulationPlan& plan, std::size_t e, std::span<const SimulationResponse> responses,
                       std::span<Dual> values) {
        const Date& date = plan.grid[e];
        for (std::size_t c = 0; c < plan.claims.size(); ++c) {
            std::vector<Dual>& list = terms[c];
            list.clear();
            const std::vector<const ContingentClaim*>& claims = *plan.claims[c];
            // A claim paid on the grid date is no longer part of the value there.
            for (std::size_t j = 0; j < claims.size(); ++j) {
                if (!still_to_pay(payment_dates[c][j], date)) continue;
                const ContingentClaim& claim = *claims[j];
                std::optional<Dual> term;
                if (claim.response_index && *claim.response_index < responses.size())
                    term = leg_value(claim, responses[*claim.response_index], fractions[c][j]);
                if (!term) term = RV_TRY(evaluate_dualfwd(claim, date, responses, forward_basis, fractions[c][j]));
                list.push_back(std::move(*term));
            }
            if (!list.empty()) values[c] = Dual::sum(list);
        }
        return {};
    }

    // The same values as plain numbers, for a path with the tape idle:
    // `valued[c]` tells whether a claim made netting set c's value;
    // `term(claim, j)` values claim j of the set.
    template <class Term>
    Result<void> plain_values(const SimulationPlan& plan, std::size_t e, std::span<double> values,
                              std::span<char> valued, Term&& term) const {
        const Date& date = plan.grid[e];
        for (std::size_t c = 0; c < plan.claims.size(); ++c) {
            const std::vector<const ContingentClaim*>& claims = *plan.claims[c];
            // Summed from zero in claim order, as `Dual::sum` sums the terms.
            double total = 0.0;
            bool any = false;
            for (std::size_t j = 0; j < claims.size(); ++j) {
                if (!still_to_pay(payment_dates[c][j], date)) continue;
                total += RV_TRY(term(*claims[j], fractions[c][j]));
                any = true;
            }
            values[c] = total;
            valued[c] = any;
        }
        return {};
    }
    // From the date's responses.
    Result<void> plain_values(const SimulationPlan& plan, std::size_t e, std::span<const SimulationResponse> responses,
                              std::span<double> values, std::span<char> valued) const {
        return plain_values(plan, e, values, valued,
                            [&](const ContingentClaim& claim, const ClaimFractions& f) -> Result<double> {
                                if (claim.response_index && *claim.response_index < responses.size()) {
                                    const SimulationResponse& r = responses[*claim.response_index];
                                    const double forward = r.forward_rate ? r.forward_rate->value() : 0.0;
                                    const double discount = r.discount_factor ? r.discount_factor->value() : 1.0;
                                    const double fx = r.fx_rate ? r.fx_rate->value() : 1.0;
                                    if (const auto v = plain_value(claim, forward, discount, fx, f)) return *v;
                                }
                                return RV_TRY(evaluate_dualfwd(claim, plan.grid[e], responses, forward_basis, f))
                                    .value();
                            });
    }
    // From the date's plain answers, where every claim is a leg valued from
    // a response within them (`legs_within`).
    Result<void> plain_values(const SimulationPlan& plan, std::size_t e, std::span<const LgmPlainAnswer> answers,
                              std::span<double> values, std::span<char> valued) const {
        return plain_values(plan, e, values, valued,
                            [&](const ContingentClaim& claim, const ClaimFractions& f) -> Result<double> {
                                const LgmPlainAnswer& a = answers[*claim.response_index];
                                return *plain_value(claim, a.forward, a.discount, a.fx, f);
                            });
    }
    // Whether every claim is a fixed amount or a floating coupon whose
    // response lies among `count`.
    bool legs_within(const SimulationPlan& plan, std::size_t count) const {
        for (const auto* claims : plan.claims)
            for (const ContingentClaim* claim : *claims) {
                const bool leg = std::holds_alternative<FixedAmount>(claim->evaluation_strategy) ||
                                 std::holds_alternative<FloatingCoupon>(claim->evaluation_strategy);
                if (!leg || !claim->response_index || *claim->response_index >= count) return false;
            }
        return true;
    }
};

// The aggregators of every netting set, on the chunk's tape below its mark.
std::vector<std::vector<AggregatorBundle>> create_bundles(const SimulationPlan& plan, const ChunkMarket& market) {
    std::vector<std::vector<AggregatorBundle>> bundles(plan.names.size());
    for (std::size_t c = 0; c < plan.names.size(); ++c)
        if (plan.factories[c])
            for (const auto& factory : *plan.factories[c])
                bundles[c].push_back(
                    factory->create_aggregator(plan.grid.front(), plan.grid, market.base_discount_factors));
    return bundles;
}

// The sum of all measures of a path, which its sweep starts from.
struct PathMeasures {
    Dual total;
    bool measured = false;
};

// One path's measures from its netting-set values (one list per netting set,
// one value per grid date) and what each margin account reads: the margin
// applied, each aggregator's value added to its running sum.
template <class Inputs>
Result<PathMeasures> measure_path(const SimulationPlan& plan, const std::vector<std::vector<AggregatorBundle>>& bundles,
                                  const std::vector<std::vector<Dual>>& values, Inputs&& margin_inputs,
                                  std::vector<std::vector<double>>* sums) {
    PathMeasures out;
    for (std::size_t c = 0; c < plan.names.size(); ++c) {
        if (bundles[c].empty()) continue;
        std::vector<Dual> collateralised;
        if (plan.margins[c]) collateralised = RV_TRY(plan.margins[c]->adjust_path(values[c], margin_inputs(c)));
        const std::span<const Dual> after =
            plan.margins[c] ? std::span<const Dual>(collateralised) : std::span<const Dual>(values[c]);
        for (std::size_t j = 0; j < bundles[c].size(); ++j) {
            const Dual measure = bundles[c][j].aggregator->aggregate_path(after, plan.grid);
            if (sums) (*sums)[c][j] += measure.value();
            out.total = out.total + measure;
            out.measured = true;
        }
    }
    return out;
}

ChunkResult empty_result(const SimulationPlan& plan, const PathChunk& chunk,
                         const std::vector<std::vector<AggregatorBundle>>& bundles) {
    ChunkResult out;
    out.rows.resize(plan.names.size());
    out.sums.resize(plan.names.size());
    for (std::size_t c = 0; c < plan.names.size(); ++c) {
        out.rows[c].reserve(chunk.end - chunk.start);
        out.sums[c].assign(bundles[c].size(), 0.0);
    }
    return out;
}

void append_rows(ChunkResult& out, const std::vector<std::vector<Dual>>& values) {
    for (std::size_t c = 0; c < values.size(); ++c) {
        std::vector<double>& row = out.rows[c].emplace_back(values[c].size());
        for (std::size_t e = 0; e < values[c].size(); ++e) row[e] = values[c][e].value();
    }
}

void read_sensitivities(const SimulationPlan& plan, const ChunkMarket& market,
                        const std::vector<std::vector<AggregatorBundle>>& bundles, ChunkResult& out) {
    for (const auto& [label, leaf] : market.inputs)
        if (leaf.has_node()) out.sensitivities.emplace_back(label, adjoint_value(leaf));
    for (std::size_t c = 0; c < plan.names.size(); ++c)
        for (const auto& bundle : bundles[c])
            for (const auto& [label, leaf] : bundle.inputs)
                if (leaf.has_node())
                    out.sensitivities.emplace_back(fmt::format("{}.{}", plan.names[c], label), adjoint_value(leaf));
}

// Every path generated and recorded whole: the answers of all its dates
// are kept until its sweep.
Result<ChunkResult> whole_path_chunk(const SimulationPlan& plan, const PathChunk& chunk, ChunkMarket& market) {
    const std::size_t sets = plan.names.size();
    const std::size_t dates = plan.grid.size();
    const auto bundles = create_bundles(plan, market);
    // Everything above is the chunk's; every path below rewinds to here.
    set_mark_fwd();

    ChunkResult out = empty_result(plan, chunk, bundles);
    std::vector<std::vector<Dual>> values(sets, std::vector<Dual>(dates));
    DateValuation valuation(plan, market.forward_basis);
    // Reused from path to path: a path's answers are megabytes.
    PathAnswers responses;
    std::vector<Dual> column(sets);
    // The claims of a date are valued as soon as the model has simulated it.
    const std::function<Result<void>(std::size_t)> value_date = [&](std::size_t e) -> Result<void> {
        // A date of a large netting set takes long: a stop is seen date by date.
        RV_CHECK(check_interruption());
        if (e >= dates) return {};
        for (std::size_t c = 0; c < sets; ++c) column[c] = values[c][e];
        RV_CHECK(valuation.value(plan, e, responses.by_date[e], column));
        for (std::size_t c = 0; c < sets; ++c) values[c][e] = std::move(column[c]);
        return {};
    };
    for (std::size_t p = chunk.start; p < chunk.end; ++p) {
        rewind_to_mark_fwd();
        for (auto& row : values) std::fill(row.begin(), row.end(), Dual());
        RV_CHECK(market.model.generate_path_into(p, responses, value_date));
        append_rows(out, values);
        const PathMeasures measures =
            RV_TRY(measure_path(plan, bundles, values, [&](std::size_t) -> const auto& { return responses.by_date; },
                                &out.sums));
        if (measures.measured && plan.sensitivities) RV_CHECK(measures.total.backward_to_mark());
    }
    if (!plan.sensitivities) return out;
    propagate_mark_to_start_fwd();
    read_sensitivities(plan, market, bundles, out);
    return out;
}

// The prepared answer parts of a chunk's model as plain numbers, date after
// date and live place after live place, and the adjoint the chunk's paths
// hand down to each: they stand for the nodes a whole-path chunk keeps below
// its mark, which are recorded only once, after the last path.
struct PreparedParts {
    std::vector<std::size_t> starts;
    std::vector<std::size_t> places;
    std::vector<LgmPathConstantOf<double>> parts;
    // Per part: the adjoints of a, b, c and d.
    std::vector<std::array<double, 4>> adjoints;

    static PreparedParts of(const LgmMarketModel& model, std::size_t dates, bool sensitivities) {
        PreparedParts out;
        const RecordingSuspension idle;
        out.starts.reserve(dates + 1);
        for (std::size_t k = 0; k < dates; ++k) {
            out.starts.push_back(out.parts.size());
            model.for_each_live_place(k, [&](std::size_t place, std::size_t) {
                const LgmPathConstant c = model.record_path_constant(k, place);
                out.places.push_back(place);
                out.parts.push_back({c.discount, c.a.value(), c.b.value(), c.forward, c.c.value(), c.d.value()});
            });
        }
        out.starts.push_back(out.parts.size());
        if (sensitivities) out.adjoints.assign(out.parts.size(), {0.0, 0.0, 0.0, 0.0});
        return out;
    }

    // Date k's parts as plain numbers.
    std::span<const LgmPathConstantOf<double>> numbers(std::size_t k) const {
        return {parts.data() + starts[k], parts.data() + starts[k + 1]};
    }
    // Date k's live places, one per part.
    std::span<const std::size_t> places_of(std::size_t k) const {
        return {places.data() + starts[k], places.data() + starts[k + 1]};
    }
    // Date k's parts as numbers on four new leaves, one for each of a, b, c
    // and d: what the sweep hands to a part is read from its answer's node.
    std::span<const LgmPathConstant> leaves(std::size_t k, std::vector<LgmPathConstant>& into,
                                            std::array<Dual, 4>& sinks) const {
        for (Dual& sink : sinks) sink = Dual(0.0);
        const auto date = numbers(k);
        // Sized once: parts a date does not prepare are never read.
        if (into.size() < date.size()) into.resize(date.size());
        for (std::size_t i = 0; i < date.size(); ++i) {
            const LgmPathConstantOf<double>& part = date[i];
            LgmPathConstant& c = into[i];
            c.discount = part.discount;
            c.forward = part.forward;
            if (part.discount) {
                c.a = sinks[0].sharing_node(part.a);
                c.b = sinks[1].sharing_node(part.b);
            }
            if (part.forward) {
                c.c = sinks[2].sharing_node(part.c);
                c.d = sinks[3].sharing_node(part.d);
            }
        }
        return std::span<const LgmPathConstant>(into).first(date.size());
    }

    // Adds what one path's sweep handed date k's parts through its answers
    // (by place): each part has one parent on a path, so this adds exactly
    // what a part of its own would have received.
    void collect(std::size_t k, std::span<const SimulationResponse> responses, const std::array<Dual, 4>& sinks) {
        for (std::size_t i = starts[k]; i < starts[k + 1]; ++i) {
            const LgmPathConstantOf<double>& part = parts[i];
            const SimulationResponse& r = responses[places[i]];
            std::array<double, 4>& a = adjoints[i];
            if (part.discount) {
                const auto [da, db] = r.discount_factor->partial_adjoints(sinks[0], sinks[1]);
                a[0] += da;
                a[1] += db;
            }
            if (part.forward) {
                const auto [dc, dd] = r.forward_rate->partial_adjoints(sinks[2], sinks[3]);
                a[2] += dc;
                a[3] += dd;
            }
        }
    }

    // The sweep below the mark a whole-path chunk makes once, in its order:
    // the measures' set-up above where the parts would lie, then each part
    // recorded again (last first) from its collected adjoints, then the model.
    Result<void> sweep_below_mark(const LgmMarketModel& model, std::size_t setup_end, std::size_t mark) const {
        propagate_range_fwd(setup_end, mark);
        std::vector<AdjointSeed> seeds;
        for (std::size_t k = starts.size() - 1; k-- > 0;)
            for (std::size_t i = starts[k + 1]; i-- > starts[k];) {
                rewind_to_mark_fwd();
                const LgmPathConstant c = model.record_path_constant(k, places[i]);
                seeds.clear();
                if (c.discount) {
                    seeds.push_back({&c.a, adjoints[i][0]});
                    seeds.push_back({&c.b, adjoints[i][1]});
                }
                if (c.forward) {
                    seeds.push_back({&c.c, adjoints[i][2]});
                    seeds.push_back({&c.d, adjoints[i][3]});
                }
                RV_CHECK(Dual::backward_to_mark_from(seeds));
            }
        rewind_to_mark_fwd();
        propagate_range_fwd(0, setup_end);
        return {};
    }
};

// Every path walked date by date: its values first with the tape idle, then,
// for its sensitivities, its measures recorded on stand-ins for what they
// read of the dates and swept, and its dates recorded again one at a time,
// last first, each swept from what the measures and the later dates handed
// down to it. Only a few numbers per date are kept between the passes, and
// every node is met in the order a whole-path sweep meets it: the same
// numbers, bit for bit.
Result<ChunkResult> date_by_date_chunk(const SimulationPlan& plan, const PathChunk& chunk, ChunkMarket& market) {
    const LgmMarketModel& model = *market.stepped;
    const std::size_t sets = plan.names.size();
    const std::size_t dates = plan.grid.size();
    const auto bundles = create_bundles(plan, market);
    PreparedParts prepared = PreparedParts::of(model, dates, plan.sensitivities);
    set_mark_fwd();
    const std::size_t mark = tape_length_fwd();

    ChunkResult out = empty_result(plan, chunk, bundles);
    const std::size_t factors = model.n_factors;
    const LgmPathState initial = model.initial_state();
    const std::size_t n_x = initial.x.size(), n_fx = initial.fx.size(), n_eq = initial.equity.size();
    const std::size_t n_state = n_x + n_fx + n_eq;
    // Before the first date whose step moves it, the state is the initial
    // one: numbers below the mark, which every pass uses as they are.
    std::size_t first_step = dates;
    for (std::size_t k = 0; k < dates; ++k)
        if (model.steps_on(k)) {
            first_step = k;
            break;
        }

    // Kept per date: the step's normals, the state after the step, the
    // netting-set values and whether a claim made them, the accounts' readings.
    std::vector<double> normals(dates * factors);
    std::vector<double> states(dates * n_state);
    std::vector<std::vector<Dual>> values(sets, std::vector<Dual>(dates));
    std::vector<std::vector<char>> valued(sets, std::vector<char>(dates));
    struct Reading {
        std::optional<double> discount;
        std::optional<double> fx;
    };
    std::vector<std::vector<Reading>> readings(sets);
    // The FX state behind each margin account's FX rate.
    std::vector<std::optional<std::size_t>> margin_fx(sets);
    bool reads_fx_states = false;
    for (std::size_t c = 0; c < sets; ++c)
        if (plan.margins[c]) {
            readings[c].resize(dates);
            if (plan.margins[c]->fx_request) margin_fx[c] = model.fx_state_of(*plan.margins[c]->fx_request);
            reads_fx_states = reads_fx_states || margin_fx[c].has_value();
        }

    std::vector<SimulationResponse> responses(model.requests.size());
    std::vector<LgmPathConstant> parts;
    std::array<Dual, 4> sinks;
    DateValuation valuation(plan, market.forward_basis);
    std::vector<Dual> column(sets);
    std::vector<double> plain_column(sets);
    // With the tape idle, a path whose claims are all legs and whose answers
    // are all prepared is answered in plain numbers.
    bool plain_answers = valuation.legs_within(plan, responses.size());
    for (std::size_t k = 0; k < dates && plain_answers; ++k)
        plain_answers = model.answers_plainly(k, prepared.numbers(k));
    std::vector<LgmPlainAnswer> answers(plain_answers ? responses.size() : 0);
    // The exponentials of each part on the path, computed once for both passes.
    std::vector<double> exponentials(plain_answers && plan.sensitivities ? 2 * prepared.parts.size() : 0);
    auto exponentials_of = [&](std::size_t k) {
        if (exponentials.empty()) return std::span<double>();
        const std::size_t first = prepared.starts[k], end = prepared.starts[k + 1];
        return std::span<double>(exponentials).subspan(2 * first, 2 * (end - first));
    };
    std::vector<char> plain_valued(sets);
    std::vector<MarginInputs> inputs(dates);
    // The margin readings as numbers: per netting set (its discount factors,
    // read back after the sweep) and per FX state (shared, as on a path).
    std::vector<std::vector<Dual>> discounts(sets, std::vector<Dual>(dates));
    std::vector<std::vector<Dual>> fx_rates(n_fx, std::vector<Dual>(dates));
    std::vector<Dual> other_fx(dates);
    std::vector<std::vector<Dual>> value_leaves(sets, std::vector<Dual>(dates));
    std::vector<std::vector<double>> value_adjoints(sets, std::vector<double>(dates));
    std::vector<std::vector<double>> discount_adjoints(sets, std::vector<double>(dates));
    std::vector<std::vector<double>> fx_adjoints(n_fx, std::vector<double>(dates));
    std::vector<AdjointSeed> seeds;
    std::vector<double> carried(n_state);
    // A date's state before and after its step, reused from date to date.
    LgmPathState state = initial, before = initial;

    auto state_value = [&](std::size_t k, std::size_t i) -> double& { return states[k * n_state + i]; };
    auto each_component = [&](auto& s, auto&& f) {
        for (std::size_t i = 0; i < n_x; ++i) f(i, s.x[i]);
        for (std::size_t i = 0; i < n_fx; ++i) f(n_x + i, s.fx[i]);
        for (std::size_t i = 0; i < n_eq; ++i) f(n_x + n_fx + i, s.equity[i]);
    };
    // Numbers for a reading: new leaves while the tape records.
    auto number = [](double x) { return tape_recording() ? Dual(x) : Dual::constant(nested_constant(x)); };
    auto margin_inputs = [&](std::size_t c) {
        for (std::size_t k = 0; k < dates; ++k) {
            const Reading& r = readings[c][k];
            inputs[k] = {};
            if (r.discount) {
                discounts[c][k] = number(*r.discount);
                inputs[k].discount = &discounts[c][k];
            }
            if (r.fx) {
                if (margin_fx[c] && tape_recording()) {
                    inputs[k].fx = &fx_rates[*margin_fx[c]][k];
                } else {
                    other_fx[k] = Dual::constant(nested_constant(*r.fx));
                    inputs[k].fx = &other_fx[k];
                }
            }
        }
        return std::span<const MarginInputs>(inputs);
    };

    for (std::size_t p = chunk.start; p < chunk.end; ++p) {
        const LgmMarketModel::PathCoordinates at = LgmMarketModel::coordinates_of(p);
        if (const auto error = model.path_error()) return Unexpected(*error);

        // The path's values, with the tape idle.
        {
            const RecordingSuspension idle;
            state = initial;
            for (std::size_t k = 0; k < dates; ++k) {
                // A date of a large netting set takes long: a stop is seen date by date.
                RV_CHECK(check_interruption());
                const std::span<double> z(normals.data() + k * factors, factors);
                model.step_normals(k, at.sample, at.block, at.sign, z);
                RV_CHECK(model.step_state(k, z, state));
                each_component(state, [&](std::size_t i, const Dual& x) { state_value(k, i) = x.value(); });
                if (plain_answers) {
                    model.answer_date_plain(k, state, prepared.numbers(k), prepared.places_of(k), answers,
                                            exponentials_of(k));
                    RV_CHECK(valuation.plain_values(plan, k, std::span<const LgmPlainAnswer>(answers), plain_column,
                                                    plain_valued));
                } else {
                    RV_CHECK(model.answer_date(k, state, prepared.numbers(k), responses, {}, prepared.places_of(k)));
                    RV_CHECK(valuation.plain_values(plan, k, std::span<const SimulationResponse>(responses),
                                                    plain_column, plain_valued));
                }
                for (std::size_t c = 0; c < sets; ++c) {
                    valued[c][k] = plain_valued[c];
                    values[c][k] = plain_valued[c] ? Dual::constant(nested_constant(plain_column[c])) : Dual();
                    if (!plan.margins[c]) continue;
                    if (plain_answers) {
                        // What `inputs_at` reads of the responses.
                        const VariationMarginSimulation& margin = *plan.margins[c];
                        if (k + 1 < dates) {
                            const bool has = k < margin.discount_requests.size() &&
                                             margin.discount_requests[k] < answers.size() &&
                                             answers[margin.discount_requests[k]].has_discount;
                            readings[c][k + 1].discount =
                                has ? std::optional(answers[margin.discount_requests[k]].discount) : std::nullopt;
                        }
                        const bool has = margin.fx_request && *margin.fx_request < answers.size() &&
                                         answers[*margin.fx_request].has_fx;
                        readings[c][k].fx = has ? std::optional(answers[*margin.fx_request].fx) : std::nullopt;
                        continue;
                    }
                    if (k + 1 < dates) {
                        const Dual* df = plan.margins[c]->inputs_at(k + 1, &responses, nullptr).discount;
                        readings[c][k + 1].discount = df ? std::optional(df->value()) : std::nullopt;
                    }
                    const Dual* fx = plan.margins[c]->inputs_at(k, nullptr, &responses).fx;
                    readings[c][k].fx = fx ? std::optional(fx->value()) : std::nullopt;
                }
            }
            append_rows(out, values);
            const PathMeasures measures = RV_TRY(measure_path(plan, bundles, values, margin_inputs, &out.sums));
            if (!measures.measured || !plan.sensitivities) continue;
        }

        // The measures, on stand-ins for the values and readings.
        rewind_to_mark_fwd();
        for (std::size_t c = 0; c < sets; ++c)
            for (std::size_t k = 0; k < dates; ++k)
                value_leaves[c][k] = valued[c][k] ? Dual(values[c][k].value()) : Dual();
        if (reads_fx_states)
            for (std::size_t n = 0; n < n_fx; ++n)
                for (std::size_t k = 0; k < dates; ++k)
                    fx_rates[n][k] = k < first_step ? initial.fx[n] : Dual(state_value(k, n_x + n));
        const PathMeasures measures = RV_TRY(measure_path(plan, bundles, value_leaves, margin_inputs, nullptr));
        RV_CHECK(measures.total.backward_to_mark());
        for (std::size_t c = 0; c < sets; ++c)
            for (std::size_t k = 0; k < dates; ++k) {
                value_adjoints[c][k] = value_leaves[c][k].has_node() ? adjoint_value(value_leaves[c][k]) : 0.0;
                discount_adjoints[c][k] = plan.margins[c] && readings[c][k].discount && discounts[c][k].has_node()
                                              ? adjoint_value(discounts[c][k])
                                              : 0.0;
            }
        for (std::size_t n = 0; n < n_fx; ++n)
            for (std::size_t k = 0; k < dates; ++k)
                fx_adjoints[n][k] = reads_fx_states && k >= first_step ? adjoint_value(fx_rates[n][k]) : 0.0;

        // The dates again, last first.
        std::fill(carried.begin(), carried.end(), 0.0);
        for (std::size_t k = dates; k-- > 0;) {
            RV_CHECK(check_interruption());
            rewind_to_mark_fwd();
            state = initial;
            // The previous date's state moved: stand-ins for it collect what
            // this date hands down, after what the measures read of it.
            const bool stand_ins = k > first_step;
            if (stand_ins) each_component(state, [&](std::size_t i, Dual& x) { x = Dual(state_value(k - 1, i)); });
            before = state;
            const std::span<const double> z(normals.data() + k * factors, factors);
            RV_CHECK(model.step_state(k, z, state));
            const std::span<const LgmPathConstant> stand_in_parts = prepared.leaves(k, parts, sinks);
            RV_CHECK(model.answer_date(k, state, stand_in_parts, responses, exponentials_of(k), prepared.places_of(k)));
            std::fill(column.begin(), column.end(), Dual());
            RV_CHECK(valuation.value(plan, k, responses, column));

            seeds.clear();
            if (stand_ins)
                for (std::size_t n = 0; n < n_fx; ++n) seeds.push_back({&before.fx[n], fx_adjoints[n][k - 1]});
            for (std::size_t c = 0; c < sets; ++c) {
                if (column[c].has_node()) seeds.push_back({&column[c], value_adjoints[c][k]});
                if (!plan.margins[c] || k + 1 >= dates) continue;
                if (const Dual* df = plan.margins[c]->inputs_at(k + 1, &responses, nullptr).discount)
                    seeds.push_back({df, discount_adjoints[c][k + 1]});
            }
            // The state this date's step made: what the later dates handed
            // down to it, or on the last date what the measures read of it.
            if (k >= first_step) {
                if (k + 1 == dates)
                    for (std::size_t n = 0; n < n_fx; ++n) carried[n_x + n] = fx_adjoints[n][k];
                each_component(state, [&](std::size_t i, const Dual& x) { seeds.push_back({&x, carried[i]}); });
            }
            RV_CHECK(Dual::backward_to_mark_from(seeds));
            prepared.collect(k, responses, sinks);
            std::fill(carried.begin(), carried.end(), 0.0);
            if (stand_ins) each_component(before, [&](std::size_t i, const Dual& x) { carried[i] = adjoint_value(x); });
        }
    }
    if (!plan.sensitivities) return out;
    RV_CHECK(prepared.sweep_below_mark(model, market.setup_end, mark));
    read_sensitivities(plan, market, bundles, out);
    return out;
}

}  // namespace

namespace {

// What a walked path keeps per answer still to be given: its place, its
// prepared parts, their four adjoints and the two exponentials of the path.
constexpr std::uint64_t live_answer_bytes =
    sizeof(std::size_t) + sizeof(LgmPathConstantOf<double>) + sizeof(std::array<double, 4>) + 2 * sizeof(double);

}  // namespace

std::uint64_t XvaRunSize::cube_bytes() const {
    const std::uint64_t row = saturating_add(saturating_mul(grid_dates, 8), cube_row_bytes);
    return saturating_mul(saturating_mul(paths, netting_sets), row);
}

std::uint64_t XvaRunSize::path_storage_bytes() const {
    const std::uint64_t per_date = saturating_add(saturating_mul(netting_sets, 2048), 64);
    const std::uint64_t common = saturating_add(saturating_mul(grid_dates, per_date), saturating_mul(requests, 512));
    if (!whole_paths) return saturating_add(common, saturating_mul(live_answers, live_answer_bytes));
    return saturating_add(common, saturating_add(saturating_mul(live_answers, 3584),
                                                 saturating_mul(saturating_mul(grid_dates, requests), 336)));
}

Result<void> XvaRunSize::check() const {
    if (cube_bytes() > cube_bound)
        return invalid_value_failure(
            fmt::format("XVA exposure cube of {} paths x {} netting sets x ({} grid dates x 8 + {}) bytes exceeds the "
                        "bound of {} bytes",
                        paths, netting_sets, grid_dates, cube_row_bytes, cube_bound));
    if (path_storage_bytes() > path_storage_bound)
        return invalid_value_failure(fmt::format(
            "XVA path storage of {} bytes for {} grid dates, {} netting sets, {} requests and {} answers still to be "
            "given exceeds the bound of {} bytes per worker",
            path_storage_bytes(), grid_dates, netting_sets, requests, live_answers, path_storage_bound));
    return SimulatedAnswers{paths, grid_dates, requests}.check("XVA run", answers_bound);
}

std::size_t XvaRunSize::workers_at_once() const {
    const std::uint64_t each = std::max<std::uint64_t>(1, path_storage_bytes());
    return static_cast<std::size_t>(std::max<std::uint64_t>(1, path_storage_bound / each));
}

Result<ExposureResult> evaluate_with_margin(std::span<const Date> grid,
                                            const std::map<std::string, std::vector<const ContingentClaim*>>& claims,
                                            const FactoryLists& factories,
                                            const std::map<std::string, VariationMarginSimulation>& margins,
                                            const XvaModelSetup& setup, std::size_t n_paths,
                                            const XvaRunOptions& options, std::size_t workers_at_once) {
    SimulationPlan plan;
    plan.grid = grid;
    plan.sensitivities = options.sensitivities;
    for (const auto& [name, list] : claims) {
        plan.names.push_back(name);
        const auto f = factories.find(name);
        plan.factories.push_back(f == factories.end() ? nullptr : &f->second);
        const auto m = margins.find(name);
        plan.margins.push_back(m == margins.end() ? nullptr : &m->second);
        plan.claims.push_back(&list);
    }
    const auto chunks = path_chunks(n_paths, xva_worker_count(options.workers));
    auto results = RV_TRY(run_on_workers<ChunkResult>(chunks.size(), [&](std::size_t k) -> Result<ChunkResult> {
        // A fresh thread: its tape starts empty and idle.
        rewind_to_init_fwd();
        if (plan.sensitivities) start_recording_fwd();
        return setup.with_model(grid, [&](ChunkMarket& market) {
            return market.stepped ? date_by_date_chunk(plan, chunks[k], market)
                                  : whole_path_chunk(plan, chunks[k], market);
        });
    }, workers_at_once == 0 ? chunks.size() : workers_at_once));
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
    // Reserved whole: grown by doubling, the rows' places would take up to three times theirs.
    for (std::size_t c = 0; c < sets; ++c) {
        std::size_t total = 0;
        for (const auto& chunk : chunks)
            if (c < chunk.rows.size()) total += chunk.rows[c].size();
        rows[c].reserve(total);
    }
    std::map<std::string, double> sensitivities;
    for (auto& chunk : chunks) {
        for (std::size_t c = 0; c < sets && c < chunk.sums.size(); ++c)
            for (std::size_t j = 0; j < totals[c].size() && j < chunk.sums[c].size(); ++j)
                totals[c][j] += chunk.sums[c][j];
        for (const auto& [label, value] : chunk.sensitivities) sensitivities[label] += value;
        for (std::size_t c = 0; c < sets && c < chunk.rows.size(); ++c) {
            for (auto& row : chunk.rows[c]) rows[c].push_back(std::move(row));
            // Each row's place is held once more only while its chunk is merged.
            std::vector<std::vector<double>>().swap(chunk.rows[c]);
        }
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
