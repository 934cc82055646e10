#pragma once
// Bond analytics over the straight-bond engine: the pricing anchor checked
// against the product, the leg resolved (past fixings stored, later ones
// projected), the payments after settlement, accrued interest and principal,
// the spread that reproduces a quoted price (or the anchor's spread), one
// recorded valuation, and the answers: value, yield, modified duration,
// Z-spread, sensitivities and the cashflow table.
//
// The engine-specific parts (anchor and request checks, the market request,
// the valuation) are the engine's; `BondAnalytics<Engine>` is the pricer the
// evaluation driver calls.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/pricer.hpp"
#include "core/side.hpp"
#include "curves/primal_curve.hpp"
#include "indices/rate_index_details.hpp"
#include "instruments/fixedincome/fixed_rate_bond.hpp"
#include "pricers/fixedincome/bond_analytics.hpp"
#include "pricers/overnight_fixing.hpp"
#include "pricers/pricer_state.hpp"

namespace ravelind {

inline const FixedRateBond<Dual>& trade_instrument(const FixedRateBondTrade<Dual>& trade) { return trade.bond; }

// Whether a payment on the date is part of the bond's value: only those
// strictly after settlement are.
inline bool paid_after_settlement(const Date& payment_date, const Date& settlement) { return payment_date > settlement; }

// Whose past fixings a bond reads: the coupons its value includes, and with
// `FixingScope::Shown` also the earlier ones its table shows.
struct BondFixingScope {
    Date evaluation_date;
    Date settlement_date;
    FixingScope scope = FixingScope::Valued;

    bool reads(const Date& payment_date) const {
        return scope == FixingScope::Shown || paid_after_settlement(payment_date, settlement_date);
    }
};

// The payments of a leg strictly after settlement, sorted by date (one date
// keeping leg order); InvalidValue for kinds a bond engine does not value.
Result<std::vector<ResolvedCashflow<Dual>>> remaining_cashflows(const Leg<Dual>& leg, const Date& settlement);
// The redemptions strictly after settlement; refused when not positive.
Result<double> outstanding_principal(const Leg<Dual>& leg, const Date& settlement);
// The dirty price the anchor quotes, absent for the spread anchors.
Result<std::optional<double>> quoted_dirty_price(const BondPricingAnchor& anchor, const Leg<Dual>& leg,
                                                 const Date& settlement, double price_base, double principal);
// The discount curve, forward curves and past fixings of the leg's coupons
// in scope, and FX.
MarketDataRequest contractual_market_request(const Leg<Dual>& leg, const MarketIndex& discount_index,
                                             const BondFixingScope& fixings);
// The convention of yield and duration: the leg's fixed rate's.
Result<RateDefinition> yield_rate_definition(const FixedRateBondTrade<Dual>& trade);

// The engines' shared refusal when a bond has no issuer call schedule.
inline Result<void> refuse_oas_requests(std::span<const Request> requests) {
    for (const Request& r : requests)
        if (r.kind() == Request::Kind::OAS)
            return Unexpected(RVError::invalid_value("OAS is not defined for a bond without an issuer call schedule"));
    return {};
}

// What an engine's `prepare` gives the analytics: the answer of the market
// and the engine's plain model, kept for the whole evaluation.
template <class MD, class Model>
struct PreparedBond {
    MD market_data;
    Model model;
};

// The straight engine's model: none.
struct NoBondModel {};

template <class MD, class Model = NoBondModel, class Kept = NoBondModel>
class BondState final : public MarketDataState<BondState<MD, Model, Kept>, MD> {
public:
    explicit BondState(MD market_data) : MarketDataState<BondState<MD, Model, Kept>, MD>(std::move(market_data)) {}

    // The engine's plain model from `prepare`.
    Model model{};
    // What the plain valuations built that the recorded one may take over.
    Kept kept{};

