#pragma once
// The instrument a quote is turned into for curve bootstrapping and model
// calibration, held as one closed set of kinds.

#include <string>
#include <string_view>
#include <variant>

#include "instruments/fixedincome/fixed_rate_bond.hpp"
#include "instruments/fixedincome/fixed_rate_deposit.hpp"
#include "instruments/rates/basis_swap.hpp"
#include "instruments/rates/overnight_index_swap.hpp"
#include "instruments/rates/rate_futures.hpp"
#include "instruments/rates/swap.hpp"
#include "quotes/quote.hpp"
#include "time/date.hpp"
#include "utils/error.hpp"

namespace ravelind {

// A bond with the way bootstrapping reads its quote (a price or a yield).
struct FixedRateBondCalibration {
    FixedRateBond<double> bond;
    BondCalibrationStrategy strategy = BondCalibrationStrategy::AnchorYield;
};

// The variant number is the kind's number: FixedRateDeposit 0, FixedRateBond
// 1, OIS 2, Swap 3, BasisSwap 4, RateFutures 5. The option, FX and
// cross-currency kinds (6 to 15) follow once their products exist.
using CalibrationInstrumentVariant = std::variant<FixedRateDeposit<double>, FixedRateBondCalibration,
                                                  OvernightIndexSwap, Swap<double>, BasisSwap<double>, RateFutures>;

class CalibrationInstrumentType : public CalibrationInstrumentVariant {
public:
    using Variant = CalibrationInstrumentVariant;
    using Variant::Variant;

    const Variant& variant() const { return *this; }
    // "FixedRateDeposit", "FixedRateBond", "OIS", "Swap", "BasisSwap", "RateFutures".
    std::string_view name() const;
    // "CalibrationInstrumentType::" and the kind's name, whatever the instrument inside.
    std::string debug() const;
    // The date the instrument is placed at on a curve: the last date of a
    // deposit's or bond's leg, the later of a swap's two legs' last dates
    // (their last payment dates for an OIS), a future's end date.
    Result<Date> pillar_date() const;
};

// A quote made ready for calibration: the instrument built from it, the
// value read at the calibration's level and the pillar date.
struct CalibrationInstrument {
    Quote quote;
    CalibrationInstrumentType instrument;
    double value = 0.0;
    Date pillar_date;
    Level level = Level::Mid;

    // The quote's identifier.
    const std::string& pillar_label() const { return quote.details.identifier; }
};

}  // namespace ravelind
