#pragma once
// Shared pieces of the XVA tests: a recording tape for one test, claims, and
// a small market model whose paths are known in closed form.

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ad/dual.hpp"
#include "ad/tape.hpp"
#include "instruments/claims/contingent_claim.hpp"
#include "models/market_model.hpp"
#include "scripting/script_engine.hpp"
#include "time/day_counter.hpp"
#include "xva/exposure_simulation.hpp"

namespace ravelind::xva_testing {

inline Date d(int y, unsigned m, unsigned day) { return Date::from_ymd(y, m, day); }

// The calling thread's tape records for the scope and is rewound after it.
struct Recording {
    Recording() {
        rewind_to_init_fwd();
        start_recording_fwd();
    }
    ~Recording() {
        stop_recording_fwd();
        rewind_to_init_fwd();
    }
};

inline double adjoint_of(const Dual& x) { return x.adjoint().value().val.val; }

inline ContingentClaim fixed_claim(std::string trade, Date pay, double amount, double notional,
                                   Side side = Side::LongReceive, Currency currency = Currency::USD) {
    MakeContingentClaim m;
    m.trade_id = std::move(trade);
    m.leg_id = 0;
    m.side = side;
    m.payment_date = pay;
    m.currency = currency;
    m.notional = notional;
    m.evaluation_strategy = FixedAmount{amount};
    return std::move(m).build().value();
}

// A USD script on SOFR, compiled for valuation from `reference`.
inline std::shared_ptr<const ScriptEngine> compile_script(const std::vector<CodedEvent>& events, Date reference) {
    auto stream = EventStream::try_from(events);
    if (!stream) stop("script does not parse: {}", stream.error().to_string());
    auto engine = ScriptEngine::make(std::move(*stream), reference, Currency::USD, MarketIndex(MarketIndex::Kind::SOFR));
    if (!engine) stop("script does not compile: {}", engine.error().to_string());
    return std::make_shared<const ScriptEngine>(std::move(*engine));
}

// Payment `payment` of a script as a USD claim "SCR".
inline ContingentClaim scripted_claim(std::shared_ptr<const ScriptEngine> engine, Date pay, double notional = 1.0,
                                      Side side = Side::LongReceive, std::size_t payment = 0) {
    MakeContingentClaim m;
    m.trade_id = "SCR";
    m.leg_id = 0;
    m.side = side;
    m.payment_date = pay;
    m.currency = Currency::USD;
    m.notional = notional;
    m.evaluation_strategy = Scripted{ScriptedPayoff{std::move(engine), payment}};
    return std::move(m).build().value();
}

// A deterministic pseudo-random number in [-1, 1] of a path and a date.
inline double shock(std::uint64_t path, std::size_t date) {
    std::uint64_t x = path * 0x9E3779B97F4A7C15ull + date * 0xBF58476D1CE4E5B9ull + 0x94D049BB133111EBull;
    x ^= x >> 31;
    x *= 0xD6E8FEB86659FD93ull;
    x ^= x >> 32;
    return static_cast<double>(x >> 11) / static_cast<double>(1ull << 52) - 1.0;
}

// A flat short rate r + vol x shock(path, date) seen from each evaluation
// date: discount factors exp(-r_e τ) to the requested date, forward rates
// r_e, FX rates spot x (1 + vol x shock) for currencies other than USD.
class FakeModel final : public MarketModel {
public:
    FakeModel(Dual rate, Dual fx_spot, double vol, std::uint64_t n_paths)
        : rate_(std::move(rate)), fx_spot_(std::move(fx_spot)), vol_(vol), n_paths_(n_paths) {}

    // Runs before every path; a test's failure or stop goes here.
    std::function<Result<void>(std::uint64_t)> on_path;

    std::uint64_t n_paths() const override { return n_paths_; }
    Result<std::vector<std::vector<SimulationResponse>>> generate_path(std::uint64_t path) override {
        if (on_path) RV_CHECK(on_path(path));
        std::vector<std::vector<SimulationResponse>> out(dates_.size());
        for (std::size_t e = 0; e < dates_.size(); ++e) {
            const Dual r = rate_ + vol_ * shock(path, e);
            const Dual x = fx_spot_ * (1.0 + vol_ * shock(path, e + 1000));
            out[e].reserve(requests_.size());
            for (const auto& request : requests_) {
                SimulationResponse s;
                if (request.discount) {
                    const double tau = year_fraction(DayCounter::Actual365, dates_[e], request.discount->date);
                    s.discount_factor = Dual(exp(r * -tau));
                }
                if (request.forward) s.forward_rate = r;
                if (request.fx && request.fx->currency != Currency::USD) s.fx_rate = x;
                out[e].push_back(std::move(s));
            }
        }
        return out;
    }
    void set_evaluation_dates(std::vector<Date> dates) override { dates_ = std::move(dates); }
    void set_requests(std::vector<SimulationRequest> requests) override { requests_ = std::move(requests); }
    void set_request_dates(std::vector<std::optional<Date>>) override {}
    bool uses_compact_dated_requests() const override { return false; }
    Result<SimulationResponse> resolve_request(const Date&, const SimulationRequest&) const override {
        return Unexpected(RVError::not_implemented("fake"));
    }
    Result<Dual> resolve_discount_request(const Date&, const DiscountRequest&) const override {
        return Unexpected(RVError::not_implemented("fake"));
    }
    Result<Dual> resolve_forward_rate_request(const Date&, const ForwardRateRequest&) const override {
        return Unexpected(RVError::not_implemented("fake"));
    }
    Result<Dual> resolve_fx_request(const Date&, const FxRequest&) const override {
        return Unexpected(RVError::not_implemented("fake"));
    }
    Result<Dual> resolve_spot_request(const Date&, const SpotRequest&) const override {
        return Unexpected(RVError::not_implemented("fake"));
    }
    Result<Dual> resolve_path_dependent_request(const Date&, const PathDependentRequest&) const override {
        return Unexpected(RVError::not_implemented("fake"));
    }

private:
    Dual rate_;
    Dual fx_spot_;
    double vol_;
    std::uint64_t n_paths_;
    std::vector<Date> dates_;
    std::vector<SimulationRequest> requests_;
};

// A chunk set-up over the fake model: the rate and the FX spot are the
// inputs "fake.rate" and "fake.fx"; the base discount factors come from the
// flat rate.
class FakeSetup final : public XvaModelSetup {
public:
    double rate = 0.03;
    double fx_spot = 1.1;
    double vol = 0.0;
    std::uint64_t n_paths = 0;
    std::vector<SimulationRequest> requests;
    // When set, the requests are read from here at every chunk (an engine's).
    const std::vector<SimulationRequest>* shared_requests = nullptr;
    std::function<Result<void>(std::uint64_t)> on_path;

    Result<ChunkResult> with_model(std::span<const Date> grid, const ChunkBody& body) const override {
        const Dual r(rate);
        const Dual x(fx_spot);
        std::vector<LabelledInput> inputs{{"fake.rate", r}, {"fake.fx", x}};
        std::vector<Dual> factors;
        for (const Date& date : grid)
            factors.push_back(Dual(exp(r * -year_fraction(DayCounter::Actual365, grid.front(), date))));
        FakeModel model(r, x, vol, n_paths);
        model.on_path = on_path;
        model.set_evaluation_dates({grid.begin(), grid.end()});
        model.set_requests(shared_requests ? *shared_requests : requests);
        ChunkMarket market{model, inputs, factors, DayCounter::Actual365};
        return body(market);
    }
};

}  // namespace ravelind::xva_testing
