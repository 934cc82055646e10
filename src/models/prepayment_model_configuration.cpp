/*
 * Checks prepayment settings and turns them into the probability of prepaying within one period.
 * The settings' kind picks an annual rate (none, flat, dated curve or rate incentive), which is
 * then compounded over the period's year fraction as 1 - (1 - cpr)^yf. Each probability call
 * validates the parameters first, so the branches after it rely on rates within [0, 1] and on
 * ordered curve dates. The codec at the end stores a curve point as a two-item sequence, date
 * first.
 */
#include "core/prepayment_model_configuration.hpp"

#include <cmath>

namespace ravelind {

namespace {

bool is_rate(double x) { return std::isfinite(x) && x >= 0.0 && x <= 1.0; }

RVError invalid_parameters() { return RVError::invalid_value("Invalid CPR parameters or curve dates"); }

Dual constant(double x) { return Dual::constant(nested_constant(x)); }

}  // namespace

Result<void> PrepaymentModelConfiguration::validate_parameters() const {
    switch (kind()) {
        case Kind::None: return {};
        case Kind::Cpr:
            if (!is_rate(std::get<1>(data_))) return Unexpected(invalid_parameters());
            return {};
        case Kind::CprCurve: {
            const auto& points = std::get<2>(data_);
            for (std::size_t i = 0; i < points.size(); ++i) {
                if (!is_rate(points[i].cpr)) return Unexpected(invalid_parameters());
                // Dates must strictly increase, so a repeated date is refused; an empty curve
                // passes.
                if (i > 0 && !(points[i - 1].date < points[i].date)) return Unexpected(invalid_parameters());
            }
            return {};
        }
        case Kind::Refinancing: {
            const auto& r = std::get<3>(data_);
            // A negative zero multiplier counts as zero.
            if (!is_rate(r.base_cpr) || !is_rate(r.maximum_cpr) || r.maximum_cpr < r.base_cpr ||
                !std::isfinite(r.incentive_multiplier) || r.incentive_multiplier < 0.0)
                return Unexpected(invalid_parameters());
            return {};
        }
    }
    return {};
}

Result<Dual> PrepaymentModelConfiguration::conditional_prepayment_probability(const PrepaymentPeriod& period) const {
    RV_CHECK(validate_parameters());
    const double yf = period.year_fraction;
    if (!std::isfinite(yf) || yf < 0.0 || !(period.start_date < period.end_date))
        return Unexpected(RVError::invalid_value("Invalid prepayment interval"));
    Dual cpr;
    switch (kind()) {
        case Kind::None: break;
        case Kind::Cpr: cpr = Dual(std::get<1>(data_)); break;
        case Kind::CprCurve: {
            const auto& points = std::get<2>(data_);
            double in_force = 0.0;
            // Walks back from the latest point to the first one dated on or before the period
            // start; ahead of the whole curve the rate stays 0. With 0.05 from January and 0.08
            // from July, a period starting in March gets 0.05.
            for (auto it = points.rbegin(); it != points.rend(); ++it)
                if (!(period.start_date < it->date)) {
                    in_force = it->cpr;
                    break;
                }
            cpr = Dual(in_force);
            break;
        }
        case Kind::Refinancing: {
            const auto& r = std::get<3>(data_);
            // The incentive and the cap pass their sensitivities only while
            // neither bound is active.
            Dual incentive = period.coupon_rate - period.benchmark_rate;
            // The negated comparison also sends a NaN incentive to zero.
            if (!(incentive.value() >= 0.0)) incentive = constant(0.0);
            const Dual base(r.base_cpr);
            const Dual multiplier(r.incentive_multiplier);
            // With base 0.06, multiplier 2 and incentive 0.01 the rate is 0.08; a maximum of 0.07
            // would replace it by a constant.
            cpr = base + multiplier * incentive;
            if (!(cpr.value() <= r.maximum_cpr)) cpr = constant(r.maximum_cpr);
            break;
        }
    }
    Dual probability;
    // The two ends bypass the power: zero time gives 0 even at a rate of 1, and a rate of 1 never
    // raises zero to a power. Otherwise a rate of 0.19 over half a year gives 1 - 0.81^0.5 = 0.1.
    if (yf == 0.0) probability = constant(0.0);
    else if (cpr.value() >= 1.0) probability = constant(1.0);
    else probability = 1.0 - Scalar<Dual>::powf(Dual(1.0 - cpr), yf);
    if (!std::isfinite(probability.value()))
        return Unexpected(RVError::invalid_value("Nonfinite prepayment probability"));
    return probability;
}

record::ReadResult<CprPoint> record::Codec<CprPoint>::read(Source& s) {
    constexpr std::string_view expected = "a tuple of size 2";
    if (s.kind() != ValueKind::Sequence) return std::unexpected(s.invalid_type(expected));
    if (const std::size_t n = s.size(); n != 2) return std::unexpected(detail::invalid_length(s, n, expected));
    auto date = read_item<Date>(s, 0);
    if (!date) return std::unexpected(std::move(date).error());
    auto cpr = read_item<double>(s, 1);
    if (!cpr) return std::unexpected(std::move(cpr).error());
    return CprPoint{*date, *cpr};
}

void record::Codec<CprPoint>::write(Sink& sink, const CprPoint& point) {
    sink.begin_sequence();
    Codec<Date>::write(sink, point.date);
    sink.number(point.cpr);
    sink.end_sequence();
}

}  // namespace ravelind
