/*
 * Simulates the joint paths of the rate, FX and equity factors of a cross-asset model and turns
 * the state at each evaluation date into answers to market data requests. A rebuild fixes the
 * factor order and resolves names to pointers and positions; a change of the model's data must be
 * followed by one before paths are drawn. Optional preparation then records step laws and answer
 * coefficients, which path generation otherwise computes as it goes. Each path steps one state
 * from date to date, answers the live requests there and fills spots last. The resolve methods
 * instead read states stored by date.
 */
#include "models/lgm_market_model.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "math/cholesky.hpp"
#include "models/sobol.hpp"
#include "utils/integer.hpp"

namespace ravelind {

namespace {

Dual constant(double x) { return Dual::constant(nested_constant(x)); }

// Six-point Gauss-Legendre on [-1, 1].
constexpr std::array<double, 6> gauss_nodes{-0.9324695142031520, -0.6612093864662645, -0.2386191860831969,
                                            0.2386191860831969,  0.6612093864662645,  0.9324695142031520};
// The weights add up to 2, the length of [-1, 1], so an integral over a piece of some width scales
// them by half that width.
constexpr std::array<double, 6> gauss_weights{0.1713244923791703, 0.3607615730481386, 0.4679139345726910,
                                              0.4679139345726910, 0.3607615730481386, 0.1713244923791703};

// Computes a * b + c, staying at the largest value instead of wrapping. A wrapped dimension number
// would land on a low dimension and silently repeat its draws.
std::uint64_t saturating_mul_add(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    return saturating_add(saturating_mul(a, b), c);
}

// Whether L L^T reproduces the matrix: the shared factorisation clamps
// negative pivots silently.
bool reproduces(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& l) {
    // L L^T is symmetric and positive semi-definite whatever L holds, so an indefinite or
    // asymmetric matrix can't pass. With 1.2 off the diagonal of a 2x2 matrix and l[1][0] = 1.2,
    // the entry (1, 1) comes to at least 1.44 against a target of 1.
    const std::size_t n = a.size();
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            double sum = 0.0;
            // L is lower triangular, so the terms beyond the smaller index are zero and can be
            // left out.
            for (std::size_t k = 0; k <= std::min(i, j); ++k) sum += l[i][k] * l[j][k];
            // Written as a negated <= so that a NaN in either matrix fails the test; a plain >
            // would let it through.
            if (!(std::abs(sum - a[i][j]) <= 1e-10)) return false;
        }
    return true;
}

}  // namespace

// Only stores the basics. The layout is still empty afterwards, and path_error stops on an empty
// list of rate factors, so rebuild_path_layout or set_evaluation_dates has to run before the first
// path.
LgmMarketModel::LgmMarketModel(Currency domestic_currency, MarketIndex domestic_index, Date reference_date,
                               DayCounter day_counter)
    : domestic_index(std::move(domestic_index)),
      reference_date(reference_date),
      day_counter(day_counter),
      domestic_currency(domestic_currency) {}

// The times made here go straight into the curves' discount_factor_from_time and the rate models'
// functions, so those have to count time from the same reference date with the same day counter.
double LgmMarketModel::time_of(const Date& date) const { return year_fraction(day_counter, reference_date, date); }

// Derives everything that depends on the model's components, dates or correlation. Factors are
// numbered with the rates first (the domestic one at 0), then FX, then equities: with 2 rates, 1
// FX and 1 equity the FX factor is number 2 and the equity number 3. Problems are kept in
// layout_error_ and not returned, and path_error hands them to whoever asks for a path.
void LgmMarketModel::rebuild_path_layout() {
    layout_error_.reset();
    // Keeps the first problem only, since later ones are often its consequences. The rebuild
    // carries on after it so that all the lists still get their matching lengths.
    auto fail = [&](RVError error) {
        if (!layout_error_) layout_error_ = std::move(error);
    };
    // Time 0 comes first, so times is one longer than evaluation_dates and step k runs from
    // times[k] to times[k + 1], ending at date k.
    times.assign(1, 0.0);
    for (const Date& d : evaluation_dates) times.push_back(time_of(d));

    rate_indices.assign(1, domestic_index);
    fx_currencies.clear();
    for (const auto& [currency, model] : fx_models) fx_currencies.push_back(currency);
    // Sorting by code makes the factor numbers, and with them the rows of a supplied correlation
    // matrix and the draw each factor receives, independent of the container's iteration order.
    std::stable_sort(fx_currencies.begin(), fx_currencies.end(),
                     [](Currency a, Currency b) { return as_str(a) < as_str(b); });
    // Which currency each rate factor models: one factor stepped for two
    // currencies would take two drifts and one increment.
    std::vector<std::string> modelled(1, std::string(as_str(domestic_currency)));
    for (Currency c : fx_currencies) {
        const auto entry = currency_rate_indices.find(c);
        // Skipped here because there is no index to add; the loop that fills fx_steps_ reports the
        // missing entry.
        if (entry == currency_rate_indices.end()) continue;
        const auto at = std::find(rate_indices.begin(), rate_indices.end(), entry->second);
        if (at == rate_indices.end()) {
            rate_indices.push_back(entry->second);
            // Grows together with rate_indices, so one position serves both lists and the error
            // below can name the currency that took the index first.
            modelled.emplace_back(as_str(c));
        } else {
            fail(RVError::invalid_value(fmt::format("Rate index {} would be stepped twice: it models {} and {}",
                                                    entry->second, modelled[at - rate_indices.begin()], c)));
        }
    }
    equity_names.clear();
    for (const auto& [name, model] : equity_models) equity_names.push_back(name);
    std::stable_sort(equity_names.begin(), equity_names.end());

    const std::size_t r = rate_indices.size(), f = fx_currencies.size();
    n_factors = r + f + equity_names.size();

    rate_factor_models_.clear();
    for (const MarketIndex& index : rate_indices) {
        const auto model = rate_models.find(index);
        if (model == rate_models.end()) {
            fail(RVError::not_found(fmt::format("Rate model for {}", index)));
            // A null keeps this list aligned with rate_indices. It is never followed on a path, as
            // the error recorded just before stops path generation.
            rate_factor_models_.push_back(nullptr);
        } else {
            // Points into rate_models, as fx_steps_ and equity_steps_ point into their maps.
            // Replacing a component therefore needs a rebuild, or the paths go on with the old
            // address.
            rate_factor_models_.push_back(&model->second);
        }
    }

    factor_correlation.clear();
    if (correlation) {
        factor_correlation = *correlation;
        const bool square = factor_correlation.size() == n_factors &&
                            std::all_of(factor_correlation.begin(), factor_correlation.end(),
                                        [&](const auto& row) { return row.size() == n_factors; });
        if (!square) {
            fail(RVError::invalid_value(
                fmt::format("Factor correlation must be a square matrix of size {}", n_factors)));
            // Emptied so that the default below takes over: the factorisation that follows still
            // needs a matrix of the right size, even though the recorded error keeps it from being
            // used on a path.
            factor_correlation.clear();
        }
    }
    if (factor_correlation.empty()) {
        // The FX drift carries each component's rho; the draws must carry it too.
        factor_correlation.assign(n_factors, std::vector<double>(n_factors, 0.0));
        // Without a supplied matrix the factors are independent except for the domestic rate with
        // each FX factor. With 2 rates and 1 FX that rho goes to entries (0, 2) and (2, 0), both
        // of them because the matrix must stay symmetric.
        for (std::size_t i = 0; i < n_factors; ++i) factor_correlation[i][i] = 1.0;
        for (std::size_t n = 0; n < f; ++n) {
            const double rho = fx_models.at(fx_currencies[n]).rho;
            factor_correlation[0][r + n] = rho;
            factor_correlation[r + n][0] = rho;
        }
    }
    cholesky_factor = cholesky(factor_correlation);
    // Checked only when nothing failed before, so that a substitute matrix doesn't add a
    // misleading message.
    if (!layout_error_ && !reproduces(factor_correlation, cholesky_factor))
        fail(RVError::invalid_value("Factor correlation is not positive semi-definite"));

    fx_steps_.clear();
    for (std::size_t n = 0; n < f; ++n) {
        const Currency c = fx_currencies[n];
        // Starts with no rate model and position 0. Both are replaced when the currency has a rate
        // index; otherwise the recorded error keeps the null from being used.
        FxStep step{&fx_models.at(c), nullptr, 0};
        const auto entry = currency_rate_indices.find(c);
        if (entry == currency_rate_indices.end()) {
            fail(RVError::not_found(fmt::format("Rate index for currency {}", c)));
        } else {
            step.position = static_cast<std::size_t>(
                std::find(rate_indices.begin(), rate_indices.end(), entry->second) - rate_indices.begin());
            step.rate_model = rate_factor_models_[step.position];
        }
        fx_steps_.push_back(step);
    }
    equity_steps_.clear();
    for (const std::string& name : equity_names) equity_steps_.push_back(&equity_models.at(name));
    // The recorded laws depend on dates, models and correlation, all of which may just have
    // changed. Until prepare_step_laws runs again, step_state computes each law on the path.
    step_laws_.clear();

    rebuild_request_layout();
}

