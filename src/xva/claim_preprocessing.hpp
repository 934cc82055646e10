#pragma once
// Claims made ready for simulation: past fixings applied, fixed amounts
// optionally merged, and the one request list of the market model laid out
// with every claim's position in it.

#include <memory>
#include <optional>
#include <vector>

#include "indices/market_index.hpp"
#include "instruments/claims/contingent_claim.hpp"
#include "models/simulation_request.hpp"
#include "quotes/fixing_store.hpp"
#include "time/date.hpp"
#include "time/day_counter.hpp"
#include "utils/error.hpp"
#include "xva/netting_set.hpp"

namespace ravelind {

class ClaimPreprocessor {
public:
    virtual ~ClaimPreprocessor() = default;
    // Adjusts one claim in place.
    virtual Result<void> process(ContingentClaim& claim) const = 0;
};

// Fills in what history has fixed for a claim still to be paid after the
// evaluation date, as the pricers fix a started coupon: a term rate fixed
// before it takes the stored fixing of its fixing date; an in-arrears coupon
// compounds the published fixings of the index calendar's business days
// before the evaluation date (`stored_overnight_growth`). A fixing missing
// from the store is refused with the store's error. Year fractions are the
// claim's own, so a coupon's value keeps its day count: an elapsed Actual360
// overnight coupon pays A - 1 + s τ.
class FixingPreprocessor final : public ClaimPreprocessor {
public:
    // `fixings` is the context's store, shared read-only; null: no fixings.
    FixingPreprocessor(std::shared_ptr<const FixingStore> fixings, Date evaluation_date)
        : fixings_(std::move(fixings)), evaluation_date_(evaluation_date) {}

    Result<void> process(ContingentClaim& claim) const override;

private:
    std::shared_ptr<const FixingStore> fixings_;
    Date evaluation_date_;
};

struct ClaimCompressionPreprocessor {
    // Fixed amounts of one (payment date, currency, other currency) become
    // one claim "compressed" of notional 1 paying their signed sum; a lone
    // one stays as it was. The other claims follow in their order.
    static void compress(std::vector<ContingentClaim>& claims);
};

class PreprocessorExecutor {
public:
    std::vector<SimulationRequest> requests;
    std::vector<std::unique_ptr<ClaimPreprocessor>> preprocessors;
    bool compress_claims = false;

    // Preprocesses every claim, netting sets in name order, and rebuilds
    // `requests`: each claim's block starts at its `response_index` (a
    // scripted claim's block holds its script's requests after its own), its
    // first request discounted on the curve its netting set's policy picks.
    // A policy that refuses a claim, or a preprocessor, fails the visit.
    Result<void> visit(NettingSets& netting_sets);
};

}  // namespace ravelind