    std::optional<Dual> spread;
    std::vector<Leg<Dual>> legs;
    std::string spread_label;
    MarketIndex discount_index = MarketIndex::Kind::SOFR;
    double spread_value = 0.0;
    Date evaluation_date;
    Date settlement_date;
    DayCounter spread_day_counter = DayCounter::Actual365;
    // The plain payments after settlement and their value at settlement, for
    // the yield and the duration.
    std::vector<ResolvedCashflow<double>> plain_flows;
    double dirty_settlement_value = 0.0;
};

// The rate of a coupon of the index over its accrual period: the stored
// fixing when it started accruing before E, else the forward of the index's curve.
template <class MD>
Result<Dual> resolve_coupon_fixing(const MD& md, const MarketIndex& index, const Date& start, const Date& end,
                                   const Date& evaluation_date) {
    if (start < evaluation_date) {
        const auto series = md.fixings.find(index);
        if (series != md.fixings.end()) {
            const auto found = series->second.find(start);
            if (found != series->second.end()) return Dual(found->second);
        }
        return Unexpected(
            RVError::not_found(fmt::format("Fixing for index {} on date {} not found", index, start.to_string())));
    }
    const auto& curves = market_data_access::discount_curves(md);
    const auto curve = curves.find(index);
    if (curve == curves.end()) return Unexpected(RVError::not_found(fmt::format("Forward curve not found for {}", index)));
    const RateIndexDetails details = RV_TRY(index.rate_index_details());
    const RateDefinition definition = details.rate_definition();
    return curve->second.curve()->forward_rate(start, end, definition.compounding, definition.frequency);
}

// A floating coupon on an overnight index that started accruing before E:
// its period compounded from the stored fixings and the index's curve.
template <class MD>
Result<Dual> compounded_bond_coupon_rate(const MD& md, const FloatingRateCoupon<Dual>& coupon,
                                         const OvernightCouponConventions& conventions, const Date& evaluation_date) {
    const auto& curves = market_data_access::discount_curves(md);
    const auto curve = curves.find(coupon.index);
    if (curve == curves.end())
        return Unexpected(RVError::not_found(fmt::format("Forward curve not found for {}", coupon.index)));
    const auto forwarding = curve->second.curve();
    const auto series = md.fixings.find(coupon.index);
    const auto fixing = [&](const Date& day) -> std::optional<double> {
        if (series == md.fixings.end()) return std::nullopt;
        const auto found = series->second.find(day);
        if (found == series->second.end()) return std::nullopt;
        return found->second;
    };
    return compounded_overnight_rate(coupon, conventions, evaluation_date, true, curve_factors(forwarding), fixing);
}

// A copy of the leg with the rate of every floating and option-embedded
// coupon in scope stored.
template <class MD>
Result<Leg<Dual>> resolve_leg(const Leg<Dual>& leg, const MD& md, const BondFixingScope& fixings) {
    const Date& evaluation_date = fixings.evaluation_date;
    Leg<Dual> resolved = leg;
    for (auto& flow : resolved.cashflows) {
        auto& v = flow.variant();
        if (auto* c = std::get_if<FloatingRateCoupon<Dual>>(&v)) {
            if (!fixings.reads(c->payment_date)) continue;
            if (const auto conventions = compounding_conventions(*c, evaluation_date, true))
                c->set_fixing(RV_TRY(compounded_bond_coupon_rate(md, *c, *conventions, evaluation_date)));
            else
                c->set_fixing(RV_TRY(
                    resolve_coupon_fixing(md, c->index, c->accrual_start_date, c->accrual_end_date, evaluation_date)));
        } else if (auto* c = std::get_if<OptionEmbeddedCoupon<Dual>>(&v)) {
            if (!fixings.reads(c->payment_date)) continue;
            if (const auto period = RV_TRY(compounded_option_period(*c, evaluation_date)))
                c->fixing = RV_TRY(compounded_bond_coupon_rate(md, *period, OvernightCouponConventions{}, evaluation_date));
            else
                c->fixing = RV_TRY(
                    resolve_coupon_fixing(md, c->index, c->accrual_start_date, c->accrual_end_date, evaluation_date));
        }
    }
    return resolved;
}

// The valuation of fixed inputs at any spread by discounting them.
template <class T>
struct DiscountedValuation {
    const BondValuationInputs<T>* inputs;
    Result<T> value(const T& spread) const { return discounted_value(*inputs, spread); }
    NoBondModel kept() const { return {}; }
};

// The straight bond: discounting at the curve plus the spread.
struct StraightBondEngine {
    using Trade = FixedRateBondTrade<Dual>;
    template <class T>
    using Model = NoBondModel;
    using Kept = NoBondModel;
    static constexpr bool answers_yield = true;