// An index with a driver has no factor of its own: it keeps its own model and curve but reads the
// state of the index that drives it. Several indices can thus share one simulated factor.
std::size_t LgmMarketModel::state_position(const MarketIndex& index) const {
    const auto driver = rate_drivers.find(index);
    const MarketIndex& key = driver == rate_drivers.end() ? index : driver->second;
    const auto at = std::find(rate_indices.begin(), rate_indices.end(), key);
    return at == rate_indices.end() ? 0 : static_cast<std::size_t>(at - rate_indices.begin());
}

void LgmMarketModel::rebuild_request_layout() {
    // The counter is shared by all models in the process, so a buffer filled under one model is
    // never taken for one filled under another. It hands out 1 first, which leaves 0 free to mean
    // "no usable layout" in generate_path_at.
    static std::atomic<std::uint64_t> layouts{0};
    layout_serial_ = ++layouts;
    // The coefficients are stored by date and live place, so any change of the requests makes them
    // meaningless; empty starts tell generate_path_at to do without them.
    path_constants_.clear();
    path_constant_starts_.clear();
    compact_layout_.clear();
    if (compact_dated_requests) {
        compact_layout_.assign(evaluation_dates.size(), {});
        for (std::size_t k = 0; k < evaluation_dates.size(); ++k)
            for (std::size_t i = 0; i < requests.size(); ++i)
                if (!request_dates[i] || *request_dates[i] == evaluation_dates[k]) compact_layout_[k].push_back(i);
    }

    // Resolves each request once, so that answering it on a path takes no map lookup or date
    // arithmetic. A part whose index has no model keeps a null pointer, and answer_date then
    // leaves that answer empty.
    request_plans_.assign(requests.size(), {});
    has_spot_requests_ = false;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const SimulationRequest& request = requests[i];
        RequestPlan& plan = request_plans_[i];
        if (request.forward)
            if (const auto model = rate_models.find(request.forward->market_index); model != rate_models.end()) {
                plan.forward_model = &model->second;
                plan.forward_state = state_position(request.forward->market_index);
                const Date& fixing = request.forward->fixing_date;
                // With no start or end given both times fall on the fixing date. The zero span is
                // what later selects the instantaneous forward instead of a simple rate.
                plan.forward_start = time_of(request.forward->start.value_or(fixing));
                plan.forward_end = time_of(request.forward->end.value_or(fixing));
            }
        if (request.discount)
            if (const auto model = rate_models.find(request.discount->market_index); model != rate_models.end()) {
                plan.discount_model = &model->second;
                plan.discount_state = state_position(request.discount->market_index);
                plan.discount_time = time_of(request.discount->date);
            }
        if (request.fx) {
            const Currency c = request.fx->currency;
            const auto at = std::find(fx_currencies.begin(), fx_currencies.end(), c);
            if (c == domestic_currency) {
                plan.fx = RequestPlan::Fx::Domestic;
            } else if (at != fx_currencies.end()) {
                plan.fx = RequestPlan::Fx::Factor;
                plan.fx_factor = static_cast<std::size_t>(at - fx_currencies.begin());
            } else {
                // Only noted here, because the requests may be set before the FX models. Answering
                // such a request on a path is an error.
                plan.fx = RequestPlan::Fx::Missing;
            }
        }
        has_spot_requests_ = has_spot_requests_ || request.spot.has_value();
    }
}

