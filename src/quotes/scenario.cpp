/*
 * Applies a scenario's ordered shocks to copies of quotes and checks a scenario against a store.
 * Both paths choose quotes through Shock::matches, so a target that passes validation is one that
 * shock_quote acts on for at least one stored quote.
 */
#include "quotes/scenario.hpp"

#include <cmath>

#include <fmt/format.h>

#include "quotes/quote_store.hpp"
#include "utils/text.hpp"

namespace ravelind {

namespace {

// Calls f with each underscore-separated part, empty parts included; stops
// when f returns false.
template <class F>
bool all_parts(std::string_view text, F&& f) {
    for (std::size_t begin = 0;;) {
        const std::size_t end = text.find('_', begin);
        if (!f(text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin))) return false;
        if (end == std::string_view::npos) return true;
        begin = end + 1;
    }
}

}  // namespace

bool Shock::matches(std::string_view identifier) const {
    if (ascii_iequals(target, identifier)) return true;
    // Parts may match in any order and need not be adjacent: "5Y_SOFR" also selects
    // "Swap_USD_SOFR_5Y", while "SOFR_5" does not, since "5" is no whole part. The inner all_parts
    // returns false once a part is found, hence the negation.
    return all_parts(target, [&](std::string_view wanted) {
        return !all_parts(identifier, [&](std::string_view part) { return !ascii_iequals(wanted, part); });
    });
}

Quote Scenario::shock_quote(const Quote& quote) const {
    Quote shocked = quote;
    for (const Shock& shock : shocks) {
        if (!shock.matches(quote.details.identifier)) continue;
        // Each shock works on levels already moved by earlier ones: 0.04 under Absolute 0.01 and
        // then Relative 0.1 becomes 0.055, in the other order 0.054.
        for (std::optional<double>* level : {&shocked.levels.mid, &shocked.levels.bid, &shocked.levels.ask}) {
            if (!*level) continue;
            if (shock.shock_type == ScenarioType::Absolute) **level = **level + shock.value;
            else **level = **level * (shock.value + 1.0);
        }
    }
    return shocked;
}

Result<void> Scenario::validate(const QuoteStore& store) const {
    for (const Shock& shock : shocks) {
        if (shock.target.empty() || !std::isfinite(shock.value))
            return Unexpected(RVError::invalid_value("Scenario shocks require a nonempty target and a finite value"));
        bool selected = false;
        for (const auto& [identifier, quote] : store.quotes())
            if (shock.matches(identifier)) {
                selected = true;
                break;
            }
        if (!selected)
            return Unexpected(RVError::not_found(fmt::format("Scenario target '{}' matched no quotes", shock.target)));
    }
    return {};
}

}  // namespace ravelind
