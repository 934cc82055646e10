/*
 * Builds an FX forward and dates its fixing tenor. The delivery tenor has an ordinary date slot,
 * but the fixing date lies inside the settlement variant, so resolve_pending writes it there. By
 * the time build runs, a non-deliverable settlement must carry a real fixing date.
 */
#include "instruments/fx/make_fx_forward.hpp"

namespace ravelind {

// Reports a tenor that is still undated, and succeeds when neither is set.
Result<void> maker::MakerTraits<MakeFxForward>::unresolved(const M& m) {
    if (m.delivery_tenor || m.fixing_tenor)
        return Unexpected(RVError::unresolved_product(
            "MakeFxForward requires an evaluation date to resolve delivery_tenor or fixing_tenor. Supply the "
            "corresponding absolute dates or call maker.build_using(&context)"));
    return {};
}

Result<void> maker::MakerTraits<MakeFxForward>::resolve_pending(M& m, const Date& reference_date,
                                                                const Calendar& calendar,
                                                                BusinessDayConvention convention, bool end_of_month) {
    if (!m.fixing_tenor) return {};
    // A deliverable forward has no fixing date for the tenor to give.
    auto* settled = m.settlement ? std::get_if<NonDeliverableSettlement>(&*m.settlement) : nullptr;
    // An unset settlement counts as deliverable, so a fixing tenor is refused there too.
    if (!settled)
        return Unexpected(RVError::invalid_value("MakeFxForward fixing_tenor requires a non-deliverable settlement"));
    // An empty fixing date is passed on as no date at all, which leaves the tenor to supply it.
    const std::optional<Date> given =
        settled->fixing_date.is_empty() ? std::nullopt : std::optional<Date>(settled->fixing_date);
    settled->fixing_date =
        RV_TRY(resolve_date(given, m.fixing_tenor, reference_date, "Fixing date", calendar, convention, end_of_month));
    // With the tenor gone pending() is false, and the fixing date just written stands alone.
    m.fixing_tenor.reset();
    return {};
}

Result<FxForward> MakeFxForward::build() const {
    RV_CHECK(maker::check_settings(*this));
    // Either one is enough, and neither is computed from the other.
    if (!forward_price && !forward_points)
        return Unexpected(RVError::value_not_set("Either forward price or forward points"));
    const FxSettlement settled = settlement.value_or(DeliverableSettlement{});
    if (const auto* ndf = std::get_if<NonDeliverableSettlement>(&settled)) {
        // The empty date stands for a fixing date still to come from a tenor.
        if (ndf->fixing_date.is_empty())
            return Unexpected(RVError::invalid_value(maker::empty_dates_message<MakeFxForward>()));
        // Fixing on the delivery date itself is allowed; only a later date is refused.
        if (ndf->fixing_date > *delivery_date)
            return Unexpected(RVError::invalid_value("NDF fixing date cannot be after delivery date"));
    }
    return FxForward(forward_price, forward_points, *identifier, settled, *delivery_date,
                     day_counter.value_or(DayCounter::Actual360), *base_currency, *quote_currency);
}

}  // namespace ravelind
