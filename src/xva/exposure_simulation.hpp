#pragma once
// The Monte Carlo core of XVA: claims valued on every path and exposure
// date in parallel path chunks, variation margin under each CSA, exposure
// cubes before collateral, CVA and FVA after it, and the derivatives of the
// sum of all XVA values.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ad/dual.hpp"
#include "instruments/claims/contingent_claim.hpp"
#include "models/lgm_market_model.hpp"
#include "models/market_model.hpp"
#include "models/simulation_request.hpp"
#include "time/date.hpp"
#include "time/day_counter.hpp"
#include "utils/error.hpp"
#include "xva/curve_snapshot.hpp"
#include "xva/npv_cube.hpp"
#include "xva/xva_aggregators.hpp"
#include "xva/xva_config.hpp"

namespace ravelind {

// The collateral account of one netting set on one path; amounts in the
// collateral currency.
struct VariationMarginAccount {
    Dual balance;
    double counterparty_threshold = 0.0;
    double own_threshold = 0.0;
    double minimum_transfer_amount = 0.0;

    // Accrues the balance by `accrual`, calls it to the target when the move
    // is at least the minimum transfer amount, and returns value - balance.
    // The call covers the value at the same date: there is no margin lag.
    Dual exposure_after_call(const Dual& value, const Dual& accrual);
};

// What the margin account reads of a path at one grid date: the collateral
// curve's discount factor from the previous grid date to this one, and the
// collateral currency's FX rate here; null where the path has none.
struct MarginInputs {
    const Dual* discount = nullptr;
    const Dual* fx = nullptr;
};

struct VariationMarginSimulation {
    CsaTerms csa;
    // Entry k: the request position of the collateral discount factor to grid date k + 1.
    std::vector<std::size_t> discount_requests;
    // The request position of the collateral currency's FX rate, when it is not the base currency.
    std::optional<std::size_t> fx_request;

    // The collateralised value at every grid date of one path, from the
    // netting-set values and what the account reads at each date.
    Result<std::vector<Dual>> adjust_path(std::span<const Dual> values, std::span<const MarginInputs> inputs) const;
    // The same from the path's responses (one list per grid date).
    Result<std::vector<Dual>> adjust_path(std::span<const Dual> values,
                                          const std::vector<std::vector<SimulationResponse>>& responses) const;
    // What the account reads at grid date k from the responses of dates
    // k - 1 and k (null: a date without responses).
    MarginInputs inputs_at(std::size_t k, const std::vector<SimulationResponse>* previous,
                           const std::vector<SimulationResponse>* current) const;
};

// What a chunk's set-up hands its body: the market model, the labelled
// inputs placed on the tape, and the base curve's discount factor at every
// grid date (on the tape too, so the measures' discounting has its
// sensitivities).
struct ChunkMarket {
    MarketModel& model;
    std::vector<LabelledInput>& inputs;
    std::span<const Dual> base_discount_factors;
    // The day count of the model's times, in which its simple forwards are quoted.
    DayCounter forward_basis = DayCounter::Actual365;
    // Set when the chunk walks each path date by date on this LGM model
    // (`model` itself), whose path-independent answer parts were then not
    // recorded: the tape held `setup_end` nodes where they would have been.
    const LgmMarketModel* stepped = nullptr;
    std::size_t setup_end = 0;
};

// Per netting set in name order: value rows of the chunk's paths and one
// running sum per aggregator; then the chunk's (label, derivative) pairs.
struct ChunkResult {
    std::vector<std::vector<std::vector<double>>> rows;
    std::vector<std::vector<double>> sums;
    std::vector<std::pair<std::string, double>> sensitivities;
};

using ChunkBody = std::function<Result<ChunkResult>(ChunkMarket&)>;

// Builds one chunk's model on the calling (worker) thread's tape and runs the body with it.
class XvaModelSetup {
public:
    virtual ~XvaModelSetup() = default;
    virtual Result<ChunkResult> with_model(std::span<const Date> grid, const ChunkBody& body) const = 0;
};

struct XvaValue {
    std::string netting_set;
    std::string measure;
    double value = 0.0;
};

struct ExposureResult {
    // Netting sets in name order.
    std::vector<NpvCube> exposures;
    std::vector<XvaValue> xva_values;
    std::vector<std::pair<std::string, double>> sensitivities;
};

// Internal switches of a run, for tests and benchmarks.
struct XvaRunOptions {
    // 0: one worker per hardware thread.
    std::size_t workers = 0;
    // Off: the tape stays idle and nothing is swept; no sensitivities.
    bool sensitivities = true;
    // On: every path is generated whole and recorded whole, its answers of
    // all dates kept at once, as paths on spot observations always are;
    // the same numbers, bit for bit, at the cost of memory in dates x claims.
    bool whole_paths = false;
};

// The sizes of a run, known before anything of its simulation is built,
// and the bounds they must keep: the exposure cube (paths x netting sets x
// a row of 8 bytes per grid date and its own 64) and what one worker keeps
// while it values its paths, each at most 512 MiB, so that the largest run
// accepted fits in 1 GiB with as many workers at once as fit in 512 MiB
// together; and the answers of the run, which bound its time.
struct XvaRunSize {
    static constexpr std::uint64_t cube_bound = std::uint64_t{1} << 29;
    // A cube row's own storage besides its values: its vector, held twice
    // while the workers' rows are merged, and its heap block's header and rounding.
    static constexpr std::uint64_t cube_row_bytes = 64;
    static constexpr std::uint64_t path_storage_bound = std::uint64_t{1} << 29;
    // Paths x grid dates x requests: the run's time, which neither memory
    // bound caps (a run without netting sets has no cube).
    static constexpr std::uint64_t answers_bound = 4'000'000'000;