std::vector<std::size_t> LgmMarketModel::requests_on(std::size_t k) const {
    if (compact_dated_requests) return compact_layout_[k];
    std::vector<std::size_t> all(requests.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    return all;
}

// Writes an answer as constants times the exponential of a multiple of the state, so a path needs
// one exp where P_discount would be called once or twice. The forward and the discount part are
// recorded and flagged separately, since either can fail or be absent without the other.
LgmPathConstant LgmMarketModel::record_path_constant(std::size_t k, std::size_t place) const {
    const double t1 = times[k + 1];
    const std::size_t position = compact_dated_requests ? compact_layout_[k][place] : place;
    const RequestPlan& plan = request_plans_[position];
    // A span below 1e-14 is left out because the simple rate would divide by it; answer_date takes
    // the instantaneous forward for it.
    LgmPathConstant constant;
    // An answer whose parts fail here is computed on the path, with its own errors.
    if (const LgmRateModel<Dual>* m = plan.forward_model;
        m != nullptr && std::abs(plan.forward_end - plan.forward_start) >= 1e-14) {
        const auto ps = m->discount_curve->discount_factor_from_time(plan.forward_start);
        const auto pe = m->discount_curve->discount_factor_from_time(plan.forward_end);
        if (ps && pe) {
            // The rate is (P(t, s) / P(t, e) - 1) / span. In the ratio of the two bonds everything
            // at t cancels except zeta(t), which leaves P(0, s) / P(0, e) times exp((He - Hs) x +
            // (He^2 - Hs^2) zeta / 2).
            const Dual hs = m->H(plan.forward_start), he = m->H(plan.forward_end), z = m->zeta(t1);
            constant.c = Dual(*ps / *pe * exp(0.5 * (he * he - hs * hs) * z));
            constant.d = Dual(he - hs);
            constant.forward = true;
        }
    }
    if (const LgmRateModel<Dual>* m = plan.discount_model; m != nullptr && plan.discount_time > t1) {
        const auto pt = m->discount_curve->discount_factor_from_time(t1);
        const auto pT = m->discount_curve->discount_factor_from_time(plan.discount_time);
        if (pt && pT) {
            // The bond P(t, T) as a * exp(b x). With H(t) = 1, H(T) = 3 and zeta(t) = 0.01 the
            // curve ratio is multiplied by exp(0.5 * (1 - 9) * 0.01) = exp(-0.04), and b is -2.
            const Dual ht = m->H(t1), hT = m->H(plan.discount_time), z = m->zeta(t1);
            constant.a = Dual(*pT / *pt * exp(0.5 * (ht * ht - hT * hT) * z));
            constant.b = Dual(ht - hT);
            constant.discount = true;
        }
    }
    return constant;
}

// Optional, to be called after the layout and the requests are final, since rebuilding either
// clears the result. It records nothing when the dates and times disagree or the layout has an
// error.
void LgmMarketModel::prepare_path_constants() {
    path_constants_.clear();
    path_constant_starts_.clear();
    if (times.size() != evaluation_dates.size() + 1 || layout_error_) return;
    path_constant_starts_.reserve(evaluation_dates.size() + 1);
    for (std::size_t k = 0; k < evaluation_dates.size(); ++k) {
        // Date k owns the entries from starts[k] up to starts[k + 1]; 2 live requests on the first
        // date and 3 on the second give {0, 2, 5}. Entries follow the order of the live places,
        // the same order in which answer_date counts them.
        path_constant_starts_.push_back(path_constants_.size());
        for_each_live_place(k, [&](std::size_t place, std::size_t) {
            path_constants_.push_back(record_path_constant(k, place));
        });
    }
    path_constant_starts_.push_back(path_constants_.size());
}

// Looks up the stored state of a rate factor, through the driver if the index has one. An empty
// result means nothing is stored for exactly this date; there is no interpolation between dates.
std::optional<double> LgmMarketModel::state_z(const MarketIndex& index, const Date& date) const {
    const auto driver = rate_drivers.find(index);
    const MarketIndex& key = driver == rate_drivers.end() ? index : driver->second;
    const auto states = state.factor_states.find(key);
    if (states == state.factor_states.end()) return std::nullopt;
    const auto value = states->second.find(date);
    if (value == states->second.end()) return std::nullopt;
    return value->second;
}

void LgmMarketModel::step_normals(std::size_t step, std::uint32_t sample, std::uint64_t block, double sign,
                                  std::span<double> normals) const {
    // Each pair of step and factor has a dimension of its own: with 3 factors, step 2 and factor 1
    // use dimension 7. A change in the number or order of factors therefore changes the draws of
    // all the later ones.
    for (std::size_t f = 0; f < n_factors; ++f)
        normals[f] = sobol_normal(sample, saturating_mul_add(step, n_factors, f), block, seed, sign);
}

// The exact joint law of all the drivers over step k, given the state at its start. It depends on
// no path, so prepare_step_laws can compute it once for all of them. It needs a layout without
// errors, since it follows the model pointers.
Result<LgmStepLaw> LgmMarketModel::step_law(std::size_t k) const {
    const std::size_t n = n_factors, r = rate_indices.size(), f = fx_steps_.size();
    // The factors stay at their initial state before the reference date.
    const double t0 = std::fmax(times[k], 0.0), t1 = times[k + 1];
    // Position of entry (a, b), b <= a, in a lower triangle stored row by row: three factors take
    // 6 entries and (2, 1) is number 4. step_state finds its rows by the same rule.
    auto at = [](std::size_t a, std::size_t b) { return a * (a + 1) / 2 + b; };
    LgmStepLaw law;
    law.cholesky.assign(n * (n + 1) / 2, Dual());
    law.drift.assign(r, Dual());
    if (!(t1 > t0)) {
        // A step that ends at or before time 0 moves nothing: zero loadings and drift, a scale of
        // 1 and zero H values make the FX exponential equal to 1.
        law.fx.assign(f, {constant(1.0), Dual(), Dual(), Dual(), Dual()});
        return law;
    }

    // The covariance of the drivers' increments, the integral over the step
    // of l_a(s)' rho l_b(s), where driver a loads on the factors' Brownian
    // motions with l_a: a rate factor with its alpha; an FX factor with
    // -H_d alpha_d on the domestic motion, H_f alpha_f on its foreign
    // factor's and its volatility on its own (the loadings of
    // log(X N_f / N_d)); an equity with 1 on its own. Gauss-Legendre over
    // spans where every sigma is constant and the loadings' exponential
    // rates times the span stay below 1 give it to round-off; the weights are
    // positive, so the matrix stays a covariance.
    std::vector<double> cuts{t0, t1};
    double rate = 0.0;
    for (const LgmRateModel<Dual>* m : rate_factor_models_) {
        // Starts at the second entry because the first sigma also applies before its own time, so
        // its time is no jump.
        for (std::size_t p = 1; p < m->sigma_schedule.size(); ++p)
            if (m->sigma_schedule[p].first > t0 && m->sigma_schedule[p].first < t1)
                cuts.push_back(m->sigma_schedule[p].first);
        rate = std::fmax(rate, 2.0 * std::abs(m->lambda.value()));
    }
    std::sort(cuts.begin(), cuts.end());
    // Models often change sigma at the same time; a repeated cut would only add an empty span.
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    struct Loading {
        std::size_t motion;
        Dual value;
    };
    std::vector<std::vector<Loading>> loadings(n);
    std::vector<Dual> cov(n * (n + 1) / 2, Dual());
    std::vector<Dual> alphas(r), h_alphas(r);
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
        const double span = cuts[c + 1] - cuts[c];
        // A lambda of 0.4 gives a rate of 0.8, so a span of 3 is cut into ceil(2.4) = 3 pieces of
        // width 1. Without mean reversion the rate is 0 and one piece is enough.
        const auto pieces = static_cast<std::size_t>(std::fmax(1.0, std::ceil(rate * span)));
        const double width = span / static_cast<double>(pieces);
        for (std::size_t p = 0; p < pieces; ++p) {
            const double mid = cuts[c] + (static_cast<double>(p) + 0.5) * width;
            for (std::size_t q = 0; q < gauss_nodes.size(); ++q) {
                // Maps a node from [-1, 1] to the piece: for [1, 3] the middle is 2 and the half
                // width 1, so the first node falls at about 1.068 with weight 0.171.
                const double s = mid + 0.5 * width * gauss_nodes[q], w = 0.5 * width * gauss_weights[q];
                for (std::size_t i = 0; i < r; ++i) {
                    const LgmRateModel<Dual>& m = *rate_factor_models_[i];
                    alphas[i] = m.alpha(s);
                    h_alphas[i] = Dual(m.H(s) * alphas[i]);
                }
                for (std::size_t a = 0; a < r; ++a) loadings[a] = {{a, alphas[a]}};
                for (std::size_t m = 0; m < f; ++m) {
                    const std::size_t j = fx_steps_[m].position;
                    // Three entries even when two of them might refer to related motions: the
                    // double sum below adds all cross terms, so each motion's part can be listed
                    // without merging.
                    loadings[r + m] = {
                        {0, Dual(-1.0 * h_alphas[0])}, {j, h_alphas[j]}, {r + m, fx_steps_[m].fx->fx_vol}};
                }
                for (std::size_t e = r + f; e < n; ++e) loadings[e] = {{e, constant(1.0)}};
                for (std::size_t a = 0; a < n; ++a)
                    for (std::size_t b = 0; b <= a; ++b) {
                        // The instantaneous covariance of drivers a and b at s: every pair of
                        // their loadings, weighted by the correlation of the two motions. Skipping
                        // zero correlations saves the products and their derivatives.
                        Dual term;
                        for (const Loading& u : loadings[a])
                            for (const Loading& v : loadings[b]) {
                                const double rho = factor_correlation[u.motion][v.motion];
                                if (rho != 0.0) term = Dual(term + rho * u.value * v.value);
                            }
                        cov[at(a, b)] = Dual(cov[at(a, b)] + w * term);
                    }
            }
        }
    }

    // Its Cholesky factor; a driver that the earlier ones already determine
    // (a correlation of one, or no volatility) adds nothing of its own.
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = 0; b <= a; ++b) {
            // Works row by row, since entry (a, b) needs the finished entries of rows a and b to
            // the left of column b.
            Dual sum = cov[at(a, b)];
            for (std::size_t c = 0; c < b; ++c) sum = Dual(sum - law.cholesky[at(a, c)] * law.cholesky[at(b, c)]);
            if (a == b) {
                // The threshold is relative to the driver's own variance, which makes it
                // independent of scale. For two equal drivers with correlation one the remainder
                // is 0 up to rounding; a root of that noise would be divided by below and blow up.
                // The entry stays 0 and its column is skipped for later drivers.
                if (sum.value() > 1e-12 * cov[at(a, a)].value()) law.cholesky[at(a, a)] = Dual(sqrt(sum));
            } else if (law.cholesky[at(b, b)].value() > 0.0) {
                law.cholesky[at(a, b)] = Dual(sum / law.cholesky[at(b, b)]);
            }
        }

    const LgmRateModel<Dual>& domestic = *rate_factor_models_[0];
    const InterestRatesTermStructure<Dual>& domestic_curve = *domestic.discount_curve;
    const Dual pd0 = RV_TRY(domestic_curve.discount_factor_from_time(t0));
    const Dual pd1 = RV_TRY(domestic_curve.discount_factor_from_time(t1));
    const Dual hd0 = domestic.H(t0), hd1 = domestic.H(t1);
    // The change of H^2 zeta over the step. Half of it is the deterministic part of the move in
    // the log numeraire, beside the move of H x and of the curve.
    const Dual zd = Dual(hd1 * hd1 * domestic.zeta(t1) - hd0 * hd0 * domestic.zeta(t0));
    law.fx.reserve(f);
    for (std::size_t m = 0; m < f; ++m) {
        const std::size_t j = fx_steps_[m].position;
        const LgmRateModel<Dual>& foreign = *fx_steps_[m].rate_model;
        // Under the domestic measure the foreign factor drifts by minus its
        // covariance with its FX driver: X N_f / N_d is then a martingale
        // and every foreign bond, held in domestic money, reprices.
        law.drift[j] = Dual(-1.0 * cov[at(r + m, j)]);
        const Dual pf0 = RV_TRY(foreign.discount_curve->discount_factor_from_time(t0));
        const Dual pf1 = RV_TRY(foreign.discount_curve->discount_factor_from_time(t1));
        const Dual hf0 = foreign.H(t0), hf1 = foreign.H(t1);
        const Dual zf = Dual(hf1 * hf1 * foreign.zeta(t1) - hf0 * hf0 * foreign.zeta(t0));
        // The path-independent part of the FX move: the ratio of the curves' discount factors over
        // the step, the halves of H^2 zeta from both numeraires, and minus half the driver's
        // variance so that its exponential has mean one. A variance of 0.04 alone gives
        // exp(-0.02). The H values at both ends are kept for step_state to add the parts that
        // depend on the factors.
        law.fx.push_back({Dual(pd0 * pf1 / (pd1 * pf0) * exp(0.5 * (zd - zf - cov[at(r + m, r + m)]))), hd0, hd1, hf0,
                          hf1});
    }
    return law;
}

