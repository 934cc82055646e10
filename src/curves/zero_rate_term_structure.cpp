/*
 * Turns zero rates at dated pillars into discount factors and forward rates. A lookup interpolates
 * the rate at a time, compounds it over that time and inverts the result, so factors are not
 * stored but computed afresh from the current rates. Construction checks the order of the pillars,
 * and the differentiable twin, the tenor form and the record form all rest on a curve that passed
 * there. In the differentiable form the rates are the tape inputs.
 */
#include "curves/zero_rate_term_structure.hpp"

#include <algorithm>
#include <cmath>

#include "rates/interest_rate.hpp"

namespace ravelind {

namespace {


double plain(double x) { return x; }
double plain(const Dual& x) { return x.value(); }

}  // namespace

template <class T>
Result<ZeroRateTermStructure<T>> ZeroRateTermStructure<T>::make(const Date& reference_date, std::vector<Date> dates,
                                                                std::vector<double> rates,
                                                                RateDefinition rate_definition,
                                                                Interpolator interpolator, bool enable_extrapolation)
    requires std::same_as<T, double>
{
    // Emptiness is tested first because the next check reads dates.front().
    if (dates.empty() || dates.size() != rates.size())
        return invalid_value_failure("Zero curve needs matching non-empty dates and rates");
    // Searching for neighbours that do not strictly increase catches equal as well as descending
    // dates; given that order, comparing the first date alone places all of them on or after the
    // reference date.
    if (dates.front() < reference_date || std::adjacent_find(dates.begin(), dates.end(), [](const Date& a, const Date& b) {
                                              return !(a < b);
                                          }) != dates.end())
        return invalid_value_failure("Zero curve dates must increase strictly from the reference date");
    if (!std::all_of(rates.begin(), rates.end(), [](double r) { return std::isfinite(r); }))
        return invalid_value_failure("Zero curve rates must be finite");
    // Distinct dates can share a time under some day counters (the 30th and 31st under 30/360).
    std::vector<double> times;
    times.reserve(dates.size());
    for (const Date& d : dates) times.push_back(year_fraction(rate_definition.day_counter, reference_date, d));
    if (std::adjacent_find(times.begin(), times.end(), [](double a, double b) { return !(a < b); }) != times.end())
        return invalid_value_failure("Zero curve pillar times must increase strictly");

    ZeroRateTermStructure curve;
    curve.reference_date_ = reference_date;
    curve.dates_ = std::move(dates);
    curve.rates_ = std::move(rates);
    curve.times_ = std::move(times);
    curve.rate_definition_ = rate_definition;
    curve.interpolator_ = interpolator;
    curve.enable_extrapolation_ = enable_extrapolation;
    return curve;
}

template <class T>
Result<ZeroRateTermStructure<T>> ZeroRateTermStructure<T>::with_pillar_labels(std::vector<std::string> labels) && {
    if (labels.size() != dates_.size()) return invalid_value_failure("Zero curve needs one label per pillar");
    pillar_labels_ = std::move(labels);
    return std::move(*this);
}

template <class T>
ZeroRateTermStructure<Dual> ZeroRateTermStructure<T>::to_dual() const
    requires std::same_as<T, double>
{
    ZeroRateTermStructure<Dual> twin;
    twin.reference_date_ = reference_date_;
    twin.dates_ = dates_;
    twin.rates_.reserve(rates_.size());
    for (double r : rates_) twin.rates_.emplace_back(r);
    twin.times_ = times_;
    twin.rate_definition_ = rate_definition_;
    twin.interpolator_ = interpolator_;
    twin.enable_extrapolation_ = enable_extrapolation_;
    twin.pillar_labels_ = pillar_labels_;
    return twin;
}

template <class T>
Result<T> ZeroRateTermStructure<T>::zero_rate_from_time(double t) const {
    // -0 passes as zero.
    if (!std::isfinite(t) || t < 0.0) return invalid_value_failure("Zero curve time must be finite and non-negative");
    // The range begins at the first pillar, not at 0: with pillars at 1 and 5 years and
    // extrapolation off, 0.5 is refused.
    if (!enable_extrapolation_ && (t < times_.front() || t > times_.back()))
        return Unexpected(RVError::interpolation("Zero curve extrapolation is disabled"));
    // A lone rate is used flat: with extrapolation on, one pillar at 1 year gives its rate at 10
    // years too.
    if (rates_.size() == 1) return rates_.front();
    // Times carry no sensitivity: the rates are the only children of a lookup.
    return interpolate_with<T>(interpolator_, t, times_, rates_, enable_extrapolation_);
}

template <class T>
Result<T> ZeroRateTermStructure<T>::discount_factor_from_time(double t) const {
    // Answered before the range test, so the factor at the reference date is 1 even when the first
    // pillar lies later and extrapolation is off.
    if (t == 0.0) return detail::unlinked<T>(1.0);
    T rate = RV_TRY(zero_rate_from_time(t));
    const InterestRate<T> zero{std::move(rate), rate_definition_};
    const T compound = zero.compound_factor_from_yf(t);
    T factor = 1.0 / compound;
    const double value = plain(factor);
    // A simple rate of -1.5 over one year compounds to -0.5 and would give the factor -2; a
    // compound factor of 0 gives infinity, and one that overflowed gives 0. All are refused, so
    // the forward rates below never divide by a zero factor.
    if (!(std::isfinite(value) && value > 0.0)) return invalid_value_failure("Zero curve discount factor must be finite and positive");
    return factor;
}

template <class T>
Result<T> ZeroRateTermStructure<T>::discount_factor(const Date& date) const {
    // Dates get no test of their own here, since a negative year fraction is refused in
    // zero_rate_from_time.
    return discount_factor_from_time(year_fraction(rate_definition_.day_counter, reference_date_, date));
}

template <class T>
Result<T> ZeroRateTermStructure<T>::forward_rate(const Date& start, const Date& end, Compounding compounding,
                                                 Frequency frequency) const {
    // Equal dates are refused as well, unlike equal times in forward_rate_from_time, which get a
    // short step.
    if (!(start < end)) return invalid_value_failure("Forward end date must follow its start");
    const T f_start = RV_TRY(discount_factor(start));
    const T f_end = RV_TRY(discount_factor(end));
    const DayCounter dc = rate_definition_.day_counter;
    const double tau = year_fraction(dc, start, end);
    const T ratio = f_start / f_end;
    InterestRate<T> rate = RV_TRY(InterestRate<T>::implied_rate(ratio, dc, compounding, frequency, tau));
    return std::move(rate.rate);
}

template <class T>
Result<T> ZeroRateTermStructure<T>::forward_rate_from_time(double t1, double t2) const {
    if (t1 > t2) return invalid_value_failure("Forward end time must not precede its start");
    const T f1 = RV_TRY(discount_factor_from_time(t1));
    // t2 itself is moved, so the lookup and the divisor below use the same end. Equal times of 1
    // become 1 and 1.00000001, which avoids 0 / 0.
    if (std::abs(t2 - t1) < 1e-14) t2 = t1 + 1e-8;
    const T f2 = RV_TRY(discount_factor_from_time(t2));
    // The floating-point period, not exactly 1e-8.
    return T((f1 / f2 - 1.0) / (t2 - t1));
}

template <class T>
std::optional<CurveNodes<T>> ZeroRateTermStructure<T>::nodes() const {
    CurveNodes<T> out;
    out.reserve(dates_.size());
    for (const Date& d : dates_) {
        Result<T> factor = discount_factor(d);
        // One failing pillar drops the whole list, so callers do not get a partial curve.
        if (!factor) return std::nullopt;
        out.emplace_back(d, std::move(*factor));
    }
    return out;
}

template <class T>
PillarList<T> ZeroRateTermStructure<T>::curve_pillars() const
    requires std::same_as<T, Dual>
{
    PillarList<T> out;
    // An unlabelled curve lists no pillars, though its rates still go on the tape.
    if (!pillar_labels_) return out;
    const std::size_t n = std::min(pillar_labels_->size(), rates_.size());
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.emplace_back((*pillar_labels_)[i], std::cref(rates_[i]));
    return out;
}

template <class T>
std::vector<std::string> ZeroRateTermStructure<T>::curve_pillar_labels() const
    requires std::same_as<T, Dual>
{
    return pillar_labels_.value_or(std::vector<std::string>{});
}

template <class T>
void ZeroRateTermStructure<T>::curve_put_pillars_on_tape()
    requires std::same_as<T, Dual>
{
    // Lookups made after this call link to the new nodes without further work, as factors are
    // computed from rates_ each time.
    for (Dual& r : rates_) r.put_on_tape();
}

template <class T>
Result<std::unique_ptr<ADCurveElement>> ZeroRateTermStructure<T>::curve_clone() const
    requires std::same_as<T, Dual>
{
    auto copy = std::make_unique<ZeroRateTermStructure>(*this);
    // Values alone are kept, so a sweep over the copy cannot reach nodes of this curve.
    for (Dual& r : copy->rates_) r = detail::value_only(r);
    return std::unique_ptr<ADCurveElement>(std::move(copy));
}

template class ZeroRateTermStructure<double>;
template class ZeroRateTermStructure<Dual>;

Result<TenorBasedZeroRateTermStructure> TenorBasedZeroRateTermStructure::make(
    const Date& reference_date, std::vector<Period> tenors, std::vector<double> rates, RateDefinition rate_definition,
    Interpolator interpolator, bool enable_extrapolation) {
    // These dates must meet the strict order that make demands, so tenors have to ascend and stay
    // distinct as dates: from 1 April, 30 days and 1 month both land on 1 May and are refused.
    std::vector<Date> dates;
    dates.reserve(tenors.size());
    // A tenor may take the date out of range: that is the caller's input, not a misuse.
    for (const Period& tenor : tenors) dates.push_back(RV_TRY(reference_date.advance(tenor.length, tenor.units)));
    ZeroRateTermStructure<double> curve = RV_TRY(ZeroRateTermStructure<double>::make(
        reference_date, std::move(dates), std::move(rates), rate_definition, interpolator, enable_extrapolation));
    return TenorBasedZeroRateTermStructure(std::move(tenors), std::move(curve));
}

ZeroRateCurveData ZeroRateCurveData::from_curve(const ZeroRateTermStructure<double>& curve) {
    // The values are positional and must follow the member order of ZeroRateCurveData.
    return {curve.reference_date(), curve.dates(),         curve.rates(), curve.rate_definition(),
            curve.interpolator(),   curve.enable_extrapolation(), curve.labels()};
}

Result<ZeroRateTermStructure<double>> ZeroRateCurveData::to_curve() const {
    // Going through make again holds a record to the same rules as direct construction, and
    // passing copies leaves the record usable afterwards.
    ZeroRateTermStructure<double> curve = RV_TRY(ZeroRateTermStructure<double>::make(
        reference_date, dates, rates, rate_definition, interpolator, enable_extrapolation));
    if (!pillar_labels) return curve;
    return std::move(curve).with_pillar_labels(*pillar_labels);
}

}  // namespace ravelind
