#pragma once
// The cross-asset LGM Monte Carlo market model of scripted payoffs and XVA:
// rate, FX and equity factors, their correlation, the observation dates and
// requests, quasi-random paths by number, and answers from stored states.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "ad/dual.hpp"
#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "models/lgm.hpp"
#include "models/market_model.hpp"
#include "time/date.hpp"
#include "time/day_counter.hpp"
#include "utils/error.hpp"

namespace ravelind {

// The path-independent parts of one live answer on one date: P(t, T) = a
// exp(b x) for its discount part and P(t, S) / P(t, E) = c exp(d x) for its
// forward part, each where it could be prepared.
// A path that needs no derivatives takes them as plain numbers.
template <class T>
struct LgmPathConstantOf {
    bool discount = false;
    T a{}, b{};
    bool forward = false;
    T c{}, d{};
};
using LgmPathConstant = LgmPathConstantOf<Dual>;

// One place's answer as plain numbers, for a path that needs no
// derivatives: each part the request asks, or 1 (discount, FX) or 0
// (forward) with its flag clear where it has none.
struct LgmPlainAnswer {
    double discount = 1.0;
    double forward = 0.0;
    double fx = 1.0;
    bool has_discount = false;
    bool has_forward = false;
    bool has_fx = false;
};

// The exact law of the factors' move over one step, the same on every path:
// given the state at the step start, the rate factors' increments and the
// FX and equity factors' Gaussian drivers are jointly normal. Row a of the
// lower Cholesky factor of their covariance (in factor order) starts at
// a (a + 1) / 2 in `cholesky`; `drift` is each rate factor's mean increment
// (zero for the domestic factor). An FX spot X moves to X scale exp(G + h_d1
// x_d1 - h_d0 x_d0 - h_f1 x_f1 + h_f0 x_f0), G its driver's increment and
// 0, 1 the states before and after the step: X N_f / N_d is the martingale
// exp(G - var(G) / 2).
struct LgmStepLaw {
    struct Fx {
        Dual scale, h_d0, h_d1, h_f0, h_f1;
    };
    std::vector<Dual> cholesky;
    std::vector<Dual> drift;
    std::vector<Fx> fx;
};

// Where one path stands after a date's step: the rate factors, then the FX
// and equity spots, in the model's factor order.
struct LgmPathState {
    std::vector<Dual> x;
    std::vector<Dual> fx;
    std::vector<Dual> equity;
};

// Factor states by date for answering requests without a path.
struct LgmMarketModelState {
    std::unordered_map<MarketIndex, std::unordered_map<Date, double>> factor_states;
    std::unordered_map<Currency, std::unordered_map<Date, double>> fx_states;
};

// Factors are numbered rate factors first (0 = the domestic index), then the
// FX factors by currency code, then the equities by name. The FX and equity
// components point at rate models of this model: it moves but never copies.
class LgmMarketModel final : public MarketModel {
public:
    LgmMarketModel(Currency domestic_currency, MarketIndex domestic_index, Date reference_date,
                   DayCounter day_counter);
    LgmMarketModel(const LgmMarketModel&) = delete;
    LgmMarketModel& operator=(const LgmMarketModel&) = delete;
    LgmMarketModel(LgmMarketModel&&) = default;
    LgmMarketModel& operator=(LgmMarketModel&&) = default;

    // After any change of components, correlation, dates, reference date or
    // day counter. Never fails: an inconsistent model fails its paths.
    void rebuild_path_layout();
    void rebuild_request_layout();
    // Records on the calling thread's tape the parts of every discount and
    // forward answer that do not depend on the path (curve factors, H and
    // zeta), so that a path then costs one exponential per answer. Kept until
    // the layout changes; call it where the tape keeps it for every path
    // (below the mark), or not at all.
    void prepare_path_constants();
    // The same parts of one live place of one date, recorded now: what
    // `prepare_path_constants` keeps for it, in the same order of nodes.
    LgmPathConstant record_path_constant(std::size_t k, std::size_t place) const;

    // The requests listed on evaluation date k, by position in `requests`.
    std::vector<std::size_t> requests_on(std::size_t k) const;
    // Calls f(place, request position) for every place of date k whose
    // request has not reached its horizon, in place order. Places index the
    // date's answer list (the request position unless compact).
    template <class F>
    void for_each_live_place(std::size_t k, F&& f) const {
        const Date& date = evaluation_dates[k];
        auto live = [&](std::size_t i) {
            const std::optional<Date>& horizon = requests[i].horizon_date;
            return !horizon || date < *horizon;
        };
        if (compact_dated_requests) {
            const std::vector<std::size_t>& listed = compact_layout_[k];
            for (std::size_t p = 0; p < listed.size(); ++p)
                if (live(listed[p])) f(p, listed[p]);
            return;
        }
        for (std::size_t i = 0; i < requests.size(); ++i)
            if (live(i)) f(i, i);
    }
    // How many places date k lists.
    std::size_t place_count(std::size_t k) const {
        return compact_dated_requests ? compact_layout_[k].size() : requests.size();
    }

