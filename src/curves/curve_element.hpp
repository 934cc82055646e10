#pragma once
// The market's holders of constructed curves: a market index and a shared,
// borrow-checked cell with the boxed curve element. Copies of a holder share
// the cell, so every copy sees the same curve.

#include <memory>

#include "core/elements/shared_cell.hpp"
#include "curves/ad_curve_element.hpp"
#include "curves/discount_term_structure.hpp"
#include "indices/market_index.hpp"
#include "time/day_counter.hpp"
#include "utils/error.hpp"

namespace ravelind {

// What the three holders share.
class CurveElementHolder {
public:
    CurveElementHolder(MarketIndex market_index, std::unique_ptr<ADCurveElement> curve);

    const MarketIndex& market_index() const { return market_index_; }
    // A read borrow of the element, released when the handle goes.
    Borrow<ADCurveElement> curve() const;
    // The exclusive write borrow a pricer state takes to place the pillars on the tape.
    BorrowMut<ADCurveElement> curve_mut() const;

private:
    MarketIndex market_index_;
    SharedCell<std::unique_ptr<ADCurveElement>> curve_;
};

class DiscountCurveElement : public CurveElementHolder {
public:
    using CurveElementHolder::CurveElementHolder;

    // A plain log-linear discount curve over the element's nodes with times
    // under `day_counter`, extrapolating both ends; no labels, no tape links.
    Result<DiscountTermStructure<double>> to_f64_term_structure(DayCounter day_counter) const;
    // The same over the element's own node numbers, so that the factors stay
    // linked to the pillars: the curve read at times of another day counter.
    Result<DiscountTermStructure<Dual>> to_dual_term_structure(DayCounter day_counter) const;
};

class DividendCurveElement : public CurveElementHolder {
public:
    using CurveElementHolder::CurveElementHolder;
};

// A survival curve of a credit name with the recovery rate it was stripped
// with, which copies of the holder keep.
class CreditCurveElement : public CurveElementHolder {
public:
    CreditCurveElement(MarketIndex market_index, std::unique_ptr<ADCurveElement> curve, double recovery)
        : CurveElementHolder(std::move(market_index), std::move(curve)), recovery_(recovery) {}

    double recovery() const { return recovery_; }

private:
    double recovery_;
};

}  // namespace ravelind