void LgmMarketModel::prepare_step_laws() {
    step_laws_.clear();
    // A single factor takes the short way in step_state and needs no law. With a layout error the
    // model pointers may be null, so nothing may be computed.
    if (layout_error_ || n_factors < 2 || times.size() != evaluation_dates.size() + 1) return;
    step_laws_.reserve(evaluation_dates.size());
    for (std::size_t k = 0; k < evaluation_dates.size(); ++k) {
        if (!steps_on(k)) {
            // An empty law keeps the list aligned with the dates, since step_state picks the law
            // by its step number.
            step_laws_.emplace_back();
            continue;
        }
        Result<LgmStepLaw> law = step_law(k);
        if (!law) {
            // A partial list would be indexed past its end. With none at all step_state computes
            // the law on the path and returns the error from there.
            step_laws_.clear();
            return;
        }
        step_laws_.push_back(std::move(*law));
    }
}

Result<std::optional<Dual>> LgmMarketModel::path_spot(const SimulationRequest& request,
                                                      const std::vector<std::vector<Dual>>& fx_by_date,
                                                      const std::vector<std::vector<Dual>>& equity_by_date) const {
    const MarketIndex& index = request.spot->market_index;
    const Date& date = request.spot->date;
    std::optional<std::size_t> position;
    // Searches backwards for the last evaluation date not after the observation. With dates in
    // January, April and July, an observation in May reads the April state. The dates have to be
    // ascending for this to be the latest one.
    for (std::size_t i = evaluation_dates.size(); i-- > 0;)
        if (evaluation_dates[i] <= date) {
            position = i;
            break;
        }
    // Before the first evaluation date the state is the initial spot; a
    // later state would let the observation see the future.
    if (!position && date < reference_date)
        return Unexpected(RVError::not_found(fmt::format("Spot {} at {} is before the reference date {}", index,
                                                         date.to_string(), reference_date.to_string())));
    if (const auto currency = spot_currencies.find(index); currency != spot_currencies.end()) {
        const auto at = std::find(fx_currencies.begin(), fx_currencies.end(), currency->second);
        // An index that no simulated factor stands behind yields an empty answer and not an error,
        // here and in the cases below.
        if (at == fx_currencies.end()) return std::optional<Dual>{};
        const std::size_t n = static_cast<std::size_t>(at - fx_currencies.begin());
        return std::optional<Dual>(position ? fx_by_date[*position][n] : fx_steps_[n].fx->initial_spot);
    }
    if (index.kind() == MarketIndex::Kind::Equity) {
        const auto at = std::find(equity_names.begin(), equity_names.end(), index.name());
        if (at == equity_names.end()) return std::optional<Dual>{};
        const std::size_t n = static_cast<std::size_t>(at - equity_names.begin());
        return std::optional<Dual>(position ? equity_by_date[*position][n] : equity_steps_[n]->initial_spot);
    }
    return std::optional<Dual>{};
}

