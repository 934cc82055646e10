#pragma once
// Combining cashflow tables: rows of the same flow become one row whose amount
// is the sum, and coupons of one period that differ only in rate or spread
// become one coupon at the equivalent rate or spread.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/evaluation_results.hpp"
#include "math/compensated_sum.hpp"
#include "utils/error.hpp"

namespace ravelind {

// The grouping key of a coupon: every field of its details but the notional,
// numbers by their bit patterns, the rate or spread left out where it is solved.
struct CouponIdentity {
    std::optional<std::uint64_t> rate;
    std::optional<std::uint64_t> spread;
    std::optional<PayoffOps> payoff;
    std::optional<OvernightCouponConventions> overnight_conventions;
    std::optional<MarketIndex> market_index;
    std::optional<MarketIndex> forward_index;
    std::optional<RateDefinition> rate_definition;
    Date accrual_start;
    Date accrual_end;
    DayCounter day_counter;

    friend bool operator==(const CouponIdentity&, const CouponIdentity&) = default;
};

// The grouping key of a row. Numbers compare by bit pattern: 0.0 and -0.0
// differ, and a present value never equals an absent one.
struct CashflowIdentity {
    std::optional<std::uint64_t> fixing;
    std::optional<std::uint64_t> caplet_strike;
    std::optional<std::uint64_t> floorlet_strike;
    // Set for rows that must stay alone.
    std::optional<std::uint64_t> sequence;
    std::optional<CouponIdentity> coupon;
    CashflowKind kind;
    std::uint64_t leg_index;
    std::uint64_t accrual_period;
    Date payment_date;
    // Gross mode only: the sign of the coupon notional, or of the amount.
    std::optional<bool> negative;
    Currency currency;

    friend bool operator==(const CashflowIdentity&, const CashflowIdentity&) = default;
};

}  // namespace ravelind

template <>
struct std::hash<ravelind::CashflowIdentity> {
    std::size_t operator()(const ravelind::CashflowIdentity& identity) const noexcept;
};

namespace ravelind {

// One output row in the making.
struct CashflowGroup {
    CashflowIdentity identity;
    std::optional<double> fixing;
    std::optional<double> caplet_strike;
    std::optional<double> floorlet_strike;
    std::optional<CouponDetails> coupon_details;
    double accrual_period = 0.0;
    CompensatedSum amount;
    CompensatedSum notional;
    bool rate_left_out = false;
    bool spread_left_out = false;
};

class CashflowCompressor {
public:
    // Adds the rows of a table. Net mode nets flows of opposite direction and
    // merges redemptions and disbursements into Capital. On a failed sum the
    // rows before the failing one stay accumulated.
    Result<void> accumulate_cashflows(const CashflowsTable& table, bool net);
    // One row per group, sorted by payment date, currency code, kind and leg;
    // equal keys keep the order in which they were first met.
    Result<CashflowsTable> into_cashflows_table() &&;

private:
    std::vector<CashflowGroup> groups_;
    std::unordered_map<CashflowIdentity, std::size_t> index_;
    std::uint64_t sequence_ = 0;
};

class CashflowAggregator {
public:
    virtual ~CashflowAggregator() = default;
    virtual Result<void> accumulate_cashflows(const CashflowsTable& table) = 0;
    virtual Result<CashflowsTable> into_cashflows_table() && = 0;
};

// Keeps flows of opposite direction apart.
class GrossCashflowAggregator final : public CashflowAggregator {
public:
    Result<void> accumulate_cashflows(const CashflowsTable& table) override {
        return compressor_.accumulate_cashflows(table, false);
    }
    Result<CashflowsTable> into_cashflows_table() && override { return std::move(compressor_).into_cashflows_table(); }

private:
    CashflowCompressor compressor_;
};

// Nets flows of opposite direction and merges principal flows into Capital.
class NetCashflowAggregator final : public CashflowAggregator {
public:
    Result<void> accumulate_cashflows(const CashflowsTable& table) override {
        return compressor_.accumulate_cashflows(table, true);
    }
    Result<CashflowsTable> into_cashflows_table() && override { return std::move(compressor_).into_cashflows_table(); }

private:
    CashflowCompressor compressor_;
};

}  // namespace ravelind
