// A generated simulation carries no quote sensitivities of its own, and the
// market's copies of its element share its paths.

#include "models/monte_carlo_simulation.hpp"

#include <gtest/gtest.h>

#include "ad/tape.hpp"
#include "core/elements/monte_carlo_simulation_element.hpp"

namespace ravelind {
namespace {

const MarketIndex sofr = MarketIndex::Kind::SOFR;
const std::vector<Date> dates{Date::from_ymd(2025, 7, 2), Date::from_ymd(2026, 1, 2)};

TEST(MonteCarloSimulation, NoPillarsAndThePathsStayAsMade) {
    start_recording_fwd();
    GeneratedMonteCarloSimulation simulation(dates, {{0.03, 0.031}, {0.029, 0.028}}, sofr, 2, 0.5);
    // A full copy taken before the pillar call, so that later values and nodes can be compared
    // with the ones first made.
    const std::vector<std::vector<Dual>> made = simulation.path();
    EXPECT_TRUE(simulation.pillars().empty());
    EXPECT_TRUE(simulation.pillar_labels().empty());
    simulation.put_pillars_on_tape();
    ASSERT_EQ(simulation.path().size(), 2u);
    for (std::size_t p = 0; p < 2; ++p)
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(simulation.path()[p][i].value(), made[p][i].value());
            // Comparing values alone would miss a path entry that was recorded again under a new
            // node with the same number.
            EXPECT_EQ(simulation.path()[p][i].node(), made[p][i].node());
        }
    stop_recording_fwd();
    rewind_to_init_fwd();

    // Zero paths is a valid simulation, not an error.
    const GeneratedMonteCarloSimulation none(dates, {}, sofr, 0, 0.5);
    EXPECT_EQ(none.n_paths(), 0u);
    EXPECT_TRUE(none.path().empty());
}

TEST(MonteCarloSimulationElement, CopiesShareThePathsAndOwnTheirRecords) {
    const MonteCarloSimulationElement element(
        sofr, std::make_unique<GeneratedMonteCarloSimulation>(dates, std::vector<std::vector<double>>{{0.03, 0.031}},
                                                              sofr, 1, 0.5),
        std::vector<HullWhiteCalibrationRecord>{{.identifier = "S1", .expiry = Period(1, TimeUnit::Years), .sigma = 0.01}});
    MonteCarloSimulationElement copy = element;
    // The addresses are compared, not the contents: a copy of the element must refer to the very
    // same path storage, so copying costs no second set of paths.
    EXPECT_EQ(&copy.simulation()->path(), &element.simulation()->path());
    EXPECT_EQ(copy.simulation()->path()[0][1].value(), 0.031);
    // Calibration records are the opposite case: each element has its own, so changing sigma in
    // the copy leaves the original at 0.01.
    copy.calibration_records->front().sigma = 0.02;
    EXPECT_EQ(element.calibration_records->front().sigma, 0.01);
}

}  // namespace
}  // namespace ravelind
