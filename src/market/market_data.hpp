#pragma once
// The answer to a market-data request: exactly the elements asked for
// (shared with the view's cache), the fixings and FX spots, pricer
// configurations, calibration quotes and the context's reading policies.

#include <map>
#include <optional>
#include <unordered_map>

#include "calibration/constructed_element_store.hpp"
#include "core/instrument_type.hpp"
#include "core/market_data_request.hpp"
#include "core/pricer_configuration.hpp"
#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "quotes/fx_store.hpp"
#include "quotes/level.hpp"
#include "quotes/quote_store.hpp"
#include "time/date.hpp"

namespace ravelind {

struct MarketData {
    ConstructedElementStore elements;
    // Empty, or a copy of the context's store (see `resolve_request`).
    FxStore fx_store;
    std::unordered_map<MarketIndex, std::map<Date, double>> fixings;
    std::unordered_map<InstrumentType, PricerConfiguration> pricer_configurations;
    // Present exactly when calibration was asked for: the shocked basket quotes.
    std::optional<QuoteStore> calibration_quotes;
    Currency base_currency = Currency::USD;
    Level quote_level = Level::Mid;
    bool anchor_fixings = true;

    MarketData with_pricer_configurations(std::unordered_map<InstrumentType, PricerConfiguration> configurations) && {
        pricer_configurations = std::move(configurations);
        return std::move(*this);
    }
};

}  // namespace ravelind
