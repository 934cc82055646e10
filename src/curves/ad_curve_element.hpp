#pragma once
// The interface through which the market holds a constructed, differentiable
// curve: the yield-curve operations over `Dual`, its labelled pillars, a deep
// copy and the sensitivities of its pillars to the quotes it was solved from.

#include <memory>
#include <string>
#include <vector>

#include "ad/dual.hpp"
#include "core/pillars.hpp"
#include "curves/interest_rates_term_structure.hpp"
#include "utils/error.hpp"

namespace ravelind {

// Row r: the sensitivities of discount factor r + 1 to each pillar value.
using SensitivityMatrix = std::vector<std::vector<double>>;

class ADCurveElement : public InterestRatesTermStructure<Dual>, public Pillars<Dual> {
public:
    // A deep copy whose numbers keep their values and lose their tape links.
    virtual Result<std::unique_ptr<ADCurveElement>> clone_curve() const = 0;
    // The implicit-function sensitivities of a bootstrapped curve; null when none.
    virtual std::shared_ptr<const SensitivityMatrix> ift_sensitivities() const { return nullptr; }
};

namespace detail {

// The polymorphic base of a curve over its number type: a plain curve is a
// yield curve; a differentiable one is a curve element, whose pillar and copy
// operations call the curve's own (`curve_pillars` and the like). Both kinds
// of curve are final, so calls on a curve itself are not dispatched.
template <class T, class Curve>
class CurveInterface;

template <class Curve>
class CurveInterface<double, Curve> : public InterestRatesTermStructure<double> {};

template <class Curve>
class CurveInterface<Dual, Curve> : public ADCurveElement {
public:
    PillarList<Dual> pillars() const override { return self().curve_pillars(); }
    std::vector<std::string> pillar_labels() const override { return self().curve_pillar_labels(); }
    void put_pillars_on_tape() override { static_cast<Curve&>(*this).curve_put_pillars_on_tape(); }
    Result<std::unique_ptr<ADCurveElement>> clone_curve() const override { return self().curve_clone(); }
    std::shared_ptr<const SensitivityMatrix> ift_sensitivities() const override {
        if constexpr (requires(const Curve& c) { c.curve_ift_sensitivities(); })
            return self().curve_ift_sensitivities();
        else
            return nullptr;
    }

private:
    const Curve& self() const { return static_cast<const Curve&>(*this); }
};

}  // namespace detail

}  // namespace ravelind