// Tells which entry of the FX state answers the request at this position. A domestic, missing or
// absent FX part has none.
std::optional<std::size_t> LgmMarketModel::fx_state_of(std::size_t position) const {
    const RequestPlan& plan = request_plans_.at(position);
    if (plan.fx != RequestPlan::Fx::Factor) return std::nullopt;
    return plan.fx_factor;
}

LgmPathState LgmMarketModel::initial_state() const {
    LgmPathState state;
    // Rate factors start at 0, which reproduces the initial curve at time 0; spots start at their
    // initial value with its sensitivities.
    state.x.assign(rate_indices.size(), Dual());
    state.fx.reserve(fx_steps_.size());
    for (const FxStep& step : fx_steps_) state.fx.push_back(step.fx->initial_spot);
    state.equity.reserve(equity_steps_.size());
    for (const LgmEquityModel* model : equity_steps_) state.equity.push_back(model->initial_spot);
    return state;
}

std::optional<RVError> LgmMarketModel::path_error() const {
    // After a rebuild there is at least the domestic rate factor and one more time than dates.
    // Anything else means the model was changed without a rebuild, which is a misuse by the caller
    // and is kept apart from the data errors returned below.
    if (times.size() != evaluation_dates.size() + 1 || rate_factor_models_.empty())
        stop("LgmMarketModel: rebuild_path_layout must follow a change of the model");
    return layout_error_;
}

// Moves the state from times[k] to times[k + 1] in place, so steps must be taken in order and each
// exactly once. It expects one independent normal per factor, in factor order; the correlation
// enters through the law.
Result<void> LgmMarketModel::step_state(std::size_t k, std::span<const double> normals, LgmPathState& state) const {
    const double t0 = times[k], dt = times[k + 1] - t0;
    // A date that repeats the one before leaves the state as it is.
    if (!(dt > 1e-14)) return {};
    std::vector<Dual>& x = state.x;
    if (n_factors == 1) {
        // Scaled as an Euler step would be: with a constant sigma and no mean
        // reversion the scale is sigma itself, the Euler step being exact there.
        x[0] = Dual(x[0] + rate_factor_models_[0]->rms_alpha(t0, times[k + 1]) * (std::sqrt(dt) * normals[0]));
        return {};
    }
    std::optional<LgmStepLaw> recorded;
    // Without recorded laws this step's law is computed again on every path: the same numbers at a
    // much higher cost.
    if (step_laws_.empty()) recorded = RV_TRY(step_law(k));
    const LgmStepLaw& law = recorded ? *recorded : step_laws_[k];
    auto increment = [&](std::size_t a) {
        // Row a starts at a (a + 1) / 2 and has a + 1 entries, so factor 2 reads entries 3 to 5
        // and uses the first three normals.
        const Dual* row = law.cholesky.data() + a * (a + 1) / 2;
        Dual sum = Dual(row[0] * normals[0]);
        for (std::size_t g = 1; g <= a; ++g) sum = Dual(sum + row[g] * normals[g]);
        return sum;
    };
    const std::size_t r = rate_indices.size(), f = fx_steps_.size();
    // The FX move needs the domestic factor at both ends of the step, so the old value is saved
    // before it is overwritten. The domestic factor has no drift under its own measure.
    const Dual x_d = x[0];
    x[0] = Dual(x[0] + increment(0));
    for (std::size_t n = 0; n < f; ++n) {
        const std::size_t j = fx_steps_[n].position;
        // Saved for the same reason. Each foreign factor belongs to one currency only, which the
        // layout check ensures, so it is moved once per step.
        const Dual x_f = x[j];
        const Dual rate_move = increment(j), fx_move = increment(r + n);
        x[j] = Dual(x[j] + law.drift[j] + rate_move);
        const LgmStepLaw::Fx& fx = law.fx[n];
        // The driver is the move of log(X N_f / N_d); adding the change of log N_d and taking off
        // that of log N_f turns it back into the spot X. The H x terms do this for the random part
        // and the scale for the rest.
        state.fx[n] = Dual(state.fx[n] * fx.scale *
                           exp(fx_move + fx.h_d1 * x[0] - fx.h_d0 * x_d - fx.h_f1 * x[j] + fx.h_f0 * x_f));
    }
    for (std::size_t n = 0; n < state.equity.size(); ++n)
        state.equity[n] =
            RV_TRY(equity_steps_[n]->evolve_spot_log_euler(state.equity[n], x[0], t0, dt, increment(r + f + n)));
    return {};
}

