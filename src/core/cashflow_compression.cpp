/*
 * Merges cashflow rows that agree on all their identifying terms and writes each group back as one
 * row with summed amount and notional. accumulate_cashflows builds an identity per row, looks it
 * up in index_ and adds to the matching entry of groups_, or opens a new one. It may be called for
 * several tables, since the groups and the row counter persist between calls. into_cashflows_table
 * then consumes the object, sorts the groups and works out the equivalent rate or spread for
 * coupons whose own was left out of the identity.
 */
#include "core/cashflow_compression.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>

namespace ravelind {

namespace {

// Doubles are keyed by bit pattern, so equality is exact and agrees with the hash: a NaN matches
// the same NaN, while 0.0 and -0.0 are different keys.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// An absent value stays absent, so it does not match a present 0.0.
std::optional<std::uint64_t> bits(const std::optional<double>& x) {
    return x ? std::optional<std::uint64_t>(bits(*x)) : std::nullopt;
}

bool sign_bit(double x) { return std::signbit(x); }

using Kind = CashflowKind::Kind;

// Mixing depends on order, so the same values in different fields give different hashes in
// general.
struct Hasher {
    std::size_t h = 0x9E3779B97F4A7C15ull;
    void mix(std::size_t v) { h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2); }
    template <class T>
    void opt(const std::optional<T>& v) {
        // Presence is mixed in first, so an empty optional and one holding zero follow different
        // paths.
        mix(v.has_value());
        if (v) mix(std::hash<T>{}(*v));
    }
};

}  // namespace

}  // namespace ravelind

// Any field mixed in here must also take part in the equality of identities; otherwise equal
// identities could hash differently and a group would be missed.
std::size_t std::hash<ravelind::CashflowIdentity>::operator()(const ravelind::CashflowIdentity& id) const noexcept {
    ravelind::Hasher h;
    h.opt(id.fixing);
    h.opt(id.caplet_strike);
    h.opt(id.floorlet_strike);
    h.opt(id.sequence);
    h.mix(id.coupon.has_value());
    if (id.coupon) {
        const auto& c = *id.coupon;
        h.opt(c.rate);
        h.opt(c.spread);
        h.opt(c.payoff);
        h.opt(c.overnight_conventions);
        h.opt(c.market_index);
        h.opt(c.forward_index);
        h.mix(c.rate_definition.has_value());
        if (c.rate_definition) {
            h.mix(static_cast<std::size_t>(c.rate_definition->day_counter));
            h.mix(static_cast<std::size_t>(c.rate_definition->compounding));
            h.mix(static_cast<std::size_t>(c.rate_definition->frequency));
        }
        h.mix(std::hash<ravelind::Date>{}(c.accrual_start));
        h.mix(std::hash<ravelind::Date>{}(c.accrual_end));
        h.mix(static_cast<std::size_t>(c.day_counter));
    }
    h.mix(static_cast<std::size_t>(id.kind.kind()));
    // The text is mixed in beside the enum value, so kinds that share a value but carry different
    // text can be told apart.
    h.mix(std::hash<std::string_view>{}(id.kind.text()));
    h.mix(std::hash<std::uint64_t>{}(id.leg_index));
    h.mix(std::hash<std::uint64_t>{}(id.accrual_period));
    h.mix(std::hash<ravelind::Date>{}(id.payment_date));
    h.opt(id.negative);
    h.mix(static_cast<std::size_t>(id.currency));
    return h.h;
}

