#pragma once
// The market model of one path chunk, built on the chunk thread's tape from
// the engine's frozen data: curves from snapshots, one LGM rate factor per
// simulated curve, one FX component per FX configuration, the exposure grid
// and the engine's requests; the labelled inputs are collected on the way.

#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "curves/discount_term_structure.hpp"
#include "models/lgm_market_model.hpp"
#include "xva/exposure_simulation.hpp"
#include "xva/xva_engine.hpp"

namespace ravelind {

// A rebuilt curve; the model's rate factors point at it, so it stays put.
using ChunkCurves = std::vector<std::pair<MarketIndex, std::unique_ptr<DiscountTermStructure<Dual>>>>;

class InternalModelSetup final : public XvaModelSetup {
public:
    // `whole_paths`: every path recorded whole (see `XvaRunOptions`).
    explicit InternalModelSetup(const XvaEngine& engine, bool whole_paths = false)
        : engine_(engine), whole_paths_(whole_paths) {}

    Result<ChunkResult> with_model(std::span<const Date> grid, const ChunkBody& body) const override;

    // One rate factor per curve, a driver-following curve on its driver's
    // sigma leaves; the labelled sigma pillars join `inputs`. A currency's
    // rate index (and an FX model's foreign factor) is its first curve in
    // index order that follows no driver.
    Result<void> add_rate_models(const ChunkCurves& curves, std::vector<LabelledInput>& inputs,
                                 LgmMarketModel& model) const;

private:
    const XvaEngine& engine_;
    bool whole_paths_;
};

}  // namespace ravelind