    static Result<void> check_anchor(const Trade& trade) {
        if (trade.pricing_anchor.kind() == BondPricingAnchor::Kind::OAS)
            return Unexpected(RVError::invalid_value("OAS requires a bond with an issuer call schedule"));
        return {};
    }
    static Result<void> check_requests(const Trade&, std::span<const Request> requests) {
        return refuse_oas_requests(requests);
    }
    static Result<void> check_dates(const Trade&, const Date&, const Date&) { return {}; }
    static std::string_view spread_suffix(const Trade&) { return ".ZSpread"; }
    static std::span<const CallScheduleEntry> call_schedule(const Trade&) { return {}; }
    static Result<RateDefinition> rate_definition(const Trade& trade) { return yield_rate_definition(trade); }

    // The contractual request alone.
    template <class M>
    static Result<PreparedBond<MarketAnswer<M>, NoBondModel>> prepare(const Trade& trade, const MarketIndex& index,
                                                                      M& market, const BondFixingScope& fixings) {
        auto answer = RV_TRY(market.handle_request(contractual_market_request(trade.bond.leg(), index, fixings)));
        return PreparedBond<MarketAnswer<M>, NoBondModel>{std::move(answer), NoBondModel{}};
    }
    template <class MD>
    static Result<NoBondModel> ad_model(const NoBondModel&, const MD&) {
        return NoBondModel{};
    }
    template <class T>
    static Result<DiscountedValuation<T>> valuation(const NoBondModel&, const BondValuationInputs<T>& inputs,
                                                    const Kept& = {}) {
        return DiscountedValuation<T>{&inputs};
    }
    template <class T>
    static Result<T> value(const NoBondModel&, const BondValuationInputs<T>& inputs, const T& spread) {
        return discounted_value(inputs, spread);
    }
};

// The one evaluation of every bond over its engine: the engine gives the
// trade type, the checks that depend on it, its market data and model, and
// its valuation; everything else (anchoring, leg resolution, the searches,
// the recorded valuation, the answers) is shared.
template <class Engine>
class BondAnalytics : public DiscountPolicyHolder {
public:
    using Trade = typename Engine::Trade;
    using PlainModel = typename Engine::template Model<double>;
    using Kept = typename Engine::Kept;
    template <class MD>
    using State = BondState<MD, PlainModel, Kept>;
    static constexpr std::string_view missing_request_message = "Missing market-data request for bond";

    Result<void> check_requests(const Trade& trade, std::span<const Request> requests) const {
        RV_CHECK(trade.pricing_anchor.validate());
        RV_CHECK(Engine::check_anchor(trade));
        return Engine::check_requests(trade, requests);
    }

    // The contractual request; an evaluation asks through `prepare`.
    std::optional<MarketDataRequest> market_data_request(const Trade& trade) const {
        auto index = discount_index(trade);
        if (!index) return std::nullopt;
        return contractual_market_request(trade_instrument(trade).leg(), *index,
                                          BondFixingScope{Date::empty(), Date::empty(), FixingScope::Valued});
    }

    // The dates, the discount index, then the engine's market data and model.
    template <MarketDataProvider M>
    Result<PreparedBond<MarketAnswer<M>, PlainModel>> prepare(const Trade& trade, M& market, const Date& evaluation_date,
                                                              FixingScope scope) const {
        const Date settlement = trade.settlement_date.value_or(evaluation_date);
        if (settlement < evaluation_date)
            return Unexpected(RVError::invalid_value("Bond settlement date cannot precede the evaluation date"));
        RV_CHECK(Engine::check_dates(trade, settlement, evaluation_date));
        const MarketIndex index = RV_TRY(discount_index(trade));
        return Engine::prepare(trade, index, market, BondFixingScope{evaluation_date, settlement, scope});
    }