namespace ravelind {

// With net set, opposite signs may cancel within a group; without it, they are kept apart. A
// failing row stops the call, but the rows before it stay accumulated.
Result<void> CashflowCompressor::accumulate_cashflows(const CashflowsTable& table, bool net) {
    for (std::size_t row = 0; row < table.size(); ++row) {
        // Advanced for each row, used or not, and never reset between tables, so a value taken for
        // `alone` is not repeated.
        ++sequence_;
        CashflowKind kind = table.type()[row];
        // Netting puts both under one kind, so 100 paid out and 100 repaid can meet in one group
        // if their other terms agree.
        if (net && (kind.kind() == Kind::Redemption || kind.kind() == Kind::Disbursement)) kind = Kind::Capital;
        const auto& details = table.coupon_details()[row];
        const double amount = table.amount()[row];

        bool rate_left_out = false;
        bool spread_left_out = false;
        if (details) {
            if (kind.kind() == Kind::FixedRateCoupon) {
                // Interest is linear in the fixed rate, so coupons of different rates can merge
                // and the rate is derived again from the totals.
                rate_left_out = details->rate.has_value();
            } else if (kind.kind() == Kind::FloatingRateCoupon) {
                // A spread compounded daily is not linear in the amount.
                const bool daily = details->overnight_conventions && details->overnight_conventions->compound_spread_daily;
                spread_left_out = !daily;
            }
        }

        // A coupon-like row without details gives no terms to compare, so its sequence number
        // keeps it in a group of its own. Other kinds leave this empty and may merge.
        std::optional<std::uint64_t> alone;
        if (!details) {
            switch (kind.kind()) {
                case Kind::FixedRateCoupon:
                case Kind::FloatingRateCoupon:
                case Kind::OptionEmbeddedCoupon:
                case Kind::OptionEmbeddedCashflow:
                case Kind::Other: alone = sequence_; break;
                default: break;
            }
        }

        // The notional is not part of the identity, because it is summed instead.
        std::optional<CouponIdentity> coupon;
        if (details)
            coupon = CouponIdentity{
                rate_left_out ? std::nullopt : bits(details->rate),
                spread_left_out ? std::nullopt : bits(details->spread),
                details->payoff,
                details->overnight_conventions,
                details->market_index,
                details->forward_index,
                details->rate_definition,
                details->accrual_start,
                details->accrual_end,
                details->day_counter,
            };

        std::optional<bool> negative;
        // The direction comes from the notional when there are details, otherwise from the amount.
        // When netting it stays empty, so both directions share an identity.
        if (!net) negative = sign_bit(details ? details->notional : amount);

        CashflowIdentity identity{
            bits(table.fixing()[row]),
            bits(table.caplet_strike()[row]),
            bits(table.floorlet_strike()[row]),
            alone,
            std::move(coupon),
            std::move(kind),
            table.leg_index()[row],
            bits(table.accrual_period()[row]),
            table.payment_date()[row],
            negative,
            table.currency()[row],
        };

        // Both sums are tried first, so a failing row leaves no trace: neither
        // half of its sums nor a group of its own.
        const auto found = index_.find(identity);
        CompensatedSum amount_sum = found != index_.end() ? groups_[found->second].amount : CompensatedSum{};
        CompensatedSum notional_sum = found != index_.end() ? groups_[found->second].notional : CompensatedSum{};
        RV_CHECK(amount_sum.add(amount));
        if (details) RV_CHECK(notional_sum.add(details->notional));

        if (found != index_.end()) {
            // Both additions have succeeded by now, so the two sums are stored together.
            auto& group = groups_[found->second];
            group.amount = amount_sum;
            group.notional = notional_sum;
            continue;
        }
        // The fixing, strikes and details come from the group's first row. The identity is copied
        // here because the index takes the original next.
        CashflowGroup group{identity,
                            table.fixing()[row],
                            table.caplet_strike()[row],
                            table.floorlet_strike()[row],
                            details,
                            table.accrual_period()[row],
                            amount_sum,
                            notional_sum,
                            rate_left_out,
                            spread_left_out};
        // The size is read before the push, so it is the position the new group will have.
        index_.emplace(std::move(identity), groups_.size());
        groups_.push_back(std::move(group));
    }
    return {};
}

Result<CashflowsTable> CashflowCompressor::into_cashflows_table() && {
    std::vector<std::size_t> order(groups_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Sorts positions rather than groups: by payment date, currency text, kind, then leg. The sort
    // is stable, so ties stay in the order in which the groups were first seen.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const auto& x = groups_[a].identity;
        const auto& y = groups_[b].identity;
        if (x.payment_date != y.payment_date) return x.payment_date < y.payment_date;
        if (x.currency != y.currency) return as_str(x.currency) < as_str(y.currency);
        if (x.kind != y.kind) return x.kind < y.kind;
        return x.leg_index < y.leg_index;
    });

    CashflowsTable table;
    for (const std::size_t i : order) {
        CashflowGroup& group = groups_[i];
        const double amount = group.amount.total();
        std::optional<CouponDetails> details = std::move(group.coupon_details);
        if (details) {
            details->notional = group.notional.total();
            // With no notional left, no rate can express the amount, so the row keeps its amount
            // without details. Netting 100 at 3% against -100 at 5% over half a year leaves -1.
            if (details->notional == 0.0) {
                details.reset();
            } else if (group.rate_left_out || group.spread_left_out) {
                // For 100 at 3% and 100 at 5% over half a year, the amounts 1.5 and 2.5 sum to 4,
                // d is 0.5 × 200 = 100, and r is 0.04.
                const double yf = year_fraction(details->day_counter, details->accrual_start, details->accrual_end);
                const double d = yf * details->notional;
                const double r = amount / d;
                // Written as a negation so that a NaN year fraction fails as well as a zero or
                // negative one.
                if (!(yf > 0.0) || !std::isfinite(d) || !std::isfinite(r))
                    return Unexpected(RVError::invalid_value("Invalid equivalent coupon accrual or interest"));
                if (group.rate_left_out) details->rate = r;
                if (group.spread_left_out) {
                    if (!group.fixing) return Unexpected(RVError::value_not_set("Floating coupon fixing"));
                    // The spread is what the total rate leaves above the fixing: 0.04 with a
                    // fixing of 0.03 gives 0.01. The fixing is part of the identity, so the whole
                    // group shares it.
                    const double s = r - *group.fixing;
                    if (!std::isfinite(s))
                        return Unexpected(RVError::invalid_value("Nonfinite equivalent coupon spread"));
                    details->spread = s;
                }
            }
        }
        const auto& id = group.identity;
        table.add_cashflow(id.payment_date, id.kind, amount, group.fixing, group.accrual_period, id.currency,
                           group.caplet_strike, group.floorlet_strike, id.leg_index);
        // Must directly follow add_cashflow, since it attaches the details to the row added last.
        if (details) table.set_last_coupon_details(std::move(*details));
    }
    return table;
}

}  // namespace ravelind
