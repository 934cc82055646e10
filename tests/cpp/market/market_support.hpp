/*
 * Builds ready-made curves, volatility surfaces and simulations that a test can put into a context
 * without quotes or calibration. curve_object makes a three-node discount curve on AD numbers, and
 * curve_element wraps one for an index. surface_element wraps a TaggedSurface, and surface_tag
 * reads the tag back through the element, so a test can recognise a surface even after it has been
 * cloned. FixedSimulation hands back the paths it was constructed with.
 */
#pragma once
// Small market objects for the context tests: flat curves and a surface
// that only knows how to copy itself.

#include <memory>
#include <string>
#include <vector>

#include "core/elements/monte_carlo_simulation_element.hpp"
#include "core/elements/volatility_cube_element.hpp"
#include "core/elements/volatility_surface_element.hpp"
#include "curves/curve_element.hpp"
#include "curves/discount_term_structure.hpp"

namespace ravelind::testing {

inline Date ymd(std::int32_t y, std::uint32_t m, std::uint32_t d) { return Date::from_ymd(y, m, d); }

// Discount factors 1, df1, df2 at the reference date and one and two years on.
inline std::unique_ptr<ADCurveElement> curve_object(const Date& reference, double df1 = 0.97, double df2 = 0.93) {
    // Just the year moves, so a reference of 29 February would ask for a day that the next year
    // lacks.
    const std::vector<Date> dates{reference, ymd(reference.year() + 1, reference.month(), reference.day()),
                                  ymd(reference.year() + 2, reference.month(), reference.day())};
    // Log-linear interpolation makes the factor half way to the first node the square root of df1:
    // 0.97 gives about 0.985. The result is dereferenced unchecked, so callers must pass factors
    // that make accepts.
    auto curve = DiscountTermStructure<Dual>::make(dates, {Dual(1.0), Dual(df1), Dual(df2)}, DayCounter::Actual365,
                                                   Interpolator::LogLinear, true);
    return std::make_unique<DiscountTermStructure<Dual>>(std::move(*curve));
}

inline DiscountCurveElement curve_element(const MarketIndex& index, const Date& reference, double df1 = 0.97) {
    // df2 is not forwarded and stays at 0.93, so a df1 of 0.9 gives nodes 1, 0.9 and 0.93.
    return DiscountCurveElement(index, curve_object(reference, df1));
}

// A surface identified by a tag, of one volatility everywhere; copies keep the tag.
class TaggedSurface final : public ADVolatilitySurfaceElement {
public:
    explicit TaggedSurface(std::string tag) : tag_(std::move(tag)) {}
    const std::string& tag() const { return tag_; }

    Result<Dual> volatility_from_date(const Date&, double) const override { return Dual(0.2); }
    Result<Dual> volatility_from_period(const Period&, double) const override { return Dual(0.2); }
    VolatilityType volatility_type() const override { return VolatilityType::Black; }
    const MarketIndex& market_index() const override { return index_; }
    Date reference_date() const override { return Date::from_ymd(2025, 1, 2); }
    SmileType smile_type() const override { return SmileType::Strike; }
    std::optional<std::vector<std::string>> calibration_instrument_ids() const override { return std::nullopt; }

    PillarList<Dual> pillars() const override { return {}; }
    std::vector<std::string> pillar_labels() const override { return {}; }
    void put_pillars_on_tape() override {}
    // The tag is enough to rebuild an equal surface, since the other answers are constants. The
    // clone is a new object with its own address.
    Result<std::unique_ptr<ADVolatilitySurfaceElement>> clone_surface() const override {
        return std::make_unique<TaggedSurface>(tag_);
    }

private:
    std::string tag_;
    // Fixed whatever index surface_element is given, so the surface and its wrapping element can
    // report different indices.
    MarketIndex index_ = MarketIndex::Kind::SOFR;
};

inline VolatilitySurfaceElement surface_element(const MarketIndex& index, std::string tag) {
    return VolatilitySurfaceElement(index, std::make_unique<TaggedSurface>(std::move(tag)));
}

inline const std::string& surface_tag(const VolatilitySurfaceElement& element) {
    // The reference form of dynamic_cast throws std::bad_cast when the element holds another kind
    // of surface. The returned tag lives inside that surface and must not outlive it.
    return dynamic_cast<const TaggedSurface&>(element.surface().get()).tag();
}

}  // namespace ravelind::testing

namespace ravelind::testing {

// A simulation of fixed paths.
class FixedSimulation final : public MonteCarloSimulation {
public:
    FixedSimulation(MarketIndex index, std::vector<std::vector<Dual>> paths)
        : index_(std::move(index)), paths_(std::move(paths)) {}
    const std::vector<std::vector<Dual>>& path() const override { return paths_; }
    std::size_t n_paths() const override { return paths_.size(); }
    const std::vector<Date>& dates() const override { return dates_; }
    double dt() const override { return 0.0; }
    MarketIndex market_index() const override { return index_; }

private:
    MarketIndex index_;
    std::vector<std::vector<Dual>> paths_;
    // Stays empty, so dates() says nothing about the length of the paths.
    std::vector<Date> dates_;
};

}  // namespace ravelind::testing
