#pragma once
// A fixed leg against a leg of overnight coupons that compound or average a
// daily rate, both in the overnight index's currency; coupons only, with no
// exchange of notionals. Plain numbers only.

#include <array>
#include <string>
#include <vector>

#include "core/instrument.hpp"
#include "core/side.hpp"
#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "instruments/cashflows/leg.hpp"
#include "instruments/claims/contingent_claim.hpp"
#include "time/date.hpp"
#include "utils/error.hpp"

namespace ravelind {

class OvernightIndexSwap final : public Instrument {
public:
    // The swap, or InvalidValue unless the index is a daily overnight rate
    // index and the legs are non-empty fixed and overnight coupon legs in the
    // index's currency.
    static Result<OvernightIndexSwap> make(std::string identifier, Leg<double> fixed_leg, Leg<double> overnight_leg,
                                           MarketIndex market_index, Currency currency);

    std::string identifier() const override { return identifier_; }
    // The fixed leg first, the overnight leg second.
    const std::array<Leg<double>, 2>& legs() const { return legs_; }
    const Leg<double>& fixed_leg() const { return legs_[0]; }
    const Leg<double>& overnight_leg() const { return legs_[1]; }
    const MarketIndex& market_index() const { return market_index_; }
    Currency currency() const { return currency_; }

private:
    OvernightIndexSwap(std::string identifier, Leg<double> fixed_leg, Leg<double> overnight_leg,
                       MarketIndex market_index, Currency currency)
        : identifier_(std::move(identifier)),
          legs_{std::move(fixed_leg), std::move(overnight_leg)},
          market_index_(std::move(market_index)),
          currency_(currency) {}

    std::string identifier_;
    std::array<Leg<double>, 2> legs_;
    MarketIndex market_index_;
    Currency currency_;
};

struct OvernightIndexSwapTrade {
    OvernightIndexSwap swap;
    double notional = 0.0;
    Date trade_date;
    Side side = Side::LongReceive;

    // The claims of both legs, named by the swap's identifier.
    Result<std::vector<ContingentClaim>> into_contingent_claims() const {
        return ravelind::into_contingent_claims(std::vector<Leg<double>>(swap.legs().begin(), swap.legs().end()),
                                                swap.identifier());
    }
};

}  // namespace ravelind