    Result<MarketIndex> discount_index(const Trade& trade) const {
        const DiscountPolicy* policy = discount_policy();
        if (policy == nullptr) return Unexpected(RVError::value_not_set("Bond discount policy"));
        return policy->accept(trade_instrument(trade).leg());
    }

    // Everything up to the recorded valuation: the spread, the plain value at
    // settlement, then one valuation on the tape.
    template <class MD>
    Result<State<MD>> make_state(const Trade& trade, PreparedBond<MD, PlainModel>&& prepared, Date evaluation_date) const {
        const auto& bond = trade_instrument(trade);
        const MarketIndex index = RV_TRY(discount_index(trade));
        const Date settlement = trade.settlement_date.value_or(evaluation_date);
        const MD& answer = prepared.market_data;
        const auto& curves = market_data_access::discount_curves(answer);
        const auto found = curves.find(index);
        if (found == curves.end())
            return Unexpected(RVError::not_found(fmt::format("Discount curve not found for index {}", index)));
        DayCounter spread_dc = DayCounter::Actual365;
        std::vector<ResolvedCashflow<double>> flows;
        double spread = trade.pricing_anchor.value();
        double settlement_value = 0.0;
        Kept kept{};
        {
            // Read borrow of the curve, released before the recording places its pillars.
            const auto element = found->second.curve();
            spread_dc = trade.spread_day_counter.value_or(element->day_counter());
            const Leg<Dual> resolved =
                RV_TRY(resolve_leg(bond.leg(), answer, BondFixingScope{evaluation_date, settlement, FixingScope::Valued}));
            flows = plain_cashflows(RV_TRY(remaining_cashflows(resolved, settlement)));
            const PrimalCurve plain_curve(*element);
            const std::string identifier = bond.identifier();
            const BondValuationInputs<double> inputs{plain_curve, flows,  settlement, spread_dc,
                                                     resolved,    Engine::call_schedule(trade), bond.units(), identifier};
            const double principal = RV_TRY(outstanding_principal(resolved, settlement));
            const double base = bond.units();
            const std::optional<double> dirty =
                RV_TRY(quoted_dirty_price(trade.pricing_anchor, resolved, settlement, base, principal));
            // Built once: the search changes the spread alone. The value at
            // settlement serves the yield and the duration only; a bond that
            // answers neither values nothing in plain numbers without a search.
            if (dirty || Engine::answers_yield) {
                const auto valuation = RV_TRY(Engine::valuation(prepared.model, inputs));
                if (dirty) {
                    const BondObjective g = [&](double s) { return valuation.value(s); };
                    spread = RV_TRY(bracketed_root(g, principal * *dirty / base));
                }
                if constexpr (Engine::answers_yield) settlement_value = RV_TRY(valuation.value(spread));
                kept = valuation.kept();
            }
        }

        State<MD> state(std::move(prepared.market_data));
        state.model = std::move(prepared.model);
        state.kept = std::move(kept);
        state.legs = {bond.leg()};
        state.spread_label = bond.identifier() + std::string(Engine::spread_suffix(trade));
        state.discount_index = index;
        state.spread_value = spread;
        state.evaluation_date = evaluation_date;
        state.settlement_date = settlement;
        state.spread_day_counter = spread_dc;
        state.plain_flows = flows;
        state.dirty_settlement_value = settlement_value;
        RV_CHECK(build_ad_value(trade, state));
        return state;
    }

    // The one recorded valuation: the present value at the evaluation date,
    // signed by the trade's side and converted into the base currency.
    template <class S>
    Result<double> build_ad_value(const Trade& trade, S& state) const {
        state.spread.reset();
        return record_value(state, [&] { return record(trade, state); });
    }

    template <class S>
    Result<double> handle_value(const Trade& trade, S& state) const {
        if (state.kept_value().live()) return state.kept_value().value->value();
        return build_ad_value(trade, state);
    }

