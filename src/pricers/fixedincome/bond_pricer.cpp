/*
 * Turns a bond leg into the plain pieces its valuation needs: payments after settlement,
 * outstanding principal, a dirty price from the quoted anchor, the market data to ask for and the
 * yield convention. The market request comes first; the leg's floating rates are then resolved
 * from its answer, and payments, principal and accrued interest are read from that resolved leg.
 * Payments and principal share one strict settlement test, so a flow paid on the settlement date
 * counts in neither. Failures come back as error results, except in the market request, which
 * skips coupons it cannot list.
 */
#include "pricers/fixedincome/bond_pricer.hpp"

#include <algorithm>
#include <unordered_set>

namespace ravelind {

Result<std::vector<ResolvedCashflow<Dual>>> remaining_cashflows(const Leg<Dual>& leg, const Date& settlement) {
    std::vector<ResolvedCashflow<Dual>> out;
    for (const auto& flow : leg.cashflows) {
        const auto& v = flow.variant();
        const auto after = [&](const auto& c) { return paid_after_settlement(c.payment_date, settlement); };
        if (const auto* c = std::get_if<FixedRateCoupon<Dual>>(&v)) {
            if (after(*c)) out.push_back({c->payment_date, RV_TRY(c->amount())});
        } else if (const auto* c = std::get_if<FloatingRateCoupon<Dual>>(&v)) {
            // The amount is asked for only after the date test, so a coupon paid by settlement
            // needs no fixing; resolving the leg for valuation leaves such coupons unfixed.
            if (after(*c)) out.push_back({c->payment_date, RV_TRY(c->amount())});
        } else if (const auto* c = std::get_if<OptionEmbeddedCoupon<Dual>>(&v)) {
            if (after(*c))
                out.push_back({c->payment_date, RV_TRY(c->accrued_amount(c->accrual_start_date, c->accrual_end_date))});
        } else if (const auto* c = std::get_if<Redemption>(&v)) {
            if (after(*c)) out.push_back({c->payment_date, Dual(c->amount)});
        } else if (std::holds_alternative<Disbursement>(v)) {
            // Disbursements are dropped whatever their date, while the unknown kinds below fail
            // the whole leg rather than vanish from the value.
            continue;
        } else {
            return Unexpected(RVError::invalid_value(
                "Bond pricing engines support fixed, floating, capped/floored coupons and redemptions only"));
        }
    }
    if (out.empty()) return Unexpected(RVError::invalid_value("Bond has no cashflows after settlement"));
    // Stability matters when a last coupon and the redemption share a date: they stay in leg
    // order.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.payment_date < b.payment_date; });
    return out;
}

Result<double> outstanding_principal(const Leg<Dual>& leg, const Date& settlement) {
    double sum = 0.0;
    for (const auto& flow : leg.cashflows)
        if (const auto* c = std::get_if<Redemption>(&flow.variant());
            c != nullptr && paid_after_settlement(c->payment_date, settlement))
            sum += c->amount;
    // Written as a negated comparison so that a NaN sum is refused too. The result later divides
    // the accrued amount.
    if (!(sum > 0.0)) return Unexpected(RVError::invalid_value("Bond has no outstanding principal after settlement"));
    return sum;
}

namespace {

// The accrued amount at settlement of the first coupon accruing across it.
Result<double> accrued_at(const Leg<Dual>& leg, const Date& settlement) {
    for (const auto& flow : leg.cashflows) {
        const auto& v = flow.variant();
        // Both ends are strict. With periods January to July and July to January, settling on the
        // July boundary matches neither coupon, so accrued interest is zero.
        auto across = [&](const auto& c) { return c.accrual_start_date < settlement && c.accrual_end_date > settlement; };
        if (const auto* c = std::get_if<FixedRateCoupon<Dual>>(&v); c != nullptr && across(*c))
            return RV_TRY(c->accrued_amount(c->accrual_start_date, settlement)).value();
        if (const auto* c = std::get_if<FloatingRateCoupon<Dual>>(&v); c != nullptr && across(*c))
            return RV_TRY(c->accrued_amount(c->accrual_start_date, settlement)).value();
        if (const auto* c = std::get_if<OptionEmbeddedCoupon<Dual>>(&v); c != nullptr && across(*c))
            return RV_TRY(c->accrued_amount(c->accrual_start_date, settlement)).value();
    }
    return 0.0;
}

}  // namespace

Result<std::optional<double>> quoted_dirty_price(const BondPricingAnchor& anchor, const Leg<Dual>& leg,
                                                 const Date& settlement, double price_base, double principal) {
    switch (anchor.kind()) {
        case BondPricingAnchor::Kind::DirtyPrice: return anchor.value();
        case BondPricingAnchor::Kind::CleanPrice:
            // Accrued interest is money on the whole bond, so it is rescaled to the quote's base.
            // With base 100, principal 1,000,000, accrued 12,500 and a clean price of 98.5, the
            // dirty price is 98.5 + 1.25 = 99.75.
            return anchor.value() + price_base * RV_TRY(accrued_at(leg, settlement)) / principal;
        // No price means no root search: the caller keeps the anchor's own value as the spread.
        default: return std::nullopt;
    }
}

MarketDataRequest contractual_market_request(const Leg<Dual>& leg, const MarketIndex& discount_index,
                                             const BondFixingScope& scope) {
    const Date& evaluation_date = scope.evaluation_date;
    // Seeding with the discount index keeps its curve from being requested twice when coupons
    // float on the same index.
    std::unordered_set<MarketIndex> seen{discount_index};
    std::vector<ConstructedElementRequest> elements{ConstructedElementRequest::discount_curve(discount_index)};
    std::vector<FixingRequest> fixings;
    auto curve = [&](const MarketIndex& index) {
        if (seen.insert(index).second) elements.push_back(ConstructedElementRequest::discount_curve(index));
    };
    // A coupon whose days cannot be listed fails the same way when it is fixed.
    auto fixing_days = [&](const FloatingRateCoupon<Dual>& coupon) {
        if (const auto days = anchored_fixing_dates(coupon, evaluation_date))
            for (const Date& day : *days) fixings.push_back(FixingRequest{coupon.index, day, false});
    };
    for (const auto& flow : leg.cashflows) {
        if (const auto* c = std::get_if<FloatingRateCoupon<Dual>>(&flow.variant())) {
            // The curve is requested before the scope test, so even a coupon out of scope adds its
            // index; only fixings depend on scope.
            curve(c->index);
            if (scope.reads(c->payment_date)) fixing_days(*c);
        } else if (const auto* c = std::get_if<OptionEmbeddedCoupon<Dual>>(&flow.variant())) {
            curve(c->index);
            if (!scope.reads(c->payment_date)) continue;
            const auto period = compounded_option_period(*c, evaluation_date);
            // An error is skipped here because resolving the leg repeats this call and reports it
            // there.
            if (!period) continue;
            if (*period) {
                fixing_days(**period);
            } else if (c->accrual_start_date < evaluation_date) {
                fixings.push_back(FixingRequest{c->index, c->accrual_start_date, false});
            }
        }
    }
    return MarketDataRequest{}
        .with_constructed_elements_request(std::move(elements))
        .with_fixings_request(std::move(fixings))
        .with_fx_request({FxRequest{.date = std::nullopt, .counter_currency = std::nullopt, .currency = leg.currency()}});
}

Result<RateDefinition> yield_rate_definition(const FixedRateBondTrade<Dual>& trade) {
    const auto& rate = trade.bond.leg().rate;
    if (!rate) return Unexpected(RVError::value_not_set("Fixed bond rate definition"));
    return rate->rate_definition;
}

}  // namespace ravelind
