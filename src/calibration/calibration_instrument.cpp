// Turning quotes into calibration instruments: the dispatch by quote kind,
// the builders of the rate instruments and the pillar dates.

#include "calibration/calibration_instrument.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "indices/rate_index_details.hpp"
#include "instruments/equity/make_equity_european_option.hpp"
#include "instruments/fixedincome/make_fixed_rate_bond.hpp"
#include "instruments/fixedincome/make_fixed_rate_deposit.hpp"
#include "instruments/fx/make_fx_european_option.hpp"
#include "instruments/fx/make_fx_forward.hpp"
#include "instruments/rates/make_basis_swap.hpp"
#include "instruments/rates/make_cap_floor.hpp"
#include "instruments/rates/make_cross_currency_swap.hpp"
#include "instruments/rates/make_overnight_index_swap.hpp"
#include "instruments/rates/make_rate_futures.hpp"
#include "instruments/rates/make_swap.hpp"
#include "instruments/rates/make_swaption.hpp"
#include "instruments/rates/ois_conventions.hpp"
#include "time/imm.hpp"
#include "time/quote_dates.hpp"

namespace ravelind {

namespace {

// Turns an absent quote field into a ValueNotSet error carrying the given message, so that a
// builder can unwrap its fields one after another and stop at the first that is missing. The value
// is returned as a copy.
template <class V>
Result<V> required(const std::optional<V>& value, std::string_view message) {
    if (!value) return Unexpected(RVError::value_not_set(std::string(message)));
    return *value;
}

// The same for the market index, with the error text completed by the kind of quote.
Result<MarketIndex> required_index(const QuoteDetails& d, std::string_view kind) {
    if (!d.market_index) return Unexpected(RVError::value_not_set(fmt::format("Market index on {}", kind)));
    return *d.market_index;
}

// Only the day counter gives way to the quote's; compounding and frequency stay those of the
// convention passed in.
RateDefinition with_day_counter(RateDefinition definition, const std::optional<DayCounter>& day_counter) {
    if (day_counter) definition.day_counter = *day_counter;
    return definition;
}

template <class T>
Date leg_end(const Leg<T>& leg) {
    return leg.end_date;
}

// Reads exactly the first two legs, so the argument must hold at least two. Legs ending after 5
// and 5.25 years give the latter.
template <class Legs>
Date later_leg_end(const Legs& legs) {
    return std::max(leg_end(legs[0]), leg_end(legs[1]));
}

// The coupon dates an OIS quote's pillar rules read.
struct OisDates {
    Date effective;
    Date maturity;
    Date last_relevant;
};

// Walks the coupons of both legs once and collects the widest accrual span and the last date that
// matters to the swap. The last relevant date starts at the instrument's own pillar and can only
// move later. Flows that are neither fixed nor floating coupons add nothing, and without any
// coupon the effective and maturity dates stay default dates.
Result<OisDates> ois_dates(const OvernightIndexSwap& swap, const Date& pillar) {
    OisDates out{Date(), Date(), pillar};
    bool any = false;
    // The flag lets the first coupon set both ends outright; comparing with the default dates
    // could otherwise keep one of them as a bound.
    const auto coupon_span = [&](const Date& start, const Date& end) {
        if (!any || start < out.effective) out.effective = start;
        if (!any || end > out.maturity) out.maturity = end;
        any = true;
    };
    for (const Leg<double>& leg : swap.legs()) {
        for (const CashflowType<double>& flow : leg.cashflows) {
            if (const auto* fixed = std::get_if<FixedRateCoupon<double>>(&flow.variant())) {
                coupon_span(fixed->accrual_start_date, fixed->accrual_end_date);
            } else if (const auto* floating = std::get_if<FloatingRateCoupon<double>>(&flow.variant())) {
                coupon_span(floating->accrual_start_date, floating->accrual_end_date);
                // The index's own calendar decides which days count as observation days, so an
                // index without rate details makes the whole call fail.
                const Calendar calendar = RV_TRY(floating->index.rate_index_details()).calendar();
                // The end of accrual is first rolled forward to a business day, then moved back by
                // the lookback. With no lookback, an accrual ending on a Saturday before an
                // ordinary Monday is observed on that Monday, which is later than the coupon's own
                // end.
                Date observed = floating->accrual_end_date;
                while (!calendar.is_business_day(observed)) observed = RV_TRY(observed.advance(1, TimeUnit::Days));
                const auto& overnight = floating->overnight_conventions();
                // A floating coupon without overnight conventions counts as having no lookback.
                const std::int32_t lookback = overnight ? overnight->lookback_days : 0;
                observed = RV_TRY(calendar.advance(observed, -lookback, TimeUnit::Days,
                                                   BusinessDayConvention::Unadjusted, false));
                // Payment can fall after both the accrual end and the observation: with a payment
                // two days after an accrual end that is itself a business day and no lookback, the
                // payment date wins.
                out.last_relevant = std::max({out.last_relevant, floating->payment_date, observed});
            }
        }
    }
    return out;
}

// Looked up by the variant's index, so the names must stand in the order of its alternatives. A
// surplus name does not compile, but a missing one leaves an empty name at the end; add or reorder
// both together.
constexpr std::array<std::string_view, std::variant_size_v<CalibrationInstrumentVariant>> kind_names{
    "FixedRateDeposit", "FixedRateBond", "OIS", "Swap", "BasisSwap", "RateFutures", "FxForward",
    "FixFloatCrossCurrencySwap", "FloatFloatCrossCurrencySwap", "EquityCall", "EquityPut", "FxCall", "FxPut",
    "CapFloor", "CapletFloorlet", "EuropeanSwaption"};

// The number the swaption and cap instruments carry as their strike.
double numeric_strike(const std::optional<Strike>& strike, double value) {
    // Without a strike the quoted level itself becomes the strike: a level of 0.03 gives 0.03. An
    // at-the-money strike gives 0.0 and a relative one its bare offset, so 0.01 stays 0.01 with no
    // forward added; in these cases the quoted level is not used.
    if (!strike) return value;
    switch (strike->kind()) {
        case Strike::Kind::Absolute: return strike->value();
        case Strike::Kind::Atm: return 0.0;
        case Strike::Kind::Relative: return strike->value();
    }
    // Reached only by a strike kind that no case names.
    return value;
}

}  // namespace

// ---------------------------------------------------------------- the instrument

std::string_view CalibrationInstrumentType::name() const { return kind_names[index()]; }

std::string CalibrationInstrumentType::debug() const {
    return fmt::format("CalibrationInstrumentType::{}", name());
}

// Gives the date at which the instrument pins a curve or volatility: the end of the leg or
// contract, the delivery, the expiry or the fixing, by kind. Payment lags are not looked at here;
// for OIS quotes calibration_pillar_date refines the result.
Result<Date> CalibrationInstrumentType::pillar_date() const {
    // The branch is chosen at compile time for each alternative. Equity and FX options are
    // recognized by having an `option` member with an expiry date, not by type, and whatever
    // matches no branch must offer two legs through legs(), or the code does not compile.
    return std::visit(
        [](const auto& instrument) -> Result<Date> {
            using I = std::decay_t<decltype(instrument)>;
            if constexpr (std::is_same_v<I, FixedRateDeposit<double>>) return leg_end(instrument.leg());
            else if constexpr (std::is_same_v<I, FixedRateBondCalibration>) return leg_end(instrument.bond.leg());
            else if constexpr (std::is_same_v<I, RateFutures>) return instrument.end_date();
            else if constexpr (std::is_same_v<I, FxForwardCalibration>) return instrument.forward.delivery_date();
            else if constexpr (requires { instrument.option.expiry_date(); }) return instrument.option.expiry_date();
            else if constexpr (std::is_same_v<I, EuropeanSwaption<double>>) return instrument.expiry_date();
            else if constexpr (std::is_same_v<I, CapletFloorlet>) return instrument.fixing_date();
            else if constexpr (std::is_same_v<I, CapFloor>) {
                // Checked first because front() on an empty list is undefined.
                if (instrument.caplets().empty())
                    return Unexpected(RVError::value_not_set("cap/floor has no caplet/floorlets"));
                Date latest = instrument.caplets().front().fixing_date();
                // The latest fixing counts, not the last payment: caplets fixing at 3, 6 and 9
                // months give 9 months. The list need not be sorted.
                for (const CapletFloorlet& caplet : instrument.caplets()) latest = std::max(latest, caplet.fixing_date());
                return latest;
            } else return later_leg_end(instrument.legs());
        },
        variant());
}

// ---------------------------------------------------------------- dispatch

Result<CalibrationInstrumentType> Quote::build_instrument(const Date& reference_date, Level level,
                                                          std::optional<double> fx_rate) const {
    // Read before the dispatch, so a quote without the requested level fails for every kind,
    // including bonds, caplets and options, whose builders do not take the value.
    const double value = RV_TRY(levels.value(level));
    // The FX rate serves only the cross-currency kinds.
    const double fx = fx_rate.value_or(1.0);
    // Each builder returns its own type; unwrapping it here lets the plain instrument convert to
    // the common type, while an error passes through unchanged. Kinds that are no calibration
    // instruments return an error, not an empty result.
    switch (details.instrument) {
        case QuoteInstrument::DiscountFactor:
        case QuoteInstrument::ZeroRate:
            return Unexpected(RVError::invalid_value(
                "Direct curve quotes are consumed by CurveConfiguration, not instrument builders"));
        case QuoteInstrument::FixedRateDeposit: return RV_TRY(build_fixed_rate_deposit(reference_date, value));
        // The level is not passed on: a bond is built from its coupon, and its price or yield
        // quote is matched only when the residual is taken.
        case QuoteInstrument::FixedRateBond: return RV_TRY(build_fixed_rate_bond(reference_date));
        case QuoteInstrument::BasisSwap: return RV_TRY(build_basis_swap(reference_date, value));
        case QuoteInstrument::OIS: return RV_TRY(build_ois(reference_date, value));
        case QuoteInstrument::Swap: return RV_TRY(build_swap(reference_date, value));
        case QuoteInstrument::Future: return RV_TRY(build_rate_futures(reference_date, value));
        case QuoteInstrument::ConvexityAdjustment:
            return Unexpected(RVError::not_implemented(
                fmt::format("Cannot build instrument for {} \u2014 it is a vol / auxiliary quote type",
                            debug_name(details.instrument))));
        case QuoteInstrument::Cds:
            return Unexpected(RVError::not_implemented(
                "CDS quotes are consumed by the credit curve bootstrapper, not the calibration-instrument builder"));
        case QuoteInstrument::EquityCall:
            // Calls and puts share one option class; the wrapper keeps them apart as alternatives
            // of the variant.
            return EquityCallOption{RV_TRY(build_equity_option(reference_date, OptionType::Call))};
        case QuoteInstrument::EquityPut:
            return EquityPutOption{RV_TRY(build_equity_option(reference_date, OptionType::Put))};
        case QuoteInstrument::FxCall: return FxCallOption{RV_TRY(build_fx_option(reference_date, OptionType::Call))};
        case QuoteInstrument::FxPut: return FxPutOption{RV_TRY(build_fx_option(reference_date, OptionType::Put))};
        case QuoteInstrument::FxForward: return RV_TRY(build_fx_forward(reference_date, value));
        case QuoteInstrument::CapletFloorlet: return RV_TRY(build_caplet_floorlet(reference_date));
        case QuoteInstrument::EuropeanSwaption: return RV_TRY(build_swaption(reference_date, value));
        case QuoteInstrument::CapFloor: return RV_TRY(build_cap_floor(reference_date, value));
        case QuoteInstrument::FixFloatCrossCurrencySwap:
            return RV_TRY(build_fix_float_cross_currency_swap(reference_date, value, fx));
        case QuoteInstrument::FloatFloatCrossCurrencySwap:
            return RV_TRY(build_float_float_cross_currency_swap(reference_date, value, fx));
    }
    // Every named kind returns above, so only a value outside them arrives here.
    stop("unknown quote instrument kind");
}

// The pillar a curve should use for this quote. Everything but an OIS keeps the instrument's own
// date; an OIS follows the pillar rule in its conventions, which can choose the last relevant
// date, the end of accrual or a date of its own.
Result<Date> Quote::calibration_pillar_date(const CalibrationInstrumentType& instrument) const {
    const Date pillar = RV_TRY(instrument.pillar_date());
    const auto* swap = std::get_if<OvernightIndexSwap>(&instrument.variant());
    // Both the built instrument and the quote must say OIS, since the rule is read from the
    // quote's conventions and the dates from the swap's coupons.
    if (!swap || details.instrument != QuoteInstrument::OIS) return pillar;
    const OisDates dates = RV_TRY(ois_dates(*swap, pillar));
    const OisConventions conventions = RV_TRY(details.ois_conventions());
    switch (conventions.pillar.kind) {
        case OisPillar::Kind::LastRelevantDate: return dates.last_relevant;
        case OisPillar::Kind::MaturityDate: return dates.maturity;
        // Leaves the switch for the range check below, the only rule whose date comes from the
        // quote and not from the swap.
        case OisPillar::Kind::CustomDate: break;
    }
    const Date custom = conventions.pillar.date;
    // Both ends are allowed. A custom date after the last accrual end is still accepted if it is
    // no later than the last payment or observation; one a day before the effective date is
    // refused.
    if (custom < dates.effective || custom > dates.last_relevant)
        return Unexpected(
            RVError::invalid_value("Custom OIS pillar must lie between effective and last relevant dates"));
    return custom;
}

// ---------------------------------------------------------------- builders

Result<FixedRateDeposit<double>> Quote::build_fixed_rate_deposit(const Date& reference_date, double value) const {
    // The deposit starts on the reference date itself, with no settlement lag, and runs for the
    // tenor. The level is its rate, on a notional of 1.0, and the same index supplies both the
    // rate conventions and the discount curve.
    const QuoteDetails& d = details;
    const Currency currency = RV_TRY(required(d.currency, "Currency on deposit quote"));
    const Period tenor = RV_TRY(required(d.tenor, "Tenor on deposit quote"));
    const MarketIndex index = RV_TRY(required_index(d, "deposit quote"));
    const Date maturity = RV_TRY(add_quote_tenor(reference_date, tenor, d.identifier));
    const auto conventions = RV_TRY(index.rate_index_details());
    return MakeFixedRateDeposit<double>()
        .with_identifier(d.identifier)
        .with_rate(value)
        .with_notional(1.0)
        .with_rate_definition(with_day_counter(conventions.rate_definition(), d.day_counter))
        .with_start_date(reference_date)
        .with_maturity_date(maturity)
        .with_currency(currency)
        .with_discount_index(index)
        .build();
}

Result<FixedRateBondCalibration> Quote::build_fixed_rate_bond(const Date& reference_date) const {
    const QuoteDetails& d = details;
    const Currency currency = RV_TRY(required(d.currency, "Currency on fixed rate bond quote"));
    const Period tenor = RV_TRY(required(d.tenor, "Tenor on fixed rate bond quote"));
    const MarketIndex index = RV_TRY(required_index(d, "fixed rate bond quote"));
    // The coupon comes from the quote's details and has no default, because the level is a price
    // or yield and cannot stand in for it.
    const double coupon = RV_TRY(required(d.coupon_rate, "Coupon rate on fixed-rate bond quote"));
    const Date maturity = RV_TRY(add_quote_tenor(reference_date, tenor, d.identifier));
    // One frequency serves both the payment schedule and the compounding of the coupon rate.
    // Changing it for one use only would make each coupon accrue on a basis that does not match
    // its period.
    const Frequency frequency = d.pay_leg_frequency.value_or(Frequency::Semiannual);
    const RateDefinition definition{d.day_counter.value_or(DayCounter::ActualActual), Compounding::Compounded,
                                    frequency};
    FixedRateBond<double> bond = RV_TRY(MakeFixedRateBond<double>()
                                            .with_identifier(d.identifier)
                                            .with_rate(coupon)
                                            .with_notional(1.0)
                                            .with_rate_definition(definition)
                                            .with_payment_frequency(frequency)
                                            .with_start_date(reference_date)
                                            .with_maturity_date(maturity)
                                            .with_currency(currency)
                                            .with_discount_index(index)
                                            .build());
    // A quote that does not say what its level anchors is taken as a yield.
    return FixedRateBondCalibration{std::move(bond),
                                    d.bond_calibration_strategy.value_or(BondCalibrationStrategy::AnchorYield)};
}

Result<Swap<double>> Quote::build_swap(const Date& reference_date, double value) const {
    const QuoteDetails& d = details;
    const Currency currency = RV_TRY(required(d.currency, "Currency on swap quote"));
    const Period tenor = RV_TRY(required(d.tenor, "Tenor on swap quote"));
    const MarketIndex index = RV_TRY(required_index(d, "swap quote"));
    const auto index_details = RV_TRY(index.rate_index_details());
    // Compared before any date is worked out, as the calendar and conventions used below belong to
    // the index's currency.
    if (index_details.currency() != currency)
        return Unexpected(RVError::invalid_value("Swap currency does not match its index"));
    // The conventions depend on the tenor, which is why a tenor is required even when the quote
    // gives an explicit maturity.
    const SwapConventions conventions = index_details.swap_conventions(tenor);
    // The quote's settlement days win over the convention's. The sign check below covers both
    // sources; zero is allowed and starts from the reference date.
    const std::int32_t settlement_days = d.settlement_days.value_or(conventions.settlement_days);
    if (settlement_days < 0) return Unexpected(RVError::invalid_value("Swap settlement days must be nonnegative"));
    const Calendar calendar = index_details.calendar();
    const Date spot = RV_TRY(
        calendar.advance(reference_date, settlement_days, TimeUnit::Days, BusinessDayConvention::Unadjusted, false));
    // The advance above is asked not to adjust its result, so this step puts the start on a
    // business day: a spot on a Saturday before an ordinary Monday becomes that Monday.
    const Date start = calendar.adjust(spot, BusinessDayConvention::Following);
    // An explicit maturity wins. Otherwise the tenor counts from the settled start, not from the
    // reference date, so a 5Y swap keeps its full five years after the lag.
    const Date end = d.maturity ? *d.maturity : RV_TRY(add_quote_tenor(start, tenor, d.identifier));
    // Mostly guards the explicit maturity, which may lie on or before the start; a swap of no
    // length is refused as well.
    if (!(start < end)) return Unexpected(RVError::invalid_value("Swap maturity must follow its settlement date"));
    // The quote's pay side describes the fixed leg and its receive side the floating leg. Each
    // frequency or day counter that the quote leaves out falls back to the index's convention for
    // this tenor.
    return MakeSwap<double>()
        .with_identifier(d.identifier)
        .with_fixed_rate(value)
        .with_notional(1.0)
        .with_currency(currency)
        .with_market_index(index)
        .with_start_date(start)
        .with_maturity_date(end)
        .with_rate_definition(with_day_counter(conventions.fixed_rate_definition, d.fixed_day_counter))
        .with_fixed_leg_frequency(d.pay_leg_frequency.value_or(conventions.fixed_leg_frequency))
        .with_floating_leg_frequency(d.receive_leg_frequency.value_or(conventions.floating_leg_frequency))
        .with_floating_day_counter(d.floating_day_counter.value_or(conventions.floating_day_counter))
        .with_business_day_convention(conventions.business_day_convention)
        .with_calendar(calendar)
        .build();
}

Result<OvernightIndexSwap> Quote::build_ois(const Date& reference_date, double value) const {
    const QuoteDetails& d = details;
    const Currency currency = RV_TRY(required(d.currency, "Currency on OIS quote"));
    const Period tenor = RV_TRY(required(d.tenor, "Tenor on OIS quote"));
    const MarketIndex index = RV_TRY(required_index(d, "OIS quote"));
    const auto index_details = RV_TRY(index.rate_index_details());
    if (index_details.currency() != currency)
        return Unexpected(RVError::invalid_value("OIS currency does not match its index"));
    // Unlike build_swap, the conventions come from the quote's details and not straight from the
    // index, so they already carry what the quote says about the OIS. Only the floating day
    // counter is laid over them here.
    OisConventions conventions = RV_TRY(d.ois_conventions());
    if (d.floating_day_counter) conventions.floating_day_counter = *d.floating_day_counter;
    // The maker receives the reference date and the tenor, not a start date; no settlement or roll
    // is worked out here as it is for the plain swap.
    MakeOvernightIndexSwap maker = MakeOvernightIndexSwap()
                                       .with_market_index(index)
                                       .with_conventions(std::move(conventions))
                                       .with_identifier(d.identifier)
                                       .with_tenor(tenor)
                                       .with_fixed_rate(value)
                                       .with_notional(1.0)
                                       .with_reference_date(reference_date);
    // Set only when the quote names a maturity; otherwise the maker has the tenor alone to go by.
    if (d.maturity) maker.maturity_date = *d.maturity;
    return maker.build();
}

Result<BasisSwap<double>> Quote::build_basis_swap(const Date& reference_date, double value) const {
    const QuoteDetails& d = details;
    const Currency currency = RV_TRY(required(d.currency, "Currency on basis swap quote"));
    const Period tenor = RV_TRY(required(d.tenor, "Tenor on basis swap quote"));
    // The receive leg's index. It is required separately because a basis swap needs two floating
    // indices, the quote's main index being the pay leg's.
    const MarketIndex secondary =
        RV_TRY(required(d.secondary_market_index, "Secondary market index on basis swap quote"));
    const MarketIndex index = RV_TRY(required_index(d, "basis swap quote"));
    const Date end = RV_TRY(add_quote_tenor(reference_date, tenor, d.identifier));
    // The level is the spread on the pay leg; the receive leg gets none. A level of 0.001 thus
    // adds ten basis points to the leg on the main index. The swap starts on the reference date,
    // with no settlement lag.
    MakeBasisSwap<double> maker = MakeBasisSwap<double>()
                                      .with_identifier(d.identifier)
                                      .with_notional(1.0)
                                      .with_currency(currency)
                                      .with_pay_market_index(index)
                                      .with_pay_spread(value)
                                      .with_receive_market_index(secondary)
                                      .with_start_date(reference_date)
                                      .with_maturity_date(end);
    // These are assigned as optionals: a field absent from the quote stays absent, and the choice
    // of a default is left to the maker. Substituting a value here would override that choice.
    maker.pay_leg_frequency = d.pay_leg_frequency;
    maker.receive_leg_frequency = d.receive_leg_frequency;
    maker.pay_day_counter = d.pay_day_counter;
    maker.receive_day_counter = d.receive_day_counter;
    return maker.build();
}

Result<RateFutures> Quote::build_rate_futures(const Date& reference_date, double value) const {
    const QuoteDetails& d = details;
    const std::string code = RV_TRY(required(d.contract_code, "Contract code on futures quote"));
    const MarketIndex index = RV_TRY(required_index(d, "futures quote"));
    // The contract code is resolved relative to the reference date, so the same code can mean
    // another contract when the calibration date moves.
    const Date start = RV_TRY(imm_contract_date(code, reference_date, d.identifier));
    // The period ends at the IMM date that follows the start, not at the start plus the index
    // tenor, so consecutive contracts can join without gap or overlap.
    const Date end = IMM::next_date(start, true);
    const auto index_details = RV_TRY(index.rate_index_details());
    // The level goes in as a futures price, not as a rate: about 96 and not 0.04. Nothing is
    // converted here.
    return MakeRateFutures()
        .with_identifier(d.identifier)
        .with_futures_price(value)
        .with_market_index(index)
        .with_rate_definition(with_day_counter(index_details.rate_definition(), d.day_counter))
        .with_start_date(start)
        .with_end_date(end)
        .build();
}

Result<EuropeanSwaption<double>> Quote::build_swaption(const Date& reference_date, double value) const {
    const QuoteDetails& d = details;
    const Period expiry_tenor = RV_TRY(required(d.option_expiry, "Option expiry on Swaption quote"));
    const Period tenor = RV_TRY(required(d.tenor, "Swap tenor on Swaption quote"));
    const MarketIndex index = RV_TRY(required_index(d, "Swaption quote"));
    const Currency currency = RV_TRY(required(d.currency, "Currency on Swaption quote"));
    // The expiry counts from the reference date and the swap's maturity from the expiry. A 1Yx5Y
    // quote therefore ends about six years from the reference date, not five.
    const Date expiry = RV_TRY(add_quote_tenor(reference_date, expiry_tenor, d.identifier));
    const Date maturity = RV_TRY(add_quote_tenor(expiry, tenor, d.identifier));
    // Looked up by the tenor of the underlying swap; the option's expiry plays no part in the
    // conventions.
    const SwapConventions conventions = RV_TRY(index.rate_index_details()).swap_conventions(tenor);
    // The underlying swap starts on the expiry date itself, without a spot lag. The strike goes
    // through numeric_strike, so the level is used only when the quote carries no strike.
    MakeSwaption<double> maker = MakeSwaption<double>()
                                     .with_identifier(d.identifier)
                                     .with_strike(numeric_strike(d.strike, value))
                                     .with_notional(1.0)
                                     .with_market_index(index)
                                     .with_currency(currency)
                                     .with_rate_definition(
                                         with_day_counter(conventions.fixed_rate_definition, d.fixed_day_counter))
                                     .with_expiry_date(expiry)
                                     .with_start_date(expiry)
                                     .with_maturity_date(maturity);
    maker.fixed_leg_frequency = d.pay_leg_frequency;
    maker.floating_leg_frequency = d.receive_leg_frequency;
    maker.floating_day_counter = d.floating_day_counter;
    return maker.build();
}

Result<CapFloor> Quote::build_cap_floor(const Date& reference_date, double value) const {
    const QuoteDetails& d = details;
    const Period tenor = RV_TRY(required(d.tenor, "Tenor on CapFloor quote"));
    const MarketIndex index = RV_TRY(required_index(d, "CapFloor quote"));
    const Currency currency = RV_TRY(required(d.currency, "Currency on CapFloor quote"));
    const Date maturity = RV_TRY(add_quote_tenor(reference_date, tenor, d.identifier));
    const auto index_details = RV_TRY(index.rate_index_details());
    // Always built as a cap; the quote has no say in the type here. As with the swaption, the
    // level becomes the strike only if none is given, and the first period starts on the reference
    // date.
    MakeCapFloor maker = MakeCapFloor()
                             .with_identifier(d.identifier)
                             .with_strike(numeric_strike(d.strike, value))
                             .with_notional(1.0)
                             .with_cap_floor_type(CapFloorType::Cap)
                             .with_market_index(index)
                             .with_currency(currency)
                             .with_rate_definition(with_day_counter(index_details.rate_definition(), d.day_counter))
                             .with_start_date(reference_date)
                             .with_maturity_date(maturity);
    // The quote's pay frequency sets the caplet spacing; if absent it is left unset for the maker.
    maker.frequency = d.pay_leg_frequency;
    return maker.build();
}

Result<CapletFloorlet> Quote::build_caplet_floorlet(const Date& reference_date) const {
    const QuoteDetails& d = details;
    const Period expiry = RV_TRY(required(d.option_expiry, "Option expiry on CapletFloorlet"));
    const Period index_tenor = RV_TRY(required(d.index_tenor, "Index tenor on CapletFloorlet"));
    const MarketIndex index = RV_TRY(required_index(d, "CapletFloorlet quote"));
    const Currency currency = RV_TRY(required(d.currency, "Currency on CapletFloorlet"));
    // The caplet covers one index period: it fixes at the option expiry and ends one index tenor
    // later. Expiry 1Y on a 3M index gives a period from 1Y to 1Y3M.
    const Date fixing = RV_TRY(add_quote_tenor(reference_date, expiry, d.identifier));
    const Date end = RV_TRY(add_quote_tenor(fixing, index_tenor, d.identifier));
    // Only two distinct dates go in, each twice, so neither a fixing lag nor a payment lag is
    // applied. A missing strike means at the money, and it is kept as a Strike, not reduced to a
    // number as for caps and swaptions.
    return CapletFloorlet(d.identifier, d.strike.value_or(Strike::atm()), index, fixing, fixing, end, end,
                          CapletFloorletType::Caplet, d.day_counter, currency);
}

Result<FxForwardCalibration> Quote::build_fx_forward(const Date& reference_date, double value) const {
    const QuoteDetails& d = details;
    // The pay currency is the base of the pair and the receive currency its quote currency.
    // Swapping them would turn the forward price into its inverse.
    const Currency base = RV_TRY(required(d.pay_currency, "Base currency on FX forward quote"));
    const Currency quote = RV_TRY(required(d.receive_currency, "Quote currency on FX forward quote"));
    const Period tenor = RV_TRY(required(d.tenor, "Tenor on FX forward quote"));
    // No default, unlike the bond's strategy: an outright price and forward points differ too much
    // in size for either to be assumed.
    const FxForwardCalibrationStrategy strategy =
        RV_TRY(required(d.fx_forward_calibration_strategy, "Calibration strategy on FX forward quote"));
    const Date delivery = RV_TRY(add_quote_tenor(reference_date, tenor, d.identifier));
    MakeFxForward maker = MakeFxForward()
                              .with_identifier(d.identifier)
                              .with_base_currency(base)
                              .with_quote_currency(quote)
                              .with_delivery_date(delivery);
    // Exactly one of the two fields is set. With spot at 1.10, an outright quote of 1.12 and a
    // points quote of 0.02 describe the same forward; points are in units of the price, with no
    // scaling here.
    if (strategy == FxForwardCalibrationStrategy::AnchorOutrightPrice) maker.forward_price = value;
    else maker.forward_points = value;
    // The strategy travels with the forward, since the residual has to know whether to compare the
    // level with the outright or with the difference from spot.
    return FxForwardCalibration{RV_TRY(maker.build()), strategy};
}

Result<FxEuropeanOption> Quote::build_fx_option(const Date& reference_date, OptionType option_type) const {
    const QuoteDetails& d = details;
    // Must be present, but any strike kind is accepted; it is passed on as it stands, and the
    // level is not used as a substitute.
    const Strike strike = RV_TRY(required(d.strike, "Strike on FX option quote"));
    const Period tenor = RV_TRY(required(d.tenor, "Tenor on FX option quote"));
    const Currency base = RV_TRY(required(d.pay_currency, "Base currency on FX option quote"));
    const Currency quote = RV_TRY(required(d.receive_currency, "Quote currency on FX option quote"));
    // Formed before the expiry, so an invalid pair of currencies is reported ahead of a bad tenor.
    const FxPair pair = RV_TRY(FxPair::make(base, quote));
    const Date expiry = RV_TRY(add_quote_tenor(reference_date, tenor, d.identifier));
    // The option needs its pair: the one of the two currencies just checked.
    return MakeFxEuropeanOption()
        .with_identifier(d.identifier)
        .with_strike(strike)
        .with_expiry_date(expiry)
        .with_option_type(option_type)
        .with_base_currency(base)
        .with_quote_currency(quote)
        .with_pair(pair)
        .build();
}

Result<EquityEuropeanOption> Quote::build_equity_option(const Date& reference_date, OptionType option_type) const {
    const QuoteDetails& d = details;
    // No at-the-money default here, in contrast to the caplet: an equity option quote without a
    // strike is an error.
    const Strike strike = RV_TRY(required(d.strike, "Strike on equity option quote"));
    const Period tenor = RV_TRY(required(d.tenor, "Tenor on equity option quote"));
    const Currency currency = RV_TRY(required(d.currency, "Currency on equity option quote"));
    // The index stands for the underlying, and the option carries it so that pricing can find the
    // matching market data.
    const MarketIndex index = RV_TRY(required_index(d, "equity option quote"));
    const Date expiry = RV_TRY(add_quote_tenor(reference_date, tenor, d.identifier));
    return MakeEquityEuropeanOption()
        .with_identifier(d.identifier)
        .with_market_index(index)
        .with_expiry_date(expiry)
        .with_strike(strike)
        .with_option_type(option_type)
        .with_currency(currency)
        .build();
}

Result<FixFloatCrossCurrencySwap<double>> Quote::build_fix_float_cross_currency_swap(const Date& reference_date,
                                                                                    double value,
                                                                                    double fx_rate) const {
    const QuoteDetails& d = details;
    const Currency domestic = RV_TRY(required(d.pay_currency, "Domestic currency on xccy swap quote"));
    const Currency foreign = RV_TRY(required(d.receive_currency, "Foreign currency on xccy swap quote"));
    // Here the quote's main index is the foreign one, as the domestic leg is fixed and needs none.
    // In the float-float swap below the main index is the domestic one, so the two builders must
    // not be aligned by copying.
    const MarketIndex index = RV_TRY(required(d.market_index, "Foreign market index on xccy swap quote"));
    const Period tenor = RV_TRY(required(d.tenor, "Tenor on xccy swap quote"));
    const Date maturity = RV_TRY(add_quote_tenor(reference_date, tenor, d.identifier));
    // The fixed leg accrues as the foreign index does.
    const auto conventions = RV_TRY(index.rate_index_details());
    // The foreign notional is 1.0 and the domestic one the FX rate, so the legs start out equal in
    // worth when the rate is domestic units per foreign unit: at 1.10, 1.10 domestic against 1.0
    // foreign. The level is the fixed rate of the domestic leg.
    MakeFixFloatCrossCurrencySwap<double> maker =
        MakeFixFloatCrossCurrencySwap<double>()
            .with_identifier(d.identifier)
            .with_domestic_notional(fx_rate)
            .with_foreign_notional(1.0)
            .with_fixed_rate(value)
            .with_floating_index(index)
            .with_rate_definition(with_day_counter(conventions.rate_definition(), d.fixed_day_counter))
            .with_start_date(reference_date)
            .with_maturity_date(maturity)
            .with_domestic_currency(domestic)
            .with_foreign_currency(foreign);
    // The pay side of the quote is the domestic leg and the receive side the foreign leg, the same
    // pairing as for the currencies above.
    maker.domestic_leg_frequency = d.pay_leg_frequency;
    maker.foreign_leg_frequency = d.receive_leg_frequency;
    maker.floating_day_counter = d.floating_day_counter;
    return maker.build();
}

Result<FloatFloatCrossCurrencySwap<double>> Quote::build_float_float_cross_currency_swap(const Date& reference_date,
                                                                                        double value,
                                                                                        double fx_rate) const {
    const QuoteDetails& d = details;
    const Currency domestic = RV_TRY(required(d.pay_currency, "Domestic currency on ff-xccy swap quote"));
    const Currency foreign = RV_TRY(required(d.receive_currency, "Foreign currency on ff-xccy swap quote"));
    // The foreign leg reads the quote's secondary index; the main index, required below, belongs
    // to the domestic leg.
    const MarketIndex foreign_index =
        RV_TRY(required(d.secondary_market_index, "Foreign market index on ff-xccy swap quote"));
    const Period tenor = RV_TRY(required(d.tenor, "Tenor on ff-xccy swap quote"));
    const MarketIndex index = RV_TRY(required_index(d, "ff-xccy swap quote"));
    const Date maturity = RV_TRY(add_quote_tenor(reference_date, tenor, d.identifier));
    // The level is a spread on the domestic leg alone, and the foreign leg runs flat. Notionals
    // follow the fix-float swap: the FX rate against 1.0.
    MakeFloatFloatCrossCurrencySwap<double> maker = MakeFloatFloatCrossCurrencySwap<double>()
                                                        .with_identifier(d.identifier)
                                                        .with_domestic_notional(fx_rate)
                                                        .with_foreign_notional(1.0)
                                                        .with_domestic_spread(value)
                                                        .with_domestic_market_index(index)
                                                        .with_foreign_market_index(foreign_index)
                                                        .with_start_date(reference_date)
                                                        .with_maturity_date(maturity)
                                                        .with_domestic_currency(domestic)
                                                        .with_foreign_currency(foreign);
    maker.domestic_leg_frequency = d.pay_leg_frequency;
    maker.foreign_leg_frequency = d.receive_leg_frequency;
    // Each leg has its own day counter because both float; the fix-float swap instead takes one
    // for its floating leg and places the fixed leg's in the rate definition.
    maker.domestic_day_counter = d.pay_day_counter;
    maker.foreign_day_counter = d.receive_day_counter;
    return maker.build();
}

}  // namespace ravelind
