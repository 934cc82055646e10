/*
 * Answers discount factors and forward rates from dated pillars by turning a date into a year
 * fraction and interpolating the stored factors at that time. Construction sorts the pillars and
 * makes the earliest date the origin of time; forward rates are ratios of two lookups. The
 * differentiable form may also hold the quotes behind the factors and a matrix of sensitivities to
 * them. Putting the pillars on the tape then rewrites the stored factors as functions of those
 * quotes, so it has to precede the lookups that a sweep should trace back to them.
 */
#include "curves/discount_term_structure.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "rates/interest_rate.hpp"

namespace ravelind {

namespace {


double plain(double x) { return x; }
double plain(const Dual& x) { return x.value(); }

// Entries of a sensitivity matrix at or below this size carry no dependence.
constexpr double negligible_sensitivity = 1e-16;

// Discount factor r + 1 re-expressed in the pillar values: its value, and a
// partial S[r][i] to each pillar value i, recorded as one node whose children
// are a fresh input of the value and the pillar values.
Dual reexpressed(double value, const std::vector<double>& row, const std::vector<Dual>& pillar_values) {
    const Dual input(value);
    // The sum keeps the factor's value and adds derivative parts alone, since each quote's own
    // value is subtracted first. With row[i] = 0.5 and a quote of 0.03 whose first derivative part
    // is 1, the value gains 0.5 * (0.03 - 0.03) = 0 and the derivative part gains 0.5.
    NestedFwd nested = input.fwd();
    for (std::size_t i = 0; i < pillar_values.size(); ++i) {
        // The negated test skips a NaN entry too, in step with the test that guards push_adj
        // below.
        if (!(std::abs(row[i]) > negligible_sensitivity)) continue;
        const Dual& v = pillar_values[i];
        nested = nested + nested_constant(row[i]) * (v.fwd() - nested_constant(v.value()));
    }
    if (!tape_recording()) return Dual::constant(nested);
    TapeNode* node = TapeHolder::with_tape([&](Tape& tape) {
        TapeNode& n = tape.begin_node();
        input.push_adj(n, nested_one);
        for (std::size_t i = 0; i < pillar_values.size(); ++i)
            if (std::abs(row[i]) > negligible_sensitivity) pillar_values[i].push_adj(n, nested_constant(row[i]));
        return tape.push_node(n);
    });
    return Dual::linked(nested, node);
}

}  // namespace

Dual detail::reexpressed_factor(double value, const std::vector<double>& row, const std::vector<Dual>& pillar_values) {
    return reexpressed(value, row, pillar_values);
}

template <class T>
Result<DiscountTermStructure<T>> DiscountTermStructure<T>::make(std::vector<Date> dates,
                                                                std::vector<T> discount_factors,
                                                                DayCounter day_counter, Interpolator interpolator,
                                                                bool enable_extrapolation) {
    if (dates.size() != discount_factors.size()) return invalid_value_failure("Dates and discount_factors need to have the same size");
    if (dates.empty()) return invalid_value_failure("Dates and discount_factors must not be empty");
    // Sorting indices instead of the dates keeps each factor with its date: March, January,
    // February give order {1, 2, 0}.
    std::vector<std::size_t> order(dates.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return dates[a] < dates[b]; });
    // This has to follow the sort, because the factor that must be 1 belongs to the earliest date,
    // not to the first one passed in.
    if (std::abs(plain(discount_factors[order.front()]) - 1.0) > 1e-12)
        return invalid_value_failure("First discount factor needs to be 1.0");

    DiscountTermStructure curve;
    curve.dates_.reserve(dates.size());
    curve.discount_factors_.reserve(dates.size());
    curve.times_.reserve(dates.size());
    for (std::size_t i : order) {
        curve.dates_.push_back(dates[i]);
        curve.discount_factors_.push_back(std::move(discount_factors[i]));
    }
    curve.reference_date_ = curve.dates_.front();
    for (const Date& d : curve.dates_) curve.times_.push_back(year_fraction(day_counter, curve.reference_date_, d));
    curve.day_counter_ = day_counter;
    curve.interpolator_ = interpolator;
    curve.enable_extrapolation_ = enable_extrapolation;
    return curve;
}