    // The law of the step to evaluation date k, recorded now on the calling
    // thread's tape, for a model of more than one factor (one factor alone
    // steps by its rms alpha).
    Result<LgmStepLaw> step_law(std::size_t k) const;
    // Records the law of every step, kept until the path layout changes, so
    // that a path reads it instead of recording it again; call it where the
    // tape keeps it for every path (below the mark), or not at all. A step
    // whose law fails leaves nothing prepared: the paths then fail with it.
    void prepare_step_laws();

    // A path walked date by date, for consumers that record it in pieces:
    // the state at the reference date, one date's exact step from the
    // previous date's state (none when the two times coincide), and the
    // answers of a date's live places from its state, with its prepared
    // parts (one per live place, in place order; empty: none) into
    // `responses`, indexed by place; the other places are left as they are.
    // Why a path cannot be generated (a broken layout) is told by `path_error`.
    LgmPathState initial_state() const;
    bool steps_on(std::size_t k) const { return times[k + 1] - times[k] > 1e-14; }
    // `normals`: the step's independent standard normals, as `step_normals` draws them.
    Result<void> step_state(std::size_t k, std::span<const double> normals, LgmPathState& state) const;
    // `exponentials`, when given, holds per prepared part the exponentials
    // of its discount and forward parts on this path, as
    // `answer_date_plain` computed them; `live_places`, when given, lists
    // date k's live places in order, as `for_each_live_place` finds them.
    template <class T>
    Result<void> answer_date(std::size_t k, const LgmPathState& state, std::span<const LgmPathConstantOf<T>> constants,
                             std::span<SimulationResponse> responses, std::span<const double> exponentials = {},
                             std::span<const std::size_t> live_places = {}) const;
    // Whether `answer_date_plain` answers every live place of date k with
    // these prepared parts as `answer_date` does: no numeraire, every rate
    // part prepared, every FX part known.
    bool answers_plainly(std::size_t k, std::span<const LgmPathConstantOf<double>> constants) const;
    // `answer_date` in plain numbers, the same operations in the same order,
    // where `answers_plainly` holds; `places` are date k's live places in
    // order (as `for_each_live_place` gives them), one per prepared part, and
    // `answers` is indexed by place; each part's two exponentials go to
    // `exponentials` when it is not empty.
    void answer_date_plain(std::size_t k, const LgmPathState& state,
                           std::span<const LgmPathConstantOf<double>> constants, std::span<const std::size_t> places,
                           std::span<LgmPlainAnswer> answers, std::span<double> exponentials = {}) const;
    std::optional<RVError> path_error() const;
    bool has_spot_requests() const { return has_spot_requests_; }
    // The FX spot of the state that answers the FX part of request
    // `position`; nothing when no state spot does (none asked, the domestic
    // currency, or no factor).
    std::optional<std::size_t> fx_state_of(std::size_t position) const;
    // The stored state of the factor that drives the index at the date.
    std::optional<double> state_z(const MarketIndex& index, const Date& date) const;

    // The n_factors independent standard normals of one step of one path;
    // the step's law correlates and scales them.
    void step_normals(std::size_t step, std::uint32_t sample, std::uint64_t block, double sign,
                      std::span<double> normals) const;
    // Where path number p lies among the draws: Sobol point (p >> 1) mod
    // 2^16 of block p >> 17, odd paths mirrored.
    struct PathCoordinates {
        std::uint32_t sample;
        std::uint64_t block;
        double sign;
    };
    static PathCoordinates coordinates_of(std::uint64_t path) {
        return {static_cast<std::uint32_t>((path >> 1) & 0xFFFFu), path >> 17, (path & 1u) == 0 ? 1.0 : -1.0};
    }
    // One path at its Sobol coordinates into `out`, reusing its storage;
    // `on_date` as for `generate_path_into` (null: none).
    Result<void> generate_path_at(std::uint32_t sample, std::uint64_t block, double sign, PathAnswers& out,
                                  const std::function<Result<void>(std::size_t)>* on_date = nullptr) const;

