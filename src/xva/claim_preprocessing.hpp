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
    // Adjusts one claim in place; cannot fail.
    virtual void process(ContingentClaim& claim) const = 0;
};

// Fills in what history has fixed: a term rate fixed before the evaluation
// date, or the compounded published overnight fixings of an in-arrears
// coupon. Year fractions are the claim's own, so a coupon's value keeps its
// day count: an elapsed Actual360 overnight coupon pays A - 1 + s τ.
class FixingPreprocessor final : public ClaimPreprocessor {
public:
    // `fixings` is the context's store, shared read-only; null: no fixings.
    FixingPreprocessor(std::shared_ptr<const FixingStore> fixings, Date evaluation_date)
        : fixings_(std::move(fixings)), evaluation_date_(evaluation_date) {}

    void process(ContingentClaim& claim) const override;

    // The product of 1 + r τ over the stored fixings in [start, end), each
    // accruing to the next fixing date (the last to `end`); 1 when none falls
    // in the range, nothing when the store has no fixings of the index.
    std::optional<double> compound_daily_fixings(const MarketIndex& index, const Date& start, const Date& end,
                                                 DayCounter day_counter) const;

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
    // A policy that refuses a claim fails the visit.
    Result<void> visit(NettingSets& netting_sets);
};

}  // namespace ravelind
