/*
 * Gives checked access to the market numbers of a scenario: collect_responses copies one kind of
 * value out of the flat response list, and the getters read a stored value by its slot. An absent
 * value becomes a not_found error instead of a read out of range.
 */
#include "scripting/simulation_data.hpp"

#include <fmt/format.h>

namespace ravelind {

namespace {

Result<Dual> at(const std::vector<Dual>& values, std::size_t index, std::string_view what, std::string_view plural) {
    if (index < values.size()) return values[index];
    return Unexpected(
        RVError::not_found(fmt::format("{} at index {}; scenario contains {} {} observations", what, index, values.size(), plural)));
}

// Null means the kind is unknown, while a pointer to an empty optional means the response lacks
// that value; collect_responses reports both as missing. The match is case-sensitive, so "FX" is
// found and "fx" is not.
const std::optional<Dual>* field_of(const SimulationResponse& r, std::string_view kind) {
    if (kind == "discount") return &r.discount_factor;
    if (kind == "forward") return &r.forward_rate;
    if (kind == "FX") return &r.fx_rate;
    if (kind == "spot") return &r.spot;
    return nullptr;
}

}  // namespace

Result<Dual> SimulationData::get_df(std::size_t i) const { return at(discount_factors, i, "discount factor", "discount factor"); }
Result<Dual> SimulationData::get_fwd(std::size_t i) const { return at(forward_rates, i, "forward rate", "forward rate"); }
Result<Dual> SimulationData::get_fx(std::size_t i) const { return at(fx_rates, i, "FX rate", "FX rate"); }
Result<Dual> SimulationData::get_spot(std::size_t i) const { return at(spots, i, "spot", "spot"); }

Result<std::vector<Dual>> collect_responses(std::span<const SimulationResponse> responses, std::size_t start,
                                            std::size_t count, std::size_t event_index, std::string_view kind) {
    std::vector<Dual> out;
    out.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t position = start + k;
        // With start 3, count 2 and four responses, position 3 is read and position 4 fails the
        // whole call.
        const std::optional<Dual>* field = position < responses.size() ? field_of(responses[position], kind) : nullptr;
        if (field == nullptr || !field->has_value())
            return Unexpected(RVError::not_found(fmt::format("missing {} response {} for event {}", kind, position, event_index)));
        out.push_back(**field);
    }
    return out;
}

}  // namespace ravelind
