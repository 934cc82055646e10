#pragma once
// A yield curve of zero rates at dated pillars under one rate definition: the
// discount factor at a time is the inverse compound factor of the
// interpolated zero rate over that time.
//
// The plain form is the one constructed and read from records; `to_dual`
// gives its differentiable twin, whose rates are the pillars placed on the tape.

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ad/dual.hpp"
#include "curves/ad_curve_element.hpp"
#include "curves/interest_rates_term_structure.hpp"
#include "math/interpolation/interpolator.hpp"
#include "rates/rate_definition.hpp"
#include "time/date.hpp"
#include "time/period.hpp"
#include "utils/error.hpp"
#include "utils/record.hpp"

namespace ravelind {

template <class T>
class ZeroRateTermStructure final : public detail::CurveInterface<T, ZeroRateTermStructure<T>> {
public:
    // Dates strictly increasing from the reference date (the first may equal
    // it), finite rates, and strictly increasing times under the definition's
    // day counter; the curve has no labels.
    static Result<ZeroRateTermStructure> make(const Date& reference_date, std::vector<Date> dates,
                                              std::vector<double> rates, RateDefinition rate_definition,
                                              Interpolator interpolator, bool enable_extrapolation)
        requires std::same_as<T, double>;

    // One label per pillar, else "Zero curve needs one label per pillar".
    Result<ZeroRateTermStructure> with_pillar_labels(std::vector<std::string> labels) &&;

    // The differentiable twin: every rate a new input of the tape while it records.
    ZeroRateTermStructure<Dual> to_dual() const
        requires std::same_as<T, double>;

    Result<T> zero_rate_from_time(double t) const;

    Date reference_date() const override { return reference_date_; }
    DayCounter day_counter() const override { return rate_definition_.day_counter; }
    Result<T> discount_factor(const Date& date) const override;
    Result<T> discount_factor_from_time(double t) const override;
    Result<T> forward_rate(const Date& start, const Date& end, Compounding compounding,
                           Frequency frequency) const override;
    Result<T> forward_rate_from_time(double t1, double t2) const override;
    // None when a pillar's discount factor fails.
    std::optional<CurveNodes<T>> nodes() const override;

    const std::vector<Date>& dates() const { return dates_; }
    const std::vector<T>& rates() const { return rates_; }
    const std::vector<double>& times() const { return times_; }
    const RateDefinition& rate_definition() const { return rate_definition_; }
    Interpolator interpolator() const { return interpolator_; }
    bool enable_extrapolation() const { return enable_extrapolation_; }
    const std::optional<std::vector<std::string>>& labels() const { return pillar_labels_; }

private:
    template <class>
    friend class ZeroRateTermStructure;
    friend class detail::CurveInterface<T, ZeroRateTermStructure>;

    ZeroRateTermStructure() = default;

    PillarList<T> curve_pillars() const
        requires std::same_as<T, Dual>;
    std::vector<std::string> curve_pillar_labels() const
        requires std::same_as<T, Dual>;
    void curve_put_pillars_on_tape()
        requires std::same_as<T, Dual>;
    Result<std::unique_ptr<ADCurveElement>> curve_clone() const
        requires std::same_as<T, Dual>;

    Date reference_date_;
    std::vector<Date> dates_;
    std::vector<T> rates_;
    std::vector<double> times_;
    RateDefinition rate_definition_;
    Interpolator interpolator_ = Interpolator::Linear;
    bool enable_extrapolation_ = false;
    std::optional<std::vector<std::string>> pillar_labels_;
};

extern template class ZeroRateTermStructure<double>;
extern template class ZeroRateTermStructure<Dual>;

// A zero curve whose pillars are given as tenors from the reference date
// (added without a calendar, days clamped to the end of the month).
class TenorBasedZeroRateTermStructure {
public:
    static Result<TenorBasedZeroRateTermStructure> make(const Date& reference_date, std::vector<Period> tenors,
                                                        std::vector<double> rates, RateDefinition rate_definition,
                                                        Interpolator interpolator, bool enable_extrapolation);

    const std::vector<Period>& tenors() const { return tenors_; }
    const ZeroRateTermStructure<double>& curve() const { return curve_; }

private:
    TenorBasedZeroRateTermStructure(std::vector<Period> tenors, ZeroRateTermStructure<double> curve)
        : tenors_(std::move(tenors)), curve_(std::move(curve)) {}

    std::vector<Period> tenors_;
    ZeroRateTermStructure<double> curve_;
};

// The record form of a zero curve; its times are recomputed on reading.
struct ZeroRateCurveData {
    Date reference_date;
    std::vector<Date> dates;
    std::vector<double> rates;
    RateDefinition rate_definition;
    Interpolator interpolator = Interpolator::Linear;
    bool enable_extrapolation = false;
    std::optional<std::vector<std::string>> pillar_labels;

    static ZeroRateCurveData from_curve(const ZeroRateTermStructure<double>& curve);
    // The curve, with the construction's failures and the label-count rule.
    Result<ZeroRateTermStructure<double>> to_curve() const;
};

template <>
struct record::RecordTraits<ZeroRateCurveData> {
    static constexpr std::string_view name = "ZeroRateCurveData";
    static constexpr UnknownFields unknown = UnknownFields::Skip;
    static constexpr auto fields = std::tuple{
        field("reference_date", &ZeroRateCurveData::reference_date),
        field("dates", &ZeroRateCurveData::dates),
        field("rates", &ZeroRateCurveData::rates),
        field("rate_definition", &ZeroRateCurveData::rate_definition),
        field("interpolator", &ZeroRateCurveData::interpolator),
        field("enable_extrapolation", &ZeroRateCurveData::enable_extrapolation),
        omitted_when_absent("pillar_labels", &ZeroRateCurveData::pillar_labels),
    };
};

// A plain zero curve is read and written as its record form; a curve that
// the record does not make is a reading failure carrying the error's text.
template <>
struct record::Codec<ZeroRateTermStructure<double>> {
    static ReadResult<ZeroRateTermStructure<double>> read(Source& s) {
        auto data = Codec<ZeroRateCurveData>::read(s);
        if (!data) return std::unexpected(std::move(data).error());
        auto curve = data->to_curve();
        if (!curve) return std::unexpected(s.error(curve.error().to_string()));
        return std::move(*curve);
    }
    static void write(Sink& sink, const ZeroRateTermStructure<double>& curve) {
        Codec<ZeroRateCurveData>::write(sink, ZeroRateCurveData::from_curve(curve));
    }
};

}  // namespace ravelind
