#pragma once
// A bullet or amortising bond paying a fixed coupon: one leg of the
// principal advance, the coupons and the redemptions.

#include <optional>
#include <string>
#include <vector>

#include "ad/dual.hpp"
#include "core/instrument.hpp"
#include "core/side.hpp"
#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "instruments/cashflows/leg.hpp"
#include "instruments/claims/contingent_claim.hpp"
#include "instruments/fixedincome/bond_pricing_anchor.hpp"
#include "time/date.hpp"
#include "time/day_counter.hpp"
#include "utils/error.hpp"

namespace ravelind {

template <class T>
class FixedRateBond final : public Instrument {
public:
    FixedRateBond(std::string identifier, Leg<T> leg, std::optional<MarketIndex> discount_index, double units,
                  Currency currency)
        : identifier_(std::move(identifier)),
          leg_(std::move(leg)),
          discount_index_(std::move(discount_index)),
          units_(units),
          currency_(currency) {}

    std::string identifier() const override { return identifier_; }
    const Leg<T>& leg() const { return leg_; }
    const std::optional<MarketIndex>& discount_index() const { return discount_index_; }
    // Prices are quoted per this many units of notional.
    double units() const { return units_; }
    Currency currency() const { return currency_; }

private:
    std::string identifier_;
    Leg<T> leg_;
    std::optional<MarketIndex> discount_index_;
    double units_;
    Currency currency_;
};

template <class T>
struct FixedRateBondTrade {
    FixedRateBond<T> bond;
    BondPricingAnchor pricing_anchor;
    // The trade's notional when it gives one, else the bond's.
    double notional = 0.0;
    Date trade_date;
    std::optional<Date> settlement_date;
    Side side = Side::LongReceive;
    std::optional<DayCounter> spread_day_counter;

    // The claims of the bond's leg taken on the trade's side, whatever side
    // the bond's own leg carries.
    Result<std::vector<ContingentClaim>> into_contingent_claims(std::string_view name) const
        requires std::same_as<T, double>
    {
        Leg<double> leg = bond.leg();
        leg.side = side;
        return ravelind::into_contingent_claims(leg, name);
    }
};

extern template class FixedRateBond<double>;
extern template class FixedRateBond<Dual>;

}  // namespace ravelind