template <class T>
Result<DiscountTermStructure<T>> DiscountTermStructure<T>::with_pillar_values(std::vector<T> values) &&
    requires std::same_as<T, Dual>
{
    if (pillar_labels_ && pillar_labels_->size() != values.size())
        return invalid_value_failure("Pillar values need to have the same size as pillar labels");
    if (values.empty()) return invalid_value_failure("Pillar values cannot be empty");
    pillar_values_ = std::move(values);
    return std::move(*this);
}

template <class T>
Result<DiscountTermStructure<T>> DiscountTermStructure<T>::with_pillar_labels(std::vector<std::string> labels) &&
    requires std::same_as<T, Dual>
{
    // Labels name the quotes if these are attached and the discount factors otherwise, so values
    // go first: with 5 factors and 4 quotes, 4 labels pass after with_pillar_values but fail
    // before it, being compared with 5.
    const std::size_t exposed = pillar_values_ ? pillar_values_->size() : discount_factors_.size();
    if (labels.size() != exposed) return invalid_value_failure("Pillar labels need to have the same size as the exposed pillar values");
    pillar_labels_ = std::move(labels);
    return std::move(*this);
}

template <class T>
DiscountTermStructure<T> DiscountTermStructure<T>::with_ift_sensitivities(SensitivityMatrix matrix) &&
    requires std::same_as<T, Dual>
{
    ift_sensitivities_ = std::make_shared<const SensitivityMatrix>(std::move(matrix));
    return std::move(*this);
}

template <class T>
Result<T> DiscountTermStructure<T>::interpolated(double t) const {
    // Times carry no sensitivity: the factors are the only children of a lookup.
    return interpolate_with<T>(interpolator_, t, times_, discount_factors_, enable_extrapolation_);
}

template <class T>
Result<T> DiscountTermStructure<T>::discount_factor(const Date& date) const {
    if (date < reference_date_) return invalid_value_failure("Date needs to be greater than reference date");
    // An exact 1 without a tape link: the first stored factor, which may be off by up to 1e-12, is
    // not read and gets no sensitivity.
    if (date == reference_date_) return detail::unlinked<T>(1.0);
    return discount_factor_from_time(year_fraction(day_counter_, reference_date_, date));
}

template <class T>
Result<T> DiscountTermStructure<T>::discount_factor_from_time(double t) const {
    if (t < 0.0) return invalid_value_failure("Time must be non-negative");
    if (t == 0.0) return detail::unlinked<T>(1.0);
    return interpolated(t);
}

template <class T>
Result<T> DiscountTermStructure<T>::forward_rate(const Date& start, const Date& end, Compounding compounding,
                                                 Frequency frequency) const {
    const T f_start = RV_TRY(discount_factor(start));
    const T f_end = RV_TRY(discount_factor(end));
    const double tau = year_fraction(day_counter_, start, end);
    // The ratio is the growth of one unit from start to end: factors 1.0 and 0.8 give 1.25, which
    // implied_rate turns into a rate over tau.
    const T ratio = f_start / f_end;
    InterestRate<T> rate = RV_TRY(InterestRate<T>::implied_rate(ratio, day_counter_, compounding, frequency, tau));
    return std::move(rate.rate);
}

template <class T>
Result<T> DiscountTermStructure<T>::forward_rate_from_time(double t1, double t2) const {
    const T f1 = RV_TRY(discount_factor_from_time(t1));
    double end = t2;
    double period = t2 - t1;
    // Over so small a gap the quotient would be rounding noise, or 0 / 0 for equal times. A short
    // step replaces it: t1 = t2 = 2 reads the factors at 2 and 2.000001 and divides by 1e-6.
    if (std::abs(t2 - t1) < 1e-10) {
        end = t1 + 1e-6;
        period = 1e-6;
    }
    const T f2 = RV_TRY(discount_factor_from_time(end));
    return T((f1 / f2 - 1.0) / period);
}

