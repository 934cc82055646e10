// Turns a SOFR OIS quote into its calibration instrument and prints the
// pillar date, through the installed headers and library.
#include <fmt/core.h>

#include <ravelind/calibration/calibration_instrument.hpp>

int main() {
    using namespace ravelind;
    const Quote quote{QuoteDetails::parse("OIS_USD_SOFR_1Y").value(), QuoteLevels{0.043, {}, {}}};
    const auto instrument = quote.build_instrument(Date::from_ymd(2025, 1, 10), Level::Mid);
    if (!instrument) return 1;
    fmt::print("{} {}\n", instrument->debug(), quote.calibration_pillar_date(*instrument).value().to_string());
}