    std::uint64_t n_paths() const override { return n_paths_; }
    void set_n_paths(std::uint64_t n) { n_paths_ = n; }
    // Path p at its `coordinates_of`.
    Result<std::vector<std::vector<SimulationResponse>>> generate_path(std::uint64_t path) override;
    Result<void> generate_path_into(std::uint64_t path, PathAnswers& out,
                                    const std::function<Result<void>(std::size_t)>& on_date) override;
    void set_evaluation_dates(std::vector<Date> dates) override;
    void set_requests(std::vector<SimulationRequest> requests) override;
    void set_request_dates(std::vector<std::optional<Date>> dates) override;
    bool uses_compact_dated_requests() const override { return compact_dated_requests; }
    Result<SimulationResponse> resolve_request(const Date& date, const SimulationRequest& request) const override;
    Result<Dual> resolve_discount_request(const Date& date, const DiscountRequest& request) const override;
    Result<Dual> resolve_forward_rate_request(const Date& date, const ForwardRateRequest& request) const override;
    Result<Dual> resolve_fx_request(const Date& date, const FxRequest& request) const override;
    Result<Dual> resolve_spot_request(const Date& date, const SpotRequest& request) const override;
    Result<Dual> resolve_path_dependent_request(const Date& date, const PathDependentRequest& request) const override;

    MarketIndex domestic_index;
    std::unordered_map<MarketIndex, LgmRateModel<Dual>> rate_models;
    std::unordered_map<Currency, LgmFxModel> fx_models;
    std::unordered_map<std::string, LgmEquityModel> equity_models;
    std::unordered_map<Currency, MarketIndex> currency_rate_indices;
    std::unordered_map<MarketIndex, Currency> spot_currencies;
    // An index that follows another index's factor; absent: its own.
    std::unordered_map<MarketIndex, MarketIndex> rate_drivers;
    std::vector<Date> evaluation_dates;
    std::vector<SimulationRequest> requests;
    std::vector<std::optional<Date>> request_dates;
    // The consumer's correlation of all factors; absent: the layout builds one
    // from the FX components' rho.
    std::optional<std::vector<std::vector<double>>> correlation;
    LgmMarketModelState state;
    std::uint64_t seed = 42;
    // Whether answers carry the path numeraire. Consumers that never read it
    // (exposure claims) switch it off: over long horizons exp(H x + H² ζ / 2)
    // overflows, and a recorded infinity would turn its zero adjoint into
    // NaN derivatives of everything it was computed from.
    bool answers_carry_numeraire = true;
    Date reference_date;
    bool compact_dated_requests = false;
    DayCounter day_counter;
    Currency domestic_currency;

    // The layout, recomputed by `rebuild_path_layout`.
    std::vector<double> times;
    std::vector<MarketIndex> rate_indices;
    std::vector<Currency> fx_currencies;
    std::vector<std::string> equity_names;
    // The factors' instantaneous correlation: the consumer's, or the one
    // built from rho; each step's law derives from it.
    std::vector<std::vector<double>> factor_correlation;
    // Its Cholesky factor: a correlation that it does not reproduce is refused.
    std::vector<std::vector<double>> cholesky_factor;
    std::size_t n_factors = 0;

private:
    struct FxStep {
        const LgmFxModel* fx;
        const LgmRateModel<Dual>* rate_model;
        std::size_t position;  // of its rate factor
    };
    // What a request needs of the layout, resolved once per layout.
    struct RequestPlan {
        const LgmRateModel<Dual>* forward_model = nullptr;
        std::size_t forward_state = 0;
        double forward_start = 0.0;
        double forward_end = 0.0;
        const LgmRateModel<Dual>* discount_model = nullptr;
        std::size_t discount_state = 0;
        double discount_time = 0.0;
        enum class Fx : std::uint8_t { None, Domestic, Factor, Missing } fx = Fx::None;
        std::size_t fx_factor = 0;
    };

    double time_of(const Date& date) const;
    std::size_t state_position(const MarketIndex& index) const;
    Dual stored_state(const MarketIndex& index, const Date& date) const;
    Result<std::optional<Dual>> path_spot(const SimulationRequest& request,
                                          const std::vector<std::vector<Dual>>& fx_by_date,
                                          const std::vector<std::vector<Dual>>& equity_by_date) const;

    std::uint64_t n_paths_ = 1000;
    std::vector<const LgmRateModel<Dual>*> rate_factor_models_;
    std::vector<FxStep> fx_steps_;
    std::vector<const LgmEquityModel*> equity_steps_;
    std::vector<RequestPlan> request_plans_;
    // The prepared law of every step (empty: none prepared).
    std::vector<LgmStepLaw> step_laws_;
    // With compact dated requests, by date, the positions of the requests it
    // lists; otherwise every date lists every request and this is empty.
    std::vector<std::vector<std::size_t>> compact_layout_;
    // The prepared parts of every date's live places, date after date, in
    // place order; date k's start at `path_constant_starts_[k]`.
    std::vector<LgmPathConstant> path_constants_;
    std::vector<std::size_t> path_constant_starts_;
    // This layout's number, unique over all models and layouts: answers
    // written under it need only their live places rewritten.
    std::uint64_t layout_serial_ = 0;
    bool has_spot_requests_ = false;
    // Why paths cannot be generated, found by the layout.
    std::optional<RVError> layout_error_;
};

}  // namespace ravelind
