#pragma once
// A callable bond whose coupon and outstanding notional step from period to
// period: one leg of the principal advance, the coupons on the outstanding
// notional and a redemption wherever that notional steps down, with the
// positional lists it was built from and the issuer's call schedule. It
// exists in the differentiable form only.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ad/dual.hpp"
#include "core/instrument.hpp"
#include "core/side.hpp"
#include "currencies/currency.hpp"
#include "instruments/cashflows/cashflow_type.hpp"
#include "instruments/cashflows/leg.hpp"
#include "instruments/fixedincome/bond_pricing_anchor.hpp"
#include "instruments/fixedincome/call_schedule.hpp"
#include "time/date.hpp"
#include "time/day_counter.hpp"
#include "utils/error.hpp"

namespace ravelind {

class SteppedCouponBond final : public Instrument {
public:
    // Checks the units, the coupon definitions, the percentages, the leg's
    // principal advance and every call entry against the bond's life; the
    // calls are kept sorted by start date, refusing overlapping windows.
    static Result<SteppedCouponBond> make(std::string identifier, Leg<Dual> leg, Currency currency,
                                          std::vector<CashflowType<Dual>> coupons,
                                          std::vector<double> notional_percentages,
                                          std::vector<CallScheduleEntry> call_schedule, double units);

    std::string identifier() const override { return identifier_; }
    const Leg<Dual>& leg() const { return leg_; }
    Currency currency() const { return currency_; }
    // As given to the builder, one entry per period at most.
    const std::vector<CashflowType<Dual>>& coupons() const { return coupons_; }
    const std::vector<double>& notional_percentages() const { return notional_percentages_; }
    const std::vector<CallScheduleEntry>& call_schedule() const { return call_schedule_; }
    // Prices and call strikes are quoted per this many units of notional.
    double units() const { return units_; }

private:
    SteppedCouponBond() : leg_(AssetClass::FixedIncome, std::nullopt, Currency::USD) {}

    std::string identifier_;
    Leg<Dual> leg_;
    Currency currency_ = Currency::USD;
    std::vector<CashflowType<Dual>> coupons_;
    std::vector<double> notional_percentages_;
    std::vector<CallScheduleEntry> call_schedule_;
    double units_ = 100.0;
};

// Each in (0, 1], the first 1 within 1e-12, none above its predecessor.
Result<void> validate_notional_percentages(std::span<const double> percentages);

// The bond with the position data of the trade that holds it.
struct SteppedCouponBondTrade {
    SteppedCouponBond bond;
    BondPricingAnchor pricing_anchor;
    double notional = 0.0;
    Date trade_date;
    std::optional<Date> settlement_date;
    Side side = Side::LongReceive;
    std::optional<DayCounter> spread_day_counter;
};

inline const SteppedCouponBond& trade_instrument(const SteppedCouponBondTrade& trade) { return trade.bond; }

}  // namespace ravelind