// Answers the requests of date k from the state. With live_places given, only those places are
// answered and constants must hold one entry for each in that order; without it every live place
// is visited. Empty constants send each part to the model functions, which gives the same values
// more slowly.
template <class T>
Result<void> LgmMarketModel::answer_date(std::size_t k, const LgmPathState& state,
                                         std::span<const LgmPathConstantOf<T>> constants,
                                         std::span<SimulationResponse> responses,
                                         std::span<const double> exponentials,
                                         std::span<const std::size_t> live_places) const {
    const double t1 = times[k + 1];
    const Date& date = evaluation_dates[k];
    const LgmRateModel<Dual>& domestic = *rate_factor_models_[0];
    const std::vector<Dual>& x = state.x;
    // Filled at the first answer that needs it and then shared, as the numeraire depends only on
    // the date and the state.
    std::optional<Dual> numeraire;
    const bool listed = !live_places.empty();
    const std::size_t places = listed ? live_places.size() : place_count(k);
    std::size_t live = 0;
    for (std::size_t i = 0; i < places; ++i) {
        const std::size_t place = listed ? live_places[i] : i;
        const std::size_t position = compact_dated_requests ? compact_layout_[k][place] : place;
        const SimulationRequest& request = requests[position];
        // A request is live strictly before its horizon date. From then on its response isn't
        // touched, and the live counter doesn't advance, which keeps it in step with the recorded
        // coefficients.
        if (!listed && request.horizon_date && !(date < *request.horizon_date)) continue;
        const RequestPlan& plan = request_plans_[position];
        SimulationResponse& response = responses[place];
        const LgmPathConstantOf<T>* coefficients = constants.empty() ? nullptr : &constants[live];
        // Two values per live request, the discount's exponential first and the forward's second,
        // as answer_date_plain writes them.
        const double* known = exponentials.empty() ? nullptr : &exponentials[2 * live];
        ++live;
        if (coefficients && coefficients->forward) {
            const Dual& z = x[plan.forward_state];
            const double span = plan.forward_end - plan.forward_start;
            if (known)
                response.forward_rate = Dual((coefficients->c * exp_known(coefficients->d * z, known[1]) - 1.0) / span);
            else
                response.forward_rate = Dual((coefficients->c * exp(coefficients->d * z) - 1.0) / span);
        } else if (plan.forward_model != nullptr) {
            const Dual& z = x[plan.forward_state];
            const LgmRateModel<Dual>& m = *plan.forward_model;
            const double ts = plan.forward_start, te = plan.forward_end;
            if (std::abs(te - ts) < 1e-14) {
                response.forward_rate = RV_TRY(m.instantaneous_forward_rate(z, t1, ts));
            } else {
                const Dual p_start = RV_TRY(m.P_discount(z, t1, ts));
                // The simple rate from two bonds: prices of 0.98 and 0.96 half a year apart give
                // (0.98 / 0.96 - 1) / 0.5, about 4.17 percent.
                const Dual p_end = RV_TRY(m.P_discount(z, t1, te));
                response.forward_rate = Dual((p_start / p_end - 1.0) / (te - ts));
            }
        } else {
            // Responses are reused from path to path, so a part with no answer has to be cleared
            // or the last path's value would remain.
            response.forward_rate.reset();
        }
        switch (plan.fx) {
            case RequestPlan::Fx::None: response.fx_rate.reset(); break;
            case RequestPlan::Fx::Domestic: response.fx_rate = constant(1.0); break;
            case RequestPlan::Fx::Factor: response.fx_rate = state.fx[plan.fx_factor]; break;
            case RequestPlan::Fx::Missing:
                // A foreign payment valued as domestic would be silently wrong.
                return Unexpected(RVError::not_found(
                    fmt::format("No FX factor for {} in the market model", request.fx->currency)));
        }
        if (coefficients && coefficients->discount) {
            const Dual& z = x[plan.discount_state];
            if (known)
                response.discount_factor = Dual(coefficients->a * exp_known(coefficients->b * z, known[0]));
            else
                response.discount_factor = Dual(coefficients->a * exp(coefficients->b * z));
        } else if (plan.discount_model != nullptr) {
            if (plan.discount_time > t1) {
                Result<Dual> factor = plan.discount_model->P_discount(x[plan.discount_state], t1, plan.discount_time);
                // A discount factor that can't be computed leaves the answer empty, while a
                // failing forward or numeraire ends the path with its error.
                if (factor)
                    response.discount_factor = std::move(*factor);
                else
                    response.discount_factor.reset();
            } else {
                // A payment on or before the evaluation date isn't discounted.
                response.discount_factor = constant(1.0);
            }
        } else {
            response.discount_factor.reset();
        }
        // Spots are set after the last date.
        response.spot.reset();
        response.path_dependent.reset();
        if (answers_carry_numeraire) {
            if (!numeraire) numeraire = RV_TRY(domestic.numeraire(x[0], t1));
            response.numeraire = numeraire;
        }
    }
    return {};
}

