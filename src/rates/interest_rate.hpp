#pragma once
// A rate value with the convention that turns it into compound and discount factors.

#include <concepts>

#include "ad/dual.hpp"
#include "rates/rate_definition.hpp"
#include "time/date.hpp"
#include "utils/error.hpp"

namespace ravelind {

// T is the number type: double, or the differentiable number.
template <class T>
struct InterestRate {
    T rate{};
    RateDefinition rate_definition;

    // Growth of 1 over the year fraction from start to end under the rate's day counter.
    double compound_factor(const Date& start, const Date& end) const
        requires std::same_as<T, double>;
    double discount_factor(const Date& start, const Date& end) const
        requires std::same_as<T, double>;
    // Growth of 1 over a given time; time and frequency enter as plain numbers.
    T compound_factor_from_yf(double t) const;

    // The rate that grows 1 into `compound_factor` over time t under the given
    // convention. The plain form checks the factor, then a factor of 1, then
    // the time; the differentiable form applies the formula whenever t > 0 so
    // that the rate keeps its sensitivity to the factor.
    static Result<InterestRate> implied_rate(const T& compound_factor, DayCounter day_counter,
                                             Compounding compounding, Frequency frequency, double t);

    friend bool operator==(const InterestRate&, const InterestRate&) = default;
};

extern template struct InterestRate<double>;
extern template struct InterestRate<Dual>;

template <>
struct record::RecordTraits<InterestRate<double>> {
    static constexpr std::string_view name = "InterestRate";
    static constexpr UnknownFields unknown = UnknownFields::Skip;
    static constexpr auto fields = std::tuple{
        field("rate", &InterestRate<double>::rate),
        field("rate_definition", &InterestRate<double>::rate_definition),
    };
};

}  // namespace ravelind