    // Curve pillars without a node count 0; surfaces, cubes, the spread and
    // FX must have theirs.
    template <class S>
    Result<SensitivityMap> handle_sensitivities(const Trade& trade, S& state) const {
        return sensitivity_step(
            *this, trade, state,
            [&](PillarSensitivities& pairs) -> Result<void> {
                const auto* md = state.market_data();
                if (md == nullptr) return Unexpected(RVError::value_not_set("Bond market data"));
                for (const auto& entry : market_data_access::discount_curves(*md))
                    RV_CHECK(pairs.add(entry.second.curve()->pillars(), MissingNode::Zero));
                RV_CHECK(market_data_access::add_volatility_pillars(*md, pairs));
                if (!state.spread) return Unexpected(RVError::value_not_set("Bond spread risk factor"));
                RV_CHECK(pairs.add(state.spread_label, *state.spread));
                pairs.add_read(RV_TRY(state.get_fx_sensitivities()));
                return {};
            },
            SensitivityOptions{.missing_value_message = "Bond PV", .missing_value_kind = ErrorKind::ValueNotSet});
    }

    // The resolved leg, signed by the trade's side; the value resolved the
    // coupons it includes, the table also the earlier ones.
    template <class S>
    Result<CashflowsTable> handle_cashflows(const Trade&, const S& state) const {
        const auto* md = state.market_data();
        if (md == nullptr) return Unexpected(RVError::value_not_set("Bond market data"));
        const Leg<Dual> shown = RV_TRY(resolve_leg(
            state.legs.front(), *md, BondFixingScope{state.evaluation_date, state.settlement_date, FixingScope::Shown}));
        return legs_cashflows_table(std::span<const Leg<Dual>>(&shown, 1));
    }

    template <class S>
    Result<std::optional<double>> handle_bond_analytics(const Trade& trade, S& state, Request request) const {
        switch (request.kind()) {
            case Request::Kind::YieldToMaturity:
            case Request::Kind::ModifiedDuration: {
                const RateDefinition definition = RV_TRY(Engine::rate_definition(trade));
                const double y =
                    RV_TRY(solve_yield(state.plain_flows, state.settlement_date, definition, state.dirty_settlement_value));
                if (request.kind() == Request::Kind::YieldToMaturity) return y;
                return RV_TRY(modified_duration(state.plain_flows, state.settlement_date, definition, y));
            }
            case Request::Kind::ZSpread:
            case Request::Kind::OAS: return state.spread_value;
            default: return std::nullopt;
        }
    }

private:
    // The valuation while the tape records, the state's pillars already placed.
    template <class S>
    Result<Dual> record(const Trade& trade, S& state) const {
        const auto& bond = trade_instrument(trade);
        auto* md = state.market_data_mut();
        if (md == nullptr) return Unexpected(RVError::value_not_set("Bond market data"));
        // Cubes are the callable engines' calibration sources; the state's
        // own placing leaves them out.
        market_data_access::put_cube_pillars_on_tape(*md);
        const Dual spread(state.spread_value);
        const auto model = RV_TRY(Engine::ad_model(state.model, *md));
        Leg<Dual> resolved = RV_TRY(
            resolve_leg(bond.leg(), *md, BondFixingScope{state.evaluation_date, state.settlement_date, FixingScope::Valued}));
        const auto flows = RV_TRY(remaining_cashflows(resolved, state.settlement_date));
        const auto& curves = market_data_access::discount_curves(*md);
        const auto found = curves.find(state.discount_index);
        if (found == curves.end()) return Unexpected(RVError::not_found("Bond discount curve"));
        Dual value;
        {
            const auto curve = found->second.curve();
            const std::string identifier = bond.identifier();
            const BondValuationInputs<Dual> inputs{*curve,   flows,    state.evaluation_date, state.spread_day_counter,
                                                   resolved, Engine::call_schedule(trade), bond.units(), identifier};
            const auto valuation = RV_TRY(Engine::valuation(model, inputs, state.kept));
            value = RV_TRY(valuation.value(spread));
        }
        const Dual side(static_cast<double>(sign(trade.side)));
        value = value * side;
        // The table reports the resolved leg on the trade's side.
        resolved.side = trade.side;
        state.legs = {std::move(resolved)};
        value = RV_TRY(in_base_currency(state, value, bond.currency()));
        state.spread = spread;
        return value;
    }
};

using BondPricer = BondAnalytics<StraightBondEngine>;

}  // namespace ravelind