// Tells whether answer_date_plain can serve date k. It can't return an error, call a model
// function or carry a numeraire, so each requested part must have coefficients and no currency may
// be missing. A discount date already reached has no coefficients and so sends the whole date to
// answer_date.
bool LgmMarketModel::answers_plainly(std::size_t k, std::span<const LgmPathConstantOf<double>> constants) const {
    if (answers_carry_numeraire) return false;
    bool plain = true;
    std::size_t live = 0;
    for_each_live_place(k, [&](std::size_t, std::size_t position) {
        const RequestPlan& plan = request_plans_[position];
        const LgmPathConstantOf<double>* coefficients = live < constants.size() ? &constants[live] : nullptr;
        ++live;
        const bool forward = coefficients ? coefficients->forward : false;
        const bool discount = coefficients ? coefficients->discount : false;
        plain = plain && (forward || plan.forward_model == nullptr) && (discount || plan.discount_model == nullptr) &&
                plan.fx != RequestPlan::Fx::Missing;
    });
    // The counts must agree too, or the coefficients would belong to other requests than the live
    // ones.
    return plain && live == constants.size();
}

// The same answers as answer_date, in plain numbers without derivatives. It relies on
// answers_plainly having returned true for this date. Entry i of constants and of exponentials
// belongs to places[i], while answers is indexed by the place itself.
void LgmMarketModel::answer_date_plain(std::size_t k, const LgmPathState& state,
                                       std::span<const LgmPathConstantOf<double>> constants,
                                       std::span<const std::size_t> places,
                                       std::span<LgmPlainAnswer> answers, std::span<double> exponentials) const {
    for (std::size_t i = 0; i < places.size(); ++i) {
        const std::size_t place = places[i];
        const RequestPlan& plan = request_plans_[compact_dated_requests ? compact_layout_[k][place] : place];
        const LgmPathConstantOf<double>& coefficients = constants[i];
        LgmPlainAnswer& out = answers[place];
        out.has_forward = coefficients.forward;
        out.forward = 0.0;
        if (coefficients.forward) {
            const double z = state.x[plan.forward_state].value();
            const double e = std::exp(coefficients.d * z);
            out.forward = (coefficients.c * e - 1.0) / (plan.forward_end - plan.forward_start);
            // Kept so that a later answer_date on the same state can use it through exp_known
            // instead of computing it again.
            if (!exponentials.empty()) exponentials[2 * i + 1] = e;
        }
        out.has_fx = plan.fx != RequestPlan::Fx::None;
        // The value 1 stands both for the domestic currency and for no FX part; has_fx tells the
        // two apart.
        out.fx = plan.fx == RequestPlan::Fx::Factor ? state.fx[plan.fx_factor].value() : 1.0;
        out.has_discount = coefficients.discount;
        out.discount = 1.0;
        if (coefficients.discount) {
            const double e = std::exp(coefficients.b * state.x[plan.discount_state].value());
            out.discount = coefficients.a * e;
            if (!exponentials.empty()) exponentials[2 * i] = e;
        }
    }
}

// The template's body is in this source file, so other files can link only to the types
// instantiated here. A further coefficient type needs its own line.
template Result<void> LgmMarketModel::answer_date<double>(std::size_t, const LgmPathState&,
                                                          std::span<const LgmPathConstantOf<double>>,
                                                          std::span<SimulationResponse>, std::span<const double>,
                                                          std::span<const std::size_t>) const;
template Result<void> LgmMarketModel::answer_date<Dual>(std::size_t, const LgmPathState&,
                                                        std::span<const LgmPathConstantOf<Dual>>,
                                                        std::span<SimulationResponse>, std::span<const double>,
                                                        std::span<const std::size_t>) const;

// Runs one path: draw, step, answer, date by date. With spot requests on_date is held back until
// all dates are done, so the callback always sees complete answers; without them it runs right
// after each date, and an error from it ends the path early.
Result<void> LgmMarketModel::generate_path_at(std::uint32_t sample, std::uint64_t block, double sign, PathAnswers& out,
                                              const std::function<Result<void>(std::size_t)>* on_date) const {
    if (const auto error = path_error()) return Unexpected(*error);
    const std::size_t n_dates = evaluation_dates.size();
    LgmPathState state = initial_state();
    std::vector<LgmPathState> by_date;
    if (has_spot_requests_) by_date.reserve(n_dates);
    std::vector<double> normals(n_factors);
    // Places past their horizon stay as the first path under this layout left them: empty.
    const bool refill = out.layout == layout_serial_ && out.by_date.size() == n_dates;
    // Marked unusable while it is being filled. If the path fails halfway, the next one starts
    // from fresh responses instead of trusting half-written ones.
    out.layout = 0;
    out.by_date.resize(n_dates);
    const bool prepared = !path_constant_starts_.empty();

    for (std::size_t k = 0; k < n_dates; ++k) {
        step_normals(k, sample, block, sign, normals);
        RV_CHECK(step_state(k, normals, state));
        // A copy, because the state moves on and a spot may be observed at a date other than the
        // one it is answered on.
        if (has_spot_requests_) by_date.push_back(state);
        std::vector<SimulationResponse>& responses = out.by_date[k];
        // Every part of a live answer is written below, set or reset.
        if (!refill) responses.assign(place_count(k), SimulationResponse{});
        const std::span<const LgmPathConstant> constants =
            prepared ? std::span<const LgmPathConstant>(path_constants_.data() + path_constant_starts_[k],
                                                        path_constants_.data() + path_constant_starts_[k + 1])
                     : std::span<const LgmPathConstant>();
        RV_CHECK(answer_date<Dual>(k, state, constants, responses));
        // Spots are filled after the last date.
        if (on_date && !has_spot_requests_) RV_CHECK((*on_date)(k));
    }

    if (has_spot_requests_) {
        std::vector<std::vector<Dual>> fx_by_date, equity_by_date;
        fx_by_date.reserve(n_dates);
        equity_by_date.reserve(n_dates);
        for (LgmPathState& s : by_date) {
            fx_by_date.push_back(std::move(s.fx));
            equity_by_date.push_back(std::move(s.equity));
        }
        for (std::size_t k = 0; k < n_dates; ++k) {
            // The lambda can't return from the path, so it keeps the first error here and skips
            // the remaining places; the check after the loop passes it on.
            Result<void> filled;
            for_each_live_place(k, [&](std::size_t place, std::size_t position) {
                if (!filled || !requests[position].spot) return;
                auto spot = path_spot(requests[position], fx_by_date, equity_by_date);
                if (!spot)
                    filled = Unexpected(std::move(spot).error());
                else
                    out.by_date[k][place].spot = std::move(*spot);
            });
            RV_CHECK(filled);
        }
    }
    out.layout = layout_serial_;
    if (on_date && has_spot_requests_)
        for (std::size_t k = 0; k < n_dates; ++k) RV_CHECK((*on_date)(k));
    return {};
}

