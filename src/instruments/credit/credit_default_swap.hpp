#pragma once
// A single-name credit default swap: a running spread paid at a premium
// frequency from the start to the maturity date, against protection on a
// credit name paying one minus the recovery rate on default. Plain numbers;
// the CDS pricer generates both legs on the name's survival curve.

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/discountable.hpp"
#include "core/instrument.hpp"
#include "core/side.hpp"
#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "instruments/make_frame.hpp"
#include "time/date.hpp"
#include "time/day_counter.hpp"
#include "time/frequency.hpp"
#include "utils/error.hpp"

namespace ravelind {

class CreditDefaultSwap final : public Instrument, public Discountable {
public:
    // Checks, in this order, that the credit index names a credit, that the
    // start precedes the maturity and that 0 <= recovery < 1 (NaN fails).
    // The spread must be finite; the frequency and day counter are taken as given.
    static Result<CreditDefaultSwap> make(std::string identifier, MarketIndex credit_index, MarketIndex discount_index,
                                          Currency currency, Date start_date, Date maturity_date,
                                          Frequency premium_frequency, DayCounter day_counter, double spread,
                                          double recovery);

    std::string identifier() const override { return identifier_; }
    AssetClass asset_class() const override { return AssetClass::Credit; }
    std::optional<MarketIndex> discount_index() const override { return discount_index_; }
    Currency currency() const override { return currency_; }

    const MarketIndex& credit_index() const { return credit_index_; }
    // The running premium rate per year.
    double spread() const { return spread_; }
    double recovery() const { return recovery_; }
    const Date& start_date() const { return start_date_; }
    const Date& maturity_date() const { return maturity_date_; }
    Frequency premium_frequency() const { return premium_frequency_; }
    // Of the premium accruals.
    DayCounter day_counter() const { return day_counter_; }

private:
    CreditDefaultSwap() = default;

    std::string identifier_;
    MarketIndex credit_index_ = MarketIndex::credit("");
    MarketIndex discount_index_ = MarketIndex::Kind::SOFR;
    double spread_ = 0.0;
    double recovery_ = 0.0;
    Date start_date_;
    Date maturity_date_;
    Frequency premium_frequency_ = Frequency::Quarterly;
    DayCounter day_counter_ = DayCounter::Actual360;
    Currency currency_ = Currency::USD;
};

// The swap with the position data of the trade that holds it.
struct CdsTrade {
    CreditDefaultSwap swap;
    // Per unit of protection; 1.0 when the trade gives none.
    double notional = 1.0;
    Date trade_date;
    Side side = Side::LongReceive;
};

// The terms of a CDS as the Python maker collects them; the swap itself is
// built by `CreditDefaultSwap::make`.
struct MakeCreditDefaultSwap {
    std::optional<std::string> identifier;
    std::optional<MarketIndex> credit_index;
    std::optional<MarketIndex> discount_index;
    std::optional<Currency> currency;
    std::optional<Date> start_date;
    std::optional<Date> maturity_date;
    std::optional<Frequency> premium_frequency;
    std::optional<DayCounter> day_counter;
    std::optional<double> spread;
    std::optional<double> recovery;
};

namespace makecreditdefaultswap {

// A required setting, or ValueNotSet with its display name ("Spread").
template <class V>
Result<V> required(const std::optional<V>& setting, std::string_view display_name) {
    return maker::required_setting(setting, display_name);
}

}  // namespace makecreditdefaultswap

}  // namespace ravelind
