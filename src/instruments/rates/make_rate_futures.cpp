#include "instruments/rates/make_rate_futures.hpp"

#include "indices/rate_index_details.hpp"

namespace ravelind {

Result<RateFutures> MakeRateFutures::build() const {
    RV_CHECK(maker::check_settings(*this));
    // The index is asked for conventions only when no definition is given.
    const RateDefinition definition =
        rate_definition ? *rate_definition : RV_TRY(market_index->rate_index_details()).rate_definition();
    return RateFutures(*identifier, *market_index, *futures_price, contract_size.value_or(2500.0), definition,
                       *start_date, *end_date);
}

}  // namespace ravelind