    std::uint64_t paths = 0;
    std::uint64_t grid_dates = 0;
    std::uint64_t netting_sets = 0;
    std::uint64_t requests = 0;
    // One per request and grid date before the request's horizon.
    std::uint64_t live_answers = 0;
    // Paths recorded whole (claims observing spots, or asked for).
    bool whole_paths = false;

    std::uint64_t cube_bytes() const;
    // Walked date by date: 104 bytes per live answer (its place, prepared
    // parts, their adjoints and exponentials), 2,048 bytes per grid date and netting set (values,
    // stand-ins and the measures' nodes) plus 64 per grid date (state and
    // increments), 512 bytes per request (one date's answer and parts).
    // Recorded whole: 3,584 bytes per live answer (its nodes) and 336 per
    // grid date and request (every answer of the path) instead of the 104.
    std::uint64_t path_storage_bytes() const;
    // InvalidValue naming the sizes and the bound that one of them exceeds:
    // the cube, then the path storage, then the answers.
    Result<void> check() const;
    // How many workers fit in the path-storage bound at once (at least one).
    std::size_t workers_at_once() const;
};

using FactoryLists = std::map<std::string, std::vector<std::unique_ptr<XvaAggregatorFactory>>>;

// At most `workers_at_once` chunks run at the same time (0: all of them).
Result<ExposureResult> evaluate_with_margin(std::span<const Date> grid,
                                            const std::map<std::string, std::vector<const ContingentClaim*>>& claims,
                                            const FactoryLists& factories,
                                            const std::map<std::string, VariationMarginSimulation>& margins,
                                            const XvaModelSetup& setup, std::size_t n_paths,
                                            const XvaRunOptions& options = {}, std::size_t workers_at_once = 0);

// Chunk results merged in chunk order: sums and sensitivities added, rows
// appended, so rows come out in path order.
ExposureResult reduce_chunk_results(std::vector<ChunkResult> chunks, std::span<const std::string> names,
                                    const FactoryLists& factories, std::span<const Date> grid);

}  // namespace ravelind
