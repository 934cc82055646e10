#pragma once
// The interface of a loan's conditional prepayment model, and the inputs of
// one accrual period that the loan pricer hands it.

#include "ad/dual.hpp"
#include "time/date.hpp"
#include "utils/error.hpp"

namespace ravelind {

struct PrepaymentPeriod {
    // The length of the prepayment interval in years.
    double year_fraction = 0.0;
    // The expected balance exposed to prepayment.
    Dual balance;
    // The coupon's all-in rate.
    Dual coupon_rate;
    // Zero when the model reads none.
    Dual benchmark_rate;
    Date start_date;
    Date end_date;
};

// Models are immutable: a loan shares its model with its copies, across threads.
class PrepaymentModel {
public:
    virtual ~PrepaymentModel() = default;
    // Whether the pricer must observe a refinancing benchmark rate for each period.
    virtual bool requires_refinancing_benchmark() const = 0;
    // The probability that what is outstanding is prepaid within the period.
    virtual Result<Dual> conditional_prepayment_probability(const PrepaymentPeriod& period) const = 0;
};

}  // namespace ravelind
