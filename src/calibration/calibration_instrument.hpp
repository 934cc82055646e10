#pragma once
// The instrument a quote is turned into for curve bootstrapping and model
// calibration, held as one closed set of kinds.

#include <string>
#include <string_view>
#include <variant>

#include "instruments/equity/equity_european_option.hpp"
#include "instruments/fixedincome/fixed_rate_bond.hpp"
#include "instruments/fixedincome/fixed_rate_deposit.hpp"
#include "instruments/fx/fx_european_option.hpp"
#include "instruments/fx/fx_forward.hpp"
#include "instruments/rates/basis_swap.hpp"
#include "instruments/rates/cap_floor.hpp"
#include "instruments/rates/caplet_floorlet.hpp"
#include "instruments/rates/cross_currency_swap.hpp"
#include "instruments/rates/european_swaption.hpp"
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

// An FX forward with the way bootstrapping reads its quote (the outright or
// the points over spot).
struct FxForwardCalibration {
    FxForward forward;
    FxForwardCalibrationStrategy strategy = FxForwardCalibrationStrategy::AnchorOutrightPrice;
};

// An option under the kind of the quote it came from: a call and a put of one
// product are two kinds.
template <QuoteInstrument Kind, class Option>
struct QuotedOption {
    Option option;
};
using EquityCallOption = QuotedOption<QuoteInstrument::EquityCall, EquityEuropeanOption>;
using EquityPutOption = QuotedOption<QuoteInstrument::EquityPut, EquityEuropeanOption>;
using FxCallOption = QuotedOption<QuoteInstrument::FxCall, FxEuropeanOption>;
using FxPutOption = QuotedOption<QuoteInstrument::FxPut, FxEuropeanOption>;

// The kinds in their order: FixedRateDeposit, FixedRateBond, OIS, Swap,
// BasisSwap, RateFutures, FxForward, FixFloatCrossCurrencySwap,
// FloatFloatCrossCurrencySwap, then the option kinds EquityCall, EquityPut,
// FxCall, FxPut, CapFloor, CapletFloorlet, EuropeanSwaption.
using CalibrationInstrumentVariant =
    std::variant<FixedRateDeposit<double>, FixedRateBondCalibration, OvernightIndexSwap, Swap<double>,
                 BasisSwap<double>, RateFutures, FxForwardCalibration, FixFloatCrossCurrencySwap<double>,
                 FloatFloatCrossCurrencySwap<double>, EquityCallOption, EquityPutOption, FxCallOption, FxPutOption,
                 CapFloor, CapletFloorlet, EuropeanSwaption<double>>;

class CalibrationInstrumentType : public CalibrationInstrumentVariant {
public:
    using Variant = CalibrationInstrumentVariant;
    using Variant::Variant;

    const Variant& variant() const { return *this; }
    // The kind's name: "FixedRateDeposit", ..., "EuropeanSwaption".
    std::string_view name() const;
    // "CalibrationInstrumentType::" and the kind's name, whatever the instrument inside.
    std::string debug() const;
    // The date the instrument is placed at on a curve: the last date of a
    // deposit's or bond's leg, the later of a swap's two legs' last dates
    // (their last payment dates for an OIS), a future's end date, an FX
    // forward's delivery, an option's or swaption's expiry, a caplet's fixing
    // date and the latest fixing date of a cap's caplets.
    Result<Date> pillar_date() const;
    // Whether its residual reads the FX store: an FX forward's does (S x Db /
    // Dq), and a cross-currency swap's (its second leg over the spot; its
    // domestic notional is built at the spot too).
    bool reads_fx_spot() const {
        return std::holds_alternative<FxForwardCalibration>(variant()) ||
               std::holds_alternative<FixFloatCrossCurrencySwap<double>>(variant()) ||
               std::holds_alternative<FloatFloatCrossCurrencySwap<double>>(variant());
    }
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
