#pragma once
// What one evaluation returns: scalar answers, sensitivities by pillar label
// and the cashflow table with its per-row coupon descriptions.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/overnight_coupon_conventions.hpp"
#include "core/payoff_ops.hpp"
#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "rates/rate_definition.hpp"
#include "time/date.hpp"
#include "time/day_counter.hpp"
#include "utils/error.hpp"
#include "utils/record.hpp"

namespace ravelind {

// Sensitivities as two parallel columns: entry i pairs a label with a value.
struct SensitivityMap {
    std::vector<std::string> instrument_keys;
    std::vector<double> exposure;

    SensitivityMap with_instrument_keys(std::vector<std::string> labels) && {
        instrument_keys = std::move(labels);
        return std::move(*this);
    }
    SensitivityMap with_exposure(std::vector<double> values) && {
        exposure = std::move(values);
        return std::move(*this);
    }
    // One entry per distinct label, summed in entry order, labels in the order
    // first met; entries past the shorter column are dropped.
    SensitivityMap aggregate() const;

    friend bool operator==(const SensitivityMap&, const SensitivityMap&) = default;
};

// The kind of a cashflow row: the seven leg cashflow kinds, the two summary
// kinds, or any other kind name.
class CashflowKind {
public:
    enum class Kind : std::uint8_t {
        FixedRateCoupon,
        FloatingRateCoupon,
        OptionEmbeddedCoupon,
        Redemption,
        Disbursement,
        ConstantAmount,
        OptionEmbeddedCashflow,
        Interest,
        Capital,
        Other,
    };

    CashflowKind(Kind kind);  // NOLINT: the kinds without text convert implicitly
    static CashflowKind other(std::string text);
    // An exact match of one of the nine names, else Other holding the text.
    static CashflowKind from_str(std::string_view text);

    Kind kind() const { return kind_; }
    // The name, or the text of Other.
    std::string_view text() const;

    friend bool operator==(const CashflowKind&, const CashflowKind&) = default;
    // By variant position; two Other kinds by their texts in byte order.
    friend std::strong_ordering operator<=>(const CashflowKind& a, const CashflowKind& b);

private:
    CashflowKind(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;  // only for Other
};

struct CouponDetails {
    Date accrual_start;
    Date accrual_end;
    std::optional<MarketIndex> market_index{};
    std::optional<MarketIndex> forward_index{};
    // With the sign of the position.
    double notional = 0.0;
    std::optional<double> rate{};
    std::optional<double> spread{};
    DayCounter day_counter = DayCounter::Actual360;
    std::optional<RateDefinition> rate_definition{};
    std::optional<OvernightCouponConventions> overnight_conventions{};
    std::optional<PayoffOps> payoff{};

    // Copies are deep, the payoff tree included.
    CouponDetails clone() const { return *this; }

    CouponDetails with_floating_rate(MarketIndex index, double spread_over_index) && {
        market_index = std::move(index);
        spread = spread_over_index;
        return std::move(*this);
    }
    CouponDetails with_forward_index(MarketIndex index) && {
        forward_index = std::move(index);
        return std::move(*this);
    }
    CouponDetails with_payoff(PayoffOps expression) && {
        payoff = std::move(expression);
        return std::move(*this);
    }

    friend bool operator==(const CouponDetails&, const CouponDetails&) = default;
};

// One row per cashflow, one list per column; rows are only appended through
// `add_cashflow`, so the columns always have the same length.
class CashflowsTable {
public:
    void add_cashflow(Date payment_date, CashflowKind kind, double amount, std::optional<double> fixing,
                      double accrual_period, Currency currency, std::optional<double> caplet_strike,
                      std::optional<double> floorlet_strike, std::uint64_t leg_index);
    // Describes the last row's coupon; on an empty table nothing changes.
    void set_last_coupon_details(CouponDetails details);

    std::size_t size() const { return payment_date_.size(); }
    bool empty() const { return payment_date_.empty(); }

    const std::vector<std::optional<CouponDetails>>& coupon_details() const { return coupon_details_; }
    const std::vector<Date>& payment_date() const { return payment_date_; }
    const std::vector<CashflowKind>& type() const { return type_; }
    const std::vector<double>& amount() const { return amount_; }
    const std::vector<std::optional<double>>& fixing() const { return fixing_; }
    const std::vector<double>& accrual_period() const { return accrual_period_; }
    const std::vector<Currency>& currency() const { return currency_; }
    const std::vector<std::optional<double>>& caplet_strike() const { return caplet_strike_; }
    const std::vector<std::optional<double>>& floorlet_strike() const { return floorlet_strike_; }
    const std::vector<std::uint64_t>& leg_index() const { return leg_index_; }

    friend bool operator==(const CashflowsTable&, const CashflowsTable&) = default;

private:
    std::vector<std::optional<CouponDetails>> coupon_details_;
    std::vector<Date> payment_date_;
    std::vector<CashflowKind> type_;
    std::vector<double> amount_;
    std::vector<std::optional<double>> fixing_;
    std::vector<double> accrual_period_;
    std::vector<Currency> currency_;
    std::vector<std::optional<double>> caplet_strike_;
    std::vector<std::optional<double>> floorlet_strike_;
    std::vector<std::uint64_t> leg_index_;
};

// A result a pricer does not compute is absent, not zero.
struct EvaluationResults {
    Date evaluation_date;
    std::string identifier;
    std::optional<double> price;
    std::optional<double> yield_to_maturity;
    std::optional<double> modified_duration;
    std::optional<double> z_spread;
    std::optional<double> oas;
    std::optional<double> fair_rate;
    std::optional<SensitivityMap> sensitivities;
    std::optional<CashflowsTable> cashflows;

    EvaluationResults(Date date, std::string id) : evaluation_date(date), identifier(std::move(id)) {}

    EvaluationResults with_sensitivities(SensitivityMap map) && {
        sensitivities = std::move(map);
        return std::move(*this);
    }
    EvaluationResults with_cashflows(CashflowsTable table) && {
        cashflows = std::move(table);
        return std::move(*this);
    }

    friend bool operator==(const EvaluationResults&, const EvaluationResults&) = default;
};

// Refuses results that hold a value, an analytic, a sensitivity or a number
// of a cashflow table (rows counted from 0, coupon columns included) that is
// not finite, which finite inputs can still produce (an overflow, 0 times
// infinity in a sweep): InvalidValue "Nonfinite {result} of trade '{identifier}': {number}",
// "Nonfinite amount in cashflow row 3 of trade 'S5': NaN".
Result<void> check_finite(const EvaluationResults& results);

// Read from the rows of results built in Python; keys not listed are ignored.
template <>
struct record::RecordTraits<CouponDetails> {
    static constexpr std::string_view name = "CouponDetails";
    static constexpr UnknownFields unknown = UnknownFields::Skip;
    static constexpr auto fields = std::tuple{
        field("accrual_start", &CouponDetails::accrual_start),
        field("accrual_end", &CouponDetails::accrual_end),
        field("market_index", &CouponDetails::market_index),
        field("forward_index", &CouponDetails::forward_index),
        field("notional", &CouponDetails::notional),
        field("rate", &CouponDetails::rate),
        field("spread", &CouponDetails::spread),
        field("day_counter", &CouponDetails::day_counter),
        field("rate_definition", &CouponDetails::rate_definition),
        field("overnight_conventions", &CouponDetails::overnight_conventions),
        field("payoff", &CouponDetails::payoff),
    };
};

}  // namespace ravelind
