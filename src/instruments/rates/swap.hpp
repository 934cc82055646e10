#pragma once
// The plain interest-rate swap of one currency: a fixed leg against a
// floating leg on one rate index.

#include <array>
#include <string>
#include <vector>

#include "ad/dual.hpp"
#include "core/instrument.hpp"
#include "core/side.hpp"
#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "instruments/cashflows/leg.hpp"
#include "instruments/claims/contingent_claim.hpp"
#include "time/date.hpp"
#include "utils/error.hpp"

namespace ravelind {

// Pricers ask the discount policy for each leg: the swap answers no
// discountable operation itself.
template <class T>
class Swap final : public Instrument {
public:
    // Stored unchanged; nothing is validated.
    Swap(std::string identifier, Leg<T> fixed_leg, Leg<T> floating_leg, MarketIndex market_index, Currency currency)
        : identifier_(std::move(identifier)),
          legs_{std::move(fixed_leg), std::move(floating_leg)},
          market_index_(std::move(market_index)),
          currency_(currency) {}

    std::string identifier() const override { return identifier_; }
    // The fixed leg first, the floating leg second.
    const std::array<Leg<T>, 2>& legs() const { return legs_; }
    const Leg<T>& fixed_leg() const { return legs_[0]; }
    const Leg<T>& floating_leg() const { return legs_[1]; }
    // The floating leg's index.
    const MarketIndex& market_index() const { return market_index_; }
    Currency currency() const { return currency_; }

private:
    std::string identifier_;
    std::array<Leg<T>, 2> legs_;
    MarketIndex market_index_;
    Currency currency_;
};

template <class T>
struct SwapTrade {
    Swap<T> swap;
    double notional = 0.0;
    Date trade_date;
    Side side = Side::LongReceive;

    // The claims of both legs, named by the swap's identifier.
    Result<std::vector<ContingentClaim>> into_contingent_claims() const
        requires std::same_as<T, double>
    {
        return ravelind::into_contingent_claims(std::vector<Leg<double>>(swap.legs().begin(), swap.legs().end()),
                                                swap.identifier());
    }
};

extern template class Swap<double>;
extern template class Swap<Dual>;

}  // namespace ravelind
