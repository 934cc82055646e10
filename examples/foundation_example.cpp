// What the library does so far: periods, dates, currencies, FX pairs and
// their record forms.
#include <fmt/core.h>

#include "currencies/currency.hpp"
#include "currencies/fx_pair.hpp"
#include "time/date.hpp"
#include "time/period.hpp"
#include "utils/json_record.hpp"

using namespace ravelind;

// Walks through the basic value types by building each from a literal and printing it, reading
// every parse result unchecked because its outcome is expected in advance.
int main() {
    const Period tenor = Period::from_str("1Y6M").value();
    fmt::print("period 1Y6M parses as {} ({})\n", tenor, tenor.debug());

    // February has no 31st, so adding 1M here exercises month-end handling, while 1Y6M lands in
    // July 2025, which has one.
    const Date trade = Date::from_ymd(2024, 1, 31);
    fmt::print("{} plus 1M is {}; plus {} is {}\n", trade, trade + Period(1, TimeUnit::Months), tenor, trade + tenor);
    fmt::print("{} is day {} of its year, a {}\n", trade, trade.day_of_year(), debug_name(trade.weekday()));
    // March 2024 starts on a Friday, so its Wednesdays are the 6th, 13th and 20th.
    fmt::print("third Wednesday of March 2024: {}\n", Date::nth_weekday(3, Weekday::Wednesday, 3, 2024));

    for (Currency c : {Currency::EUR, Currency::JPY, Currency::KRW})
        fmt::print("{}: {} ({}), ISO {} with {} decimals\n", c, name(c), symbol(c), numeric_code(c), precision(c));

    const FxPair pair = FxPair::from_str("EURUSD").value();
    fmt::print("pair {} as a record: {}\n", pair, to_json_text(pair));

    // Relies on the lowercase unit being rejected, since error() is read without a check.
    const auto bad = Period::from_str("6m");
    fmt::print("period 6m: {}\n", bad.error());
    return 0;
}
