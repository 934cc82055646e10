// The basket of a model calibration resolved against the constructed
// volatility market: which quotes of the source surface or cube it uses.

#include <algorithm>

#include <fmt/format.h>

#include "calibration/constructed_element_store.hpp"
#include "core/model_calibration_configuration.hpp"
#include "quotes/quote.hpp"
#include "utils/debug_text.hpp"

namespace ravelind {

namespace {

// The identifiers the source element was built from.
Result<std::optional<std::vector<std::string>>> source_identifiers(const CalibrationSource& source,
                                                                   const ConstructedElementStore& elements) {
    const MarketIndex& index = source.market_index();
    if (source.kind() == CalibrationSource::Kind::Cube) {
        const VolatilityCubeElement* cube = elements.volatility_cube(index);
        if (cube == nullptr)
            return Unexpected(RVError::not_found(fmt::format("Volatility cube not found for index {}", index)));
        // May be an empty optional: the element exists but was built without identifiers. The
        // caller reports that differently from an element that is not in the store.
        return cube->cube()->calibration_instrument_ids();
    }
    const VolatilitySurfaceElement* surface = elements.volatility_surface(index);
    if (surface == nullptr)
        return Unexpected(RVError::not_found(fmt::format("Volatility surface not found for index {}", index)));
    return surface->surface()->calibration_instrument_ids();
}

// A quote that lacks the coordinate never passes a filter on it.
bool listed(const std::optional<Period>& period, const std::vector<Period>& periods) {
    // Periods compare exactly: 12M is not 1Y.
    return period && std::find(periods.begin(), periods.end(), *period) != periods.end();
}

// A parsed quote beside the identifier it came from. The pointer leads into the identifier list
// held by resolve_instrument_ids, so that list must stay alive and unchanged while these are in
// use.
struct Instrument {
    const std::string* identifier;
    QuoteDetails details;
};

}  // namespace

// Parses each identifier, checks the requested expiries and tenors, filters, then checks them
// again on what is left. The two rounds give different errors. With quotes 1Yx5Y and 2Yx10Y,
// expiries {1Y, 2Y} and tenors {5Y}, the first round passes; the filter keeps only 1Yx5Y, and the
// second round reports that expiry 2Y has nothing at the requested tenor.
Result<std::vector<std::string>> ModelCalibrationConfiguration::resolve_instrument_ids(
    const ConstructedElementStore& elements) const {
    const MarketIndex& index = source.market_index();
    const std::optional<std::vector<std::string>> identifiers = RV_TRY(source_identifiers(source, elements));
    if (!identifiers)
        return invalid_value_failure(
            "Calibration source has no instrument identifiers. Construct it with a volatility builder or attach "
            "calibration instrument identifiers");

    std::vector<Instrument> kept;
    kept.reserve(identifiers->size());
    for (const std::string& identifier : *identifiers) {
        QuoteDetails details = RV_TRY(QuoteDetails::parse(identifier));
        // An identifier without a market index compares unequal too and is refused. One foreign
        // quote fails the whole basket instead of being skipped.
        if (details.market_index != index)
            return invalid_value_failure(fmt::format("Calibration instrument {} belongs to {}, expected {}", identifier,
                                                     optional_debug(details.market_index), index));
        kept.push_back({&identifier, std::move(details)});
    }

    // A cube's instruments are selected on the swap tenor, a surface's on the index tenor (caplets).
    const bool cube = source.kind() == CalibrationSource::Kind::Cube;
    // The spelled-out return type makes this a reference into the details; a plain lambda would
    // return a copy of the optional.
    const auto tenor_of = [cube](const QuoteDetails& d) -> const std::optional<Period>& {
        return cube ? d.tenor : d.index_tenor;
    };
    const auto expiry_of = [](const QuoteDetails& d) -> const std::optional<Period>& { return d.option_expiry; };
    const auto& expiries = calibration_basket.expiries;
    const auto& tenors = calibration_basket.tenors;
    // An empty coordinate equals no period, so quotes without one never satisfy a request.
    const auto any_has = [](const std::vector<Instrument>& instruments, const auto& coordinate, const Period& wanted) {
        return std::any_of(instruments.begin(), instruments.end(),
                           [&](const Instrument& i) { return coordinate(i.details) == wanted; });
    };

    // Looks at the unfiltered quotes, so a failure here means that the source has no such expiry
    // at all, whatever the tenors requested.
    if (expiries)
        for (const Period& expiry : *expiries)
            if (!any_has(kept, expiry_of, expiry))
                return Unexpected(RVError::not_found(
                    fmt::format("Calibration basket requests expiry {}, but the source volatility market contains no "
                                "instrument at that expiry",
                                expiry)));
    if (tenors)
        for (const Period& tenor : *tenors)
            if (!any_has(kept, tenor_of, tenor))
                return Unexpected(RVError::not_found(
                    fmt::format("Calibration basket requests tenor {}, but the source volatility market contains no "
                                "instrument with that tenor",
                                tenor)));

    // A present but empty list lets nothing pass; the strike is not tested.
    std::vector<Instrument> passing;
    // Passing entries are moved out of `kept`, whose details must not be read after this loop; the
    // checks below use `passing`. An absent filter lets every quote through.
    for (Instrument& instrument : kept)
        if ((!expiries || listed(instrument.details.option_expiry, *expiries)) &&
            (!tenors || listed(tenor_of(instrument.details), *tenors)))
            passing.push_back(std::move(instrument));
    // Also reached with no filters at all when the source's identifier list is present but empty.
    if (passing.empty())
        return Unexpected(RVError::not_found(
            "Calibration basket has no instruments matching the requested expiry and tenor filters"));

    // A requested coordinate can have lost all its instruments to the other filter.
    if (expiries)
        for (const Period& expiry : *expiries)
            if (!any_has(passing, expiry_of, expiry))
                return Unexpected(RVError::not_found(fmt::format(
                    "Calibration expiry {} has no instrument matching the requested tenor filter", expiry)));
    if (tenors)
        for (const Period& tenor : *tenors)
            if (!any_has(passing, tenor_of, tenor))
                return Unexpected(RVError::not_found(fmt::format(
                    "Calibration tenor {} has no instrument matching the requested expiry filter", tenor)));

    // As the element holds them, in its order, repeats kept.
    std::vector<std::string> resolved;
    resolved.reserve(passing.size());
    // The identifiers are copied out, so the result does not depend on the local list the pointers
    // lead into.
    for (const Instrument& instrument : passing) resolved.push_back(*instrument.identifier);
    return resolved;
}

}  // namespace ravelind
