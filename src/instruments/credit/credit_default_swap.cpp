/*
 * Checks the terms of a CDS and only then fills in the swap, so a caller gets either a complete
 * object or the first error found. The default constructor is private, which leaves this factory
 * as the way to create one from terms.
 */
#include "instruments/credit/credit_default_swap.hpp"

#include <cmath>

#include "utils/float_text.hpp"

namespace ravelind {

Result<CreditDefaultSwap> CreditDefaultSwap::make(std::string identifier, MarketIndex credit_index,
                                                  MarketIndex discount_index, Currency currency, Date start_date,
                                                  Date maturity_date, Frequency premium_frequency,
                                                  DayCounter day_counter, double spread, double recovery) {
    if (credit_index.kind() != MarketIndex::Kind::Credit)
        return invalid_value_failure(fmt::format("CDS credit index must be MarketIndex::Credit, got {}", credit_index));
    if (!(start_date < maturity_date)) return invalid_value_failure("CDS maturity date must be after start date");
    // At a recovery of 1 the protection leg, (1 - R) times the default leg, would be zero whatever
    // the survival curve.
    if (!(recovery >= 0.0 && recovery < 1.0))
        return invalid_value_failure(fmt::format("CDS recovery must be in [0, 1), got {}", plain_double_text(recovery)));
    // A NaN or infinite premium would value to NaN or infinity.
    if (!std::isfinite(spread))
        return invalid_value_failure(fmt::format("CDS spread must be finite, got {}", plain_double_text(spread)));
    // The swap starts from its member defaults, so a field added to the class must also be
    // assigned here or it silently keeps its default.
    CreditDefaultSwap swap;
    swap.identifier_ = std::move(identifier);
    swap.credit_index_ = std::move(credit_index);
    swap.discount_index_ = std::move(discount_index);
    swap.currency_ = currency;
    swap.start_date_ = start_date;
    swap.maturity_date_ = maturity_date;
    swap.premium_frequency_ = premium_frequency;
    swap.day_counter_ = day_counter;
    swap.spread_ = spread;
    swap.recovery_ = recovery;
    return swap;
}

}  // namespace ravelind
