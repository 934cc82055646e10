#pragma once
// An outright exchange of two currencies on a delivery date at a contract
// rate, deliverable or settled net in a third currency (non-deliverable).
// Plain numbers only.

#include <optional>
#include <string>
#include <variant>

#include "core/instrument.hpp"
#include "core/side.hpp"
#include "currencies/currency.hpp"
#include "time/date.hpp"
#include "time/day_counter.hpp"

namespace ravelind {

struct DeliverableSettlement {
    friend bool operator==(const DeliverableSettlement&, const DeliverableSettlement&) = default;
};

// Settled by the difference, paid in the settlement currency and fixed on the
// fixing date (on or before delivery).
struct NonDeliverableSettlement {
    Currency settlement_currency;
    Date fixing_date;

    friend bool operator==(const NonDeliverableSettlement&, const NonDeliverableSettlement&) = default;
};

using FxSettlement = std::variant<DeliverableSettlement, NonDeliverableSettlement>;

class FxForward final : public Instrument {
public:
    // At least one of the price and the points is given (the builder sees to it).
    FxForward(std::optional<double> forward_price, std::optional<double> forward_points, std::string identifier,
              FxSettlement settlement, Date delivery_date, DayCounter day_counter, Currency base_currency,
              Currency quote_currency)
        : forward_price_(forward_price),
          forward_points_(forward_points),
          identifier_(std::move(identifier)),
          settlement_(settlement),
          delivery_date_(delivery_date),
          day_counter_(day_counter),
          base_currency_(base_currency),
          quote_currency_(quote_currency) {}

    std::string identifier() const override { return identifier_; }

    // The outright contract rate: units of the quote currency per unit of base.
    const std::optional<double>& forward_price() const { return forward_price_; }
    const std::optional<double>& forward_points() const { return forward_points_; }
    const FxSettlement& settlement() const { return settlement_; }
    bool is_deliverable() const { return std::holds_alternative<DeliverableSettlement>(settlement_); }
    // The settlement terms of a non-deliverable forward; none when deliverable.
    std::optional<Date> fixing_date() const;
    std::optional<Currency> settlement_currency() const;
    const Date& delivery_date() const { return delivery_date_; }
    DayCounter day_counter() const { return day_counter_; }
    Currency base_currency() const { return base_currency_; }
    Currency quote_currency() const { return quote_currency_; }

private:
    std::optional<double> forward_price_;
    std::optional<double> forward_points_;
    std::string identifier_;
    FxSettlement settlement_;
    Date delivery_date_;
    DayCounter day_counter_;
    Currency base_currency_;
    Currency quote_currency_;
};

inline std::optional<Date> FxForward::fixing_date() const {
    if (const auto* n = std::get_if<NonDeliverableSettlement>(&settlement_)) return n->fixing_date;
    return std::nullopt;
}

inline std::optional<Currency> FxForward::settlement_currency() const {
    if (const auto* n = std::get_if<NonDeliverableSettlement>(&settlement_)) return n->settlement_currency;
    return std::nullopt;
}

// The forward with the position data of the trade that holds it.
struct FxForwardTrade {
    FxForward forward;
    // Units of the base currency; 1.0 when the trade gives none.
    double notional = 1.0;
    Date trade_date;
    Side side = Side::LongReceive;
};

inline const FxForward& trade_instrument(const FxForwardTrade& trade) { return trade.forward; }

}  // namespace ravelind