template <class T>
std::optional<CurveNodes<T>> DiscountTermStructure<T>::nodes() const {
    CurveNodes<T> out;
    const std::size_t n = std::min(dates_.size(), discount_factors_.size());
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.emplace_back(dates_[i], discount_factors_[i]);
    return out;
}

template <class T>
PillarList<T> DiscountTermStructure<T>::curve_pillars() const
    requires std::same_as<T, Dual>
{
    PillarList<T> out;
    if (!pillar_labels_) return out;
    const std::vector<T>& numbers = pillar_values_ ? *pillar_values_ : discount_factors_;
    const std::size_t n = std::min(pillar_labels_->size(), numbers.size());
    out.reserve(n);
    // These are references to the curve's own numbers, so the list must not outlive the curve.
    for (std::size_t i = 0; i < n; ++i) out.emplace_back((*pillar_labels_)[i], std::cref(numbers[i]));
    return out;
}

template <class T>
std::vector<std::string> DiscountTermStructure<T>::curve_pillar_labels() const
    requires std::same_as<T, Dual>
{
    return pillar_labels_.value_or(std::vector<std::string>{});
}

template <class T>
void DiscountTermStructure<T>::curve_put_pillars_on_tape()
    requires std::same_as<T, Dual>
{
    // Without separate quotes the factors are themselves the pillars and become inputs in place.
    if (!pillar_values_) {
        for (Dual& factor : discount_factors_) factor.put_on_tape();
        return;
    }
    std::vector<Dual>& values = *pillar_values_;
    if (!ift_sensitivities_) {
        for (Dual& v : values) v.put_on_tape();
        // Links made before this recording would credit whatever node now
        // fills their slots; without a matrix the factors depend on nothing here.
        for (Dual& factor : discount_factors_) factor = detail::value_only(factor);
        return;
    }
    const SensitivityMatrix& s = *ift_sensitivities_;
    // The factor at the reference date has no row, so row r belongs to factor r + 1 and 5 factors
    // need 4 rows. The subtraction cannot wrap, as make refuses an empty curve.
    const std::size_t rows = discount_factors_.size() - 1;
    if (s.size() != rows)
        stop("sensitivity matrix has {} rows for {} discount factors after the reference one", s.size(), rows);
    // A longer row is accepted and its extra entries are ignored; a shorter one would be read past
    // its end in reexpressed.
    for (std::size_t r = 0; r < rows; ++r)
        if (s[r].size() < values.size())
            stop("sensitivity matrix row {} has {} entries for {} pillar values", r, s[r].size(), values.size());

    // The quotes need their new nodes before the factors are rebuilt, because reexpressed pushes
    // its partials to the nodes they hold at that moment.
    for (Dual& v : values) v.put_on_tape();
    std::vector<Dual> rebuilt;
    rebuilt.reserve(rows + 1);
    rebuilt.emplace_back(1.0);
    // Just the value of each old factor is read, so links from an earlier recording are dropped. A
    // factor 0.97 with row {-0.9, 0} stays 0.97, with partial -0.9 to the first quote and none to
    // the second.
    for (std::size_t r = 0; r < rows; ++r) rebuilt.push_back(reexpressed(discount_factors_[r + 1].value(), s[r], values));
    discount_factors_ = std::move(rebuilt);
}

template <class T>
Result<std::unique_ptr<ADCurveElement>> DiscountTermStructure<T>::curve_clone() const
    requires std::same_as<T, Dual>
{
    auto copy = std::make_unique<DiscountTermStructure>(*this);
    // The copy keeps values without tape links, so its own pillars must be put on the tape before
    // a sweep can reach them. The sensitivity matrix stays shared.
    for (Dual& factor : copy->discount_factors_) factor = detail::value_only(factor);
    if (copy->pillar_values_)
        for (Dual& v : *copy->pillar_values_) v = detail::value_only(v);
    return std::unique_ptr<ADCurveElement>(std::move(copy));
}

// The member templates are defined in this file, so other files can link against these two number
// types alone.
template class DiscountTermStructure<double>;
template class DiscountTermStructure<Dual>;

}  // namespace ravelind
