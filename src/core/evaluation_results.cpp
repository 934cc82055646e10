/*
 * Builds and checks what an evaluation returns. Cashflow rows are appended column by column, and a
 * coupon description is attached afterwards to the row added last. Sensitivities with repeated
 * labels can be folded into one entry per label, and a final pass over the results turns the first
 * nonfinite number into an error. Row kinds convert to and from text through one name table.
 */
#include "core/evaluation_results.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "utils/error.hpp"
#include "utils/float_text.hpp"

namespace ravelind {

namespace {

// Entry i names the Kind of value i, since from_str casts the position to a Kind and text()
// indexes by it; both enum and table must change together. Other comes right after the last entry
// and has no name here.
constexpr std::array<std::string_view, 9> kind_names = {
    "FixedRateCoupon", "FloatingRateCoupon",     "OptionEmbeddedCoupon", "Redemption", "Disbursement",
    "ConstantAmount",  "OptionEmbeddedCashflow", "Interest",             "Capital",
};

}  // namespace

SensitivityMap SensitivityMap::aggregate() const {
    const std::size_t n = std::min(instrument_keys.size(), exposure.size());
    SensitivityMap out;
    // The keys are views into this map's own labels, which stay put during the loop; views into
    // the output's labels could dangle when that vector grows. Labels A, B, A with 1, 2, 3 give A
    // 4 and B 2.
    std::unordered_map<std::string_view, std::size_t> position;
    for (std::size_t i = 0; i < n; ++i) {
        // The size before the push is the index a new label will get; for a label already met,
        // try_emplace ignores it and returns the stored position.
        const auto [at, fresh] = position.try_emplace(instrument_keys[i], out.instrument_keys.size());
        if (fresh) {
            out.instrument_keys.push_back(instrument_keys[i]);
            out.exposure.push_back(0.0);
        }
        out.exposure[at->second] += exposure[i];
    }
    return out;
}

// Stops at the first offender: scalars in the order listed, then sensitivities, then cashflow
// rows. Absent numbers pass.
Result<void> check_finite(const EvaluationResults& results) {
    const auto refuse = [&](std::string_view what, double x) {
        return Unexpected(RVError::invalid_value(
            fmt::format("Nonfinite {} of trade '{}': {}", what, results.identifier, plain_double_text(x))));
    };
    const std::pair<std::string_view, const std::optional<double>*> numbers[] = {
        {"value", &results.price},
        {"yield to maturity", &results.yield_to_maturity},
        {"modified duration", &results.modified_duration},
        {"Z-spread", &results.z_spread},
        {"OAS", &results.oas},
        {"fair rate", &results.fair_rate},
    };
    for (const auto& [what, number] : numbers)
        if (*number && !std::isfinite(**number)) return refuse(what, **number);
    if (const auto& map = results.sensitivities) {
        const std::size_t n = std::min(map->instrument_keys.size(), map->exposure.size());
        for (std::size_t i = 0; i < n; ++i)
            if (!std::isfinite(map->exposure[i]))
                return refuse(fmt::format("sensitivity to '{}'", map->instrument_keys[i]), map->exposure[i]);
    }
    if (const auto& table = results.cashflows) {
        // Row by row, each row's numbers in the order of its columns.
        for (std::size_t i = 0; i < table->size(); ++i) {
            const std::optional<CouponDetails>& coupon = table->coupon_details()[i];
            // A row without coupon details yields three absent numbers here, which the loop below
            // skips.
            const std::pair<std::string_view, std::optional<double>> row[] = {
                {"amount", table->amount()[i]},
                {"fixing", table->fixing()[i]},
                {"accrual_period", table->accrual_period()[i]},
                {"caplet_strike", table->caplet_strike()[i]},
                {"floorlet_strike", table->floorlet_strike()[i]},
                {"notional", coupon ? std::optional(coupon->notional) : std::nullopt},
                {"rate", coupon ? coupon->rate : std::nullopt},
                {"spread", coupon ? coupon->spread : std::nullopt},
            };
            for (const auto& [column, number] : row)
                if (number && !std::isfinite(*number))
                    return refuse(fmt::format("{} in cashflow row {}", column, i), *number);
        }
    }
    return {};
}

// Only the private two-argument constructor, reached through other(), can make an Other, so its
// text is always given explicitly.
CashflowKind::CashflowKind(Kind kind) : kind_(kind) {
    if (kind == Kind::Other) stop("CashflowKind::Other needs its text");
}

CashflowKind CashflowKind::other(std::string text) { return CashflowKind(Kind::Other, std::move(text)); }

// Case matters, and the text "Other" matches no entry, so it becomes an Other holding that word.
CashflowKind CashflowKind::from_str(std::string_view text) {
    for (std::size_t i = 0; i < kind_names.size(); ++i)
        if (kind_names[i] == text) return CashflowKind(static_cast<Kind>(i));
    return other(std::string(text));
}

// For Other the view points into this object and must not outlive it; the remaining names are
// static.
std::string_view CashflowKind::text() const {
    if (kind_ == Kind::Other) return text_;
    return kind_names[static_cast<std::size_t>(kind_)];
}

// Enum order decides first, so Capital sorts before an Other of whatever text. Texts are compared
// only when both are Other.
std::strong_ordering operator<=>(const CashflowKind& a, const CashflowKind& b) {
    if (a.kind_ != b.kind_) return a.kind_ <=> b.kind_;
    if (a.kind_ != CashflowKind::Kind::Other) return std::strong_ordering::equal;
    const int c = a.text_.compare(b.text_);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

void CashflowsTable::add_cashflow(Date payment_date, CashflowKind kind, double amount, std::optional<double> fixing,
                                  double accrual_period, Currency currency, std::optional<double> caplet_strike,
                                  std::optional<double> floorlet_strike, std::uint64_t leg_index) {
    // The empty slot keeps the coupon column aligned with the rest, and set_last_coupon_details
    // fills it later.
    coupon_details_.emplace_back();
    payment_date_.push_back(payment_date);
    type_.push_back(std::move(kind));
    amount_.push_back(amount);
    fixing_.push_back(fixing);
    accrual_period_.push_back(accrual_period);
    currency_.push_back(currency);
    caplet_strike_.push_back(caplet_strike);
    floorlet_strike_.push_back(floorlet_strike);
    leg_index_.push_back(leg_index);
}

// Call it after the row's add_cashflow and before the next one; a second call for the same row
// replaces the first description.
void CashflowsTable::set_last_coupon_details(CouponDetails details) {
    if (coupon_details_.empty()) return;
    coupon_details_.back() = std::move(details);
}

}  // namespace ravelind