Result<std::vector<std::vector<SimulationResponse>>> LgmMarketModel::generate_path(std::uint64_t path) {
    PathAnswers out;
    // The callback does nothing, since the whole path is returned at once.
    RV_CHECK(generate_path_into(path, out, [](std::size_t) -> Result<void> { return {}; }));
    return std::move(out.by_date);
}

Result<void> LgmMarketModel::generate_path_into(std::uint64_t path, PathAnswers& out,
                                                const std::function<Result<void>(std::size_t)>& on_date) {
    // The path number alone decides the draw: it is split into sample, block and sign, so a path
    // can be generated again, or in any order, with the same result.
    const PathCoordinates at = coordinates_of(path);
    return generate_path_at(at.sample, at.block, at.sign, out, &on_date);
}

void LgmMarketModel::set_evaluation_dates(std::vector<Date> dates) {
    evaluation_dates = std::move(dates);
    // Rebuilds the requests' plans as well, and drops the recorded laws and coefficients, so both
    // preparations have to be repeated.
    rebuild_path_layout();
}

void LgmMarketModel::set_requests(std::vector<SimulationRequest> new_requests) {
    // New requests start undated and are answered on all dates; dates given earlier belonged to
    // the old ones. set_request_dates therefore has to come after this call. The step laws stay,
    // as they don't depend on the requests.
    request_dates.assign(new_requests.size(), std::nullopt);
    compact_dated_requests = false;
    requests = std::move(new_requests);
    rebuild_request_layout();
}

void LgmMarketModel::set_request_dates(std::vector<std::optional<Date>> dates) {
    // The layout reads request_dates by request position, so a list of another length can't be
    // used and leaves the model unchanged.
    if (dates.size() != requests.size()) return;
    request_dates = std::move(dates);
    compact_dated_requests = true;
    rebuild_request_layout();
}

Dual LgmMarketModel::stored_state(const MarketIndex& index, const Date& date) const {
    // A date with no stored state counts as 0, the value each rate factor starts from.
    return Dual(state_z(index, date).value_or(0.0));
}

// Answers from the stored states and not from a simulated path, as do the other resolve methods.
// The bond is priced off the index's own model, while its state may come from a driver.
Result<Dual> LgmMarketModel::resolve_discount_request(const Date& date, const DiscountRequest& request) const {
    const auto model = rate_models.find(request.market_index);
    if (model == rate_models.end())
        return Unexpected(RVError::not_found(fmt::format("Curve model for {}", request.market_index)));
    const Dual x = stored_state(request.market_index, date);
    return model->second.P_discount(x, time_of(date), time_of(request.date));
}

Result<Dual> LgmMarketModel::resolve_forward_rate_request(const Date& date, const ForwardRateRequest& request) const {
    const auto model = rate_models.find(request.market_index);
    if (model == rate_models.end())
        return Unexpected(RVError::not_found(fmt::format("Curve model for {}", request.market_index)));
    const LgmRateModel<Dual>& m = model->second;
    const double t = time_of(date);
    const Dual x = stored_state(request.market_index, date);
    const double ts = time_of(request.start.value_or(request.fixing_date));
    const double te = time_of(request.end.value_or(request.fixing_date));
    // The same limit of 1e-14 as on a path, so both ways choose the instantaneous forward for the
    // same requests.
    if (std::abs(te - ts) < 1e-14) return m.instantaneous_forward_rate(x, t, ts);
    const Dual p_start = RV_TRY(m.P_discount(x, t, ts));
    const Dual p_end = RV_TRY(m.P_discount(x, t, te));
    return Dual((p_start / p_end - 1.0) / Dual(te - ts));
}

Result<Dual> LgmMarketModel::resolve_fx_request(const Date& date, const FxRequest& request) const {
    if (request.currency == domestic_currency) return constant(1.0);
    if (const auto states = state.fx_states.find(request.currency); states != state.fx_states.end())
        if (const auto value = states->second.find(date); value != states->second.end()) return Dual(value->second);
    // Unlike a rate state, a missing FX state has no neutral value to fall back on, so it is an
    // error.
    return Unexpected(RVError::not_found(fmt::format("FX state for {} at {}", request.currency, date.to_string())));
}

Result<Dual> LgmMarketModel::resolve_spot_request(const Date& date, const SpotRequest& request) const {
    // Only an index registered as the spot of a currency can be answered here, from the FX state
    // stored for exactly the given date.
    const auto currency = spot_currencies.find(request.market_index);
    if (currency == spot_currencies.end())
        return Unexpected(RVError::not_implemented("Spot request not supported in LGM rate model"));
    if (const auto states = state.fx_states.find(currency->second); states != state.fx_states.end())
        if (const auto value = states->second.find(date); value != states->second.end()) return Dual(value->second);
    return Unexpected(RVError::not_found(fmt::format("FX state for {} at {}", currency->second, date.to_string())));
}

Result<Dual> LgmMarketModel::resolve_path_dependent_request(const Date&, const PathDependentRequest&) const {
    return Unexpected(RVError::not_implemented("Path-dependent request not supported in LGM rate model"));
}

Result<SimulationResponse> LgmMarketModel::resolve_request(const Date& date, const SimulationRequest& request) const {
    SimulationResponse response;
    if (request.forward) response.forward_rate = RV_TRY(resolve_forward_rate_request(date, *request.forward));
    if (request.fx) response.fx_rate = RV_TRY(resolve_fx_request(date, *request.fx));
    if (request.spot) response.spot = RV_TRY(resolve_spot_request(date, *request.spot));
    if (request.path_dependent)
        return Unexpected(resolve_path_dependent_request(date, *request.path_dependent).error());
    return response;
}

}  // namespace ravelind
