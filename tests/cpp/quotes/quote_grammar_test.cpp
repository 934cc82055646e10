/*
 * Runs tables of identifiers through QuoteDetails::parse and compares the outcome with a complete
 * expected record or an exact error. An identifier is split at underscores; the first field picks
 * the instrument, which decides how the later fields are read. Some instruments give a field a
 * fixed position, so an empty field leaves its slot unset or at a default. Others have moving
 * positions, where an optional field that does not match is offered to the next slot. Shared
 * helpers walk the tables, and the last test calls the strategy name lookups directly.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "quotes/quote.hpp"
#include "utils/json_record.hpp"

namespace ravelind {

// gtest finds PrintTo by argument-dependent lookup, which does not look into an unnamed namespace.
// It therefore has to stay outside the one below, or failed comparisons would no longer show the
// records as JSON text.
void PrintTo(const QuoteDetails& d, std::ostream* os) { *os << to_json_text(d); }

namespace {

using K = MarketIndex::Kind;
using QI = QuoteInstrument;

// At namespace scope, so the lambdas that fill in common fields can use it without a capture.
const MarketIndex sofr{K::SOFR};
constexpr Period y5{5, TimeUnit::Years};

// One identifier and the record it must give. Rows leave expected.identifier unset, because
// expect_parses fills it. Designated initializers must follow the declaration order of
// QuoteDetails, not the order in the identifier: a bond row names the calibration strategy before
// the pay frequency although the text has them the other way round.
struct Case {
    std::string identifier;
    QuoteDetails expected;
};

// Each expected record names every field the identifier fills; all others stay absent.
void expect_parses(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        auto parsed = QuoteDetails::parse(c.identifier);
        // Must come before the dereference below. ASSERT_TRUE returns from this helper on failure,
        // so the remaining rows of the table are skipped, while the calling test goes on to its
        // next statement. The message, with its call to error(), is evaluated only on failure.
        ASSERT_TRUE(parsed.has_value()) << c.identifier << ": " << parsed.error().to_string();
        QuoteDetails expected = c.expected;
        // The record has to carry the identifier exactly as written, so SWAP_USD_SOFR_5Y and
        // swap_usd_sofr_5y give records that differ in this field alone.
        expected.identifier = c.identifier;
        EXPECT_EQ(*parsed, expected) << c.identifier;
    }
}

// One identifier and the error it must give. Many messages quote the identifier, so the expected
// text has to repeat it letter for letter.
struct ErrorCase {
    std::string identifier;
    RVError error;
};

void expect_fails(const std::vector<ErrorCase>& cases) {
    for (const auto& c : cases) {
        auto parsed = QuoteDetails::parse(c.identifier);
        // The record is dereferenced only when the assertion fails, which is when parse did return
        // a value.
        ASSERT_FALSE(parsed.has_value()) << c.identifier << " parsed as " << to_json_text(*parsed);
        EXPECT_EQ(parsed.error(), c.error) << c.identifier << "\n  got:  " << parsed.error().to_string()
                                           << "\n  want: " << c.error.to_string();
    }
}

RVError invalid(const std::string& text) { return RVError::invalid_value(text); }

// Builds the two-layer error of a bad day counter: the name lookup's message inside, the place in
// the identifier as context. Positions count fields from one, including empty ones:
// ZeroRate_EUR_ESTR_2Y___Act360 has empty fields 5 and 6, so Act360 is at position 7.
RVError day_counter_context(const std::string& context, const std::string& name) {
    return invalid("Invalid day counter: " + name).context(context);
}

TEST(QuoteGrammarFrame, SplitsDispatchesAndKeepsTheIdentifierAsWritten) {
    expect_parses({
        {"swap_usd_sofr_5y", {.instrument = QI::Swap, .market_index = sofr, .tenor = y5, .currency = Currency::USD}},
        {"SWAP_USD_SOFR_5Y", {.instrument = QI::Swap, .market_index = sofr, .tenor = y5, .currency = Currency::USD}},
        // An unknown index name keeps its case.
        {"Swap_USD_MyIndex_5Y",
         {.instrument = QI::Swap, .market_index = MarketIndex::other("MyIndex"), .tenor = y5, .currency = Currency::USD}},
    });
    // The count is checked first, and an empty identifier fails it like any short one. The
    // instrument word is then matched in lower case without trimming, which is why the messages
    // show swapx and a leading space before swap. The word for a swaption is Swaption, so the
    // enumerator's own name EuropeanSwaption is refused.
    expect_fails({
        {"Swap_USD", invalid("Identifier has fewer than 3 parts: Swap_USD")},
        {"", invalid("Identifier has fewer than 3 parts: ")},
        {"SwapX_USD_SOFR_5Y", invalid("Unknown instrument type in identifier: swapx")},
        {" Swap_USD_SOFR_5Y", invalid("Unknown instrument type in identifier:  swap")},
        {"Swaps_USD_SOFR_5Y", invalid("Unknown instrument type in identifier: swaps")},
        {"EuropeanSwaption_USD_SOFR_1Y_5Y_ATM_Normal",
         invalid("Unknown instrument type in identifier: europeanswaption")},
        // Lower-layer errors pass unchanged.
        {"Swap_XXX_SOFR_5Y", invalid("Invalid currency: XXX")},
        {"Swap_USD_SOFR_5", RVError::period_operation("Missing period unit")},
        {"Swap_USD_SOFR_5Q", RVError::period_operation("Invalid time unit (Q)")},
    });
}

TEST(QuoteGrammarDirectCurve, PillarIsADateOrAPeriodWithZeroRateDefaults) {
    // Field 4 is the pillar: a date fills maturity, a period fills tenor. ZeroRate goes on with
    // compounding, frequency and day counter in fields 5 to 7. In ZeroRate_EUR_ESTR_2Y__Quarterly
    // field 5 is empty and keeps Continuous, while field 6 replaces the Annual default. The day
    // counter has no default and stays absent.
    expect_parses({
        {"DiscountFactor_USD_SOFR_2031-01-15",
         {.instrument = QI::DiscountFactor, .market_index = sofr, .maturity = Date::from_ymd(2031, 1, 15),
          .currency = Currency::USD}},
        {"DiscountFactor_USD_SOFR_5y",
         {.instrument = QI::DiscountFactor, .market_index = sofr, .tenor = y5, .currency = Currency::USD}},
        {"ZeroRate_EUR_ESTR_2Y",
         {.instrument = QI::ZeroRate, .market_index = MarketIndex(K::ESTR), .tenor = Period(2, TimeUnit::Years),
          .currency = Currency::EUR, .compounding = Compounding::Continuous, .frequency = Frequency::Annual}},
        {"ZeroRate_EUR_ESTR_2Y__Quarterly",
         {.instrument = QI::ZeroRate, .market_index = MarketIndex(K::ESTR), .tenor = Period(2, TimeUnit::Years),
          .currency = Currency::EUR, .compounding = Compounding::Continuous, .frequency = Frequency::Quarterly}},
        {"zerorate_eur_estr_2030-06-30_simple_semiannual_actual365",
         {.instrument = QI::ZeroRate, .market_index = MarketIndex(K::ESTR), .maturity = Date::from_ymd(2030, 6, 30),
          .currency = Currency::EUR, .day_counter = DayCounter::Actual365, .compounding = Compounding::Simple,
          .frequency = Frequency::Semiannual}},
    });
    // DiscountFactor takes exactly four fields and ZeroRate at most seven. Daily stands in field 5
    // and is judged as a compounding name, since fixed positions do not pass a field on to a later
    // slot.
    expect_fails({
        {"DiscountFactor_USD_SOFR", invalid("Invalid direct curve quote identifier: DiscountFactor_USD_SOFR")},
        {"DiscountFactor_USD_SOFR_5Y_Continuous",
         invalid("Invalid direct curve quote identifier: DiscountFactor_USD_SOFR_5Y_Continuous")},
        {"ZeroRate_EUR_ESTR_2Y_Simple_Annual_Actual365_X",
         invalid("Invalid direct curve quote identifier: ZeroRate_EUR_ESTR_2Y_Simple_Annual_Actual365_X")},
        // A date that does not parse is read as a period, whose error is reported.
        {"DiscountFactor_USD_SOFR_2031-13-15", RVError::period_operation("Invalid time unit (-)")},
        {"ZeroRate_EUR_ESTR_2Y_Daily", invalid("Invalid compounding: Daily")},
        {"ZeroRate_EUR_ESTR_2Y__Fortnightly", invalid("Invalid frequency: Fortnightly")},
        {"ZeroRate_EUR_ESTR_2Y___Act360",
         day_counter_context("reading day counter at position 7 in ZeroRate_EUR_ESTR_2Y___Act360", "Act360")},
    });
}

TEST(QuoteGrammarFixedPositions, DepositFutureAndConvexityAdjustment) {
    const MarketIndex euribor(K::EURIBOR6m);
    // Deposits and futures take four fields plus an optional day counter. A trailing underscore
    // makes an empty fifth field, which gives the same values as leaving it out. A future's field
    // 4 goes to contract_code, so its tenor stays absent.
    expect_parses({
        {"FixedRateDeposit_EUR_EURIBOR6m_6M",
         {.instrument = QI::FixedRateDeposit, .market_index = euribor, .tenor = Period(6, TimeUnit::Months),
          .currency = Currency::EUR}},
        {"FixedRateDeposit_EUR_EURIBOR6m_6M_Actual360",
         {.instrument = QI::FixedRateDeposit, .market_index = euribor, .tenor = Period(6, TimeUnit::Months),
          .currency = Currency::EUR, .day_counter = DayCounter::Actual360}},
        {"FixedRateDeposit_EUR_EURIBOR6m_6M_",
         {.instrument = QI::FixedRateDeposit, .market_index = euribor, .tenor = Period(6, TimeUnit::Months),
          .currency = Currency::EUR}},
        {"Future_USD_SOFR_h5",
         {.instrument = QI::Future, .market_index = sofr, .currency = Currency::USD, .contract_code = "H5"}},
        // A contract code is stored as written, upper-cased, and checked only when used.
        {"Future_USD_SOFR_zz9_Actual360",
         {.instrument = QI::Future, .market_index = sofr, .currency = Currency::USD, .contract_code = "ZZ9",
          .day_counter = DayCounter::Actual360}},
        {"ConvexityAdjustment_USD_SOFR_Z5_a_b",
         {.instrument = QI::ConvexityAdjustment, .market_index = sofr, .currency = Currency::USD,
          .contract_code = "Z5"}},
    });
    expect_fails({
        {"FixedRateDeposit_EUR_EURIBOR6m",
         invalid("FixedRateDeposit identifier requires four or five fields: FixedRateDeposit_EUR_EURIBOR6m")},
        {"FixedRateDeposit_EUR_EURIBOR6m_6M_Actual360_X",
         invalid("FixedRateDeposit identifier requires four or five fields: FixedRateDeposit_EUR_EURIBOR6m_6M_Actual360_X")},
        {"FixedRateDeposit_EUR_EURIBOR6m_6M_Act",
         day_counter_context("reading day counter at position 5 in FixedRateDeposit_EUR_EURIBOR6m_6M_Act", "Act")},
        {"Future_USD_SOFR", invalid("Future identifier requires four or five fields: Future_USD_SOFR")},
        {"Future_USD_SOFR_H5_Actual360_X",
         invalid("Future identifier requires four or five fields: Future_USD_SOFR_H5_Actual360_X")},
        {"ConvexityAdjustment_USD_SOFR", invalid("ConvexityAdjustment identifier too short: ConvexityAdjustment_USD_SOFR")},
    });
}

TEST(QuoteGrammarFixedPositions, SwapFrequenciesSettlementDaysAndDayCounters) {
    // Sets the fields that the swap rows share, so a row names just what the tail of its
    // identifier adds. It overwrites these four, so a row cannot vary them.
    const auto swap = [](QuoteDetails d) {
        d.instrument = QI::Swap;
        d.market_index = sofr;
        d.tenor = y5;
        d.currency = Currency::USD;
        return d;
    };
    // After the tenor in field 4 come pay frequency, receive frequency, settlement days, fixed day
    // counter and floating day counter, in fields 5 to 9. Three underscores after 5Y leave 5 and 6
    // empty and put +2 in field 7. Settlement days of 0 are a value, distinct from an absent
    // field, and 2147483647 is the largest accepted number.
    expect_parses({
        {"Swap_USD_SOFR_5Y__Quarterly", swap({.receive_leg_frequency = Frequency::Quarterly})},
        {"Swap_USD_SOFR_5Y_annual_QUARTERLY",
         swap({.pay_leg_frequency = Frequency::Annual, .receive_leg_frequency = Frequency::Quarterly})},
        {"Swap_USD_SOFR_5Y___+2", swap({.settlement_days = 2})},
        {"Swap_USD_SOFR_5Y___0", swap({.settlement_days = 0})},
        {"Swap_USD_SOFR_5Y___2147483647", swap({.settlement_days = 2147483647})},
        {"Swap_USD_SOFR_5Y____Thirty360_Actual360",
         swap({.fixed_day_counter = DayCounter::Thirty360, .floating_day_counter = DayCounter::Actual360})},
        {"Swap_USD_SOFR_5Y_____", swap({})},
    });
    // Ends at field 4, so n underscores added to it begin field 4 + n: "___2d" puts 2d in field 7,
    // and six underscores make ten fields, one more than allowed.
    const std::string id = "Swap_USD_SOFR_5Y";
    // Settlement days are read as a whole number first and tested for sign afterwards. So -1 is
    // reported as negative, but -99999999999 as out of range. The complete field must be digits
    // with an optional sign, which rules out 2d, 1.0 and a lone plus. Errors in field 8 name the
    // fixed day counter, those in field 9 give the position.
    expect_fails({
        {"Swap_USD_SOFR", invalid("Swap identifier requires four to nine fields: Swap_USD_SOFR")},
        {id + "______", invalid("Swap identifier requires four to nine fields: " + id + "______")},
        {id + "_Fortnightly", invalid("Invalid frequency: Fortnightly")},
        {id + "__Fortnightly", invalid("Invalid frequency: Fortnightly")},
        {id + "___-1", invalid("Swap settlement days must be nonnegative: " + id + "___-1")},
        {id + "___2d", invalid("Invalid swap settlement days in " + id + "___2d: invalid character")},
        {id + "___+", invalid("Invalid swap settlement days in " + id + "___+: invalid character")},
        {id + "___1.0", invalid("Invalid swap settlement days in " + id + "___1.0: invalid character")},
        {id + "___2147483648", invalid("Invalid swap settlement days in " + id + "___2147483648: out of range")},
        {id + "___-99999999999", invalid("Invalid swap settlement days in " + id + "___-99999999999: out of range")},
        {id + "____Act360",
         day_counter_context("reading fixed day counter in swap quote " + id + "____Act360", "Act360")},
        {id + "_____Act360",
         day_counter_context("reading day counter at position 9 in " + id + "_____Act360", "Act360")},
    });
}

TEST(QuoteGrammarFixedPositions, TwoIndexAndCrossCurrencySwaps) {
    const MarketIndex term(K::TermSOFR3m);
    // The second index or currency shifts the later fields. BasisSwap has its tenor in field 5,
    // FixFloat too, after the receive currency in field 4. FloatFloat has the second index in 4,
    // the receive currency in 5 and the tenor in 6. Two frequencies and two day counters follow.
    // FixFloat stores the latter as fixed and floating, the others as pay and receive. For both
    // cross-currency kinds, currency repeats the pay currency.
    expect_parses({
        {"BasisSwap_USD_SOFR_TermSOFR3m_5Y",
         {.instrument = QI::BasisSwap, .market_index = sofr, .tenor = y5, .currency = Currency::USD,
          .secondary_market_index = term}},
        {"BasisSwap_USD_SOFR_TermSOFR3m_5Y_Annual_Quarterly_Actual360_Actual365",
         {.instrument = QI::BasisSwap, .market_index = sofr, .tenor = y5, .currency = Currency::USD,
          .secondary_market_index = term, .pay_leg_frequency = Frequency::Annual,
          .receive_leg_frequency = Frequency::Quarterly, .pay_day_counter = DayCounter::Actual360,
          .receive_day_counter = DayCounter::Actual365}},
        {"FixFloatCrossCurrencySwap_usd_SOFR_eur_5Y_Annual__Thirty360_Actual360",
         {.instrument = QI::FixFloatCrossCurrencySwap, .market_index = sofr, .pay_currency = Currency::USD,
          .receive_currency = Currency::EUR, .tenor = y5, .currency = Currency::USD,
          .pay_leg_frequency = Frequency::Annual, .fixed_day_counter = DayCounter::Thirty360,
          .floating_day_counter = DayCounter::Actual360}},
        {"FloatFloatCrossCurrencySwap_USD_SOFR_ESTR_EUR_5Y___Actual360_Actual360",
         {.instrument = QI::FloatFloatCrossCurrencySwap, .market_index = sofr, .pay_currency = Currency::USD,
          .receive_currency = Currency::EUR, .tenor = y5, .currency = Currency::USD,
          .secondary_market_index = MarketIndex(K::ESTR), .pay_day_counter = DayCounter::Actual360,
          .receive_day_counter = DayCounter::Actual360}},
    });
    const std::string basis10 = "BasisSwap_USD_SOFR_TermSOFR3m_5Y_Annual_Quarterly_Actual360_Actual365_X";
    // The tenor is field 6, so five underscores leave fields 7 to 10 empty and make X the
    // eleventh, one past the last day counter.
    const std::string ff11 = "FloatFloatCrossCurrencySwap_USD_SOFR_ESTR_EUR_5Y_____X";
    // BasisSwap_USD_SOFR_5Y fails on its count of four, before 5Y could be taken for a second
    // index name.
    expect_fails({
        {"BasisSwap_USD_SOFR_5Y", invalid("BasisSwap identifier too short: BasisSwap_USD_SOFR_5Y")},
        // Too long reads "too short" as well.
        {basis10, invalid("BasisSwap identifier too short: " + basis10)},
        {"FixFloatCrossCurrencySwap_USD_SOFR_EUR",
         invalid("FixFloatCrossCurrencySwap identifier too short: FixFloatCrossCurrencySwap_USD_SOFR_EUR")},
        {"FloatFloatCrossCurrencySwap_USD_SOFR_ESTR_EUR",
         invalid("FloatFloatCrossCurrencySwap identifier too short: FloatFloatCrossCurrencySwap_USD_SOFR_ESTR_EUR")},
        {ff11, invalid("FloatFloatCrossCurrencySwap identifier too short: " + ff11)},
        {"FixFloatCrossCurrencySwap_USD_SOFR_EURO_5Y", invalid("Invalid currency: EURO")},
        {"BasisSwap_USD_SOFR_TermSOFR3m_5Y_Annual_Quarterly_Act",
         day_counter_context("reading day counter at position 8 in BasisSwap_USD_SOFR_TermSOFR3m_5Y_Annual_Quarterly_Act",
                             "Act")},
    });
}

TEST(QuoteGrammarFixedPositions, OisReadsItsTableFields) {
    // Four fields are enough; fields 5 and 6 are the pay and receive frequencies, matched without
    // regard to case.
    expect_parses({
        {"OIS_USD_SOFR_5Y", {.instrument = QI::OIS, .market_index = sofr, .tenor = y5, .currency = Currency::USD}},
        {"ois_usd_sofr_5y_annual_annual_1",
         {.instrument = QI::OIS, .market_index = sofr, .tenor = y5, .currency = Currency::USD,
          .pay_leg_frequency = Frequency::Annual, .receive_leg_frequency = Frequency::Annual}},
    });
    expect_fails({
        {"OIS_USD_SOFR", invalid("OIS identifier too short: OIS_USD_SOFR")},
        {"OIS_USD_SOFR_5Y_Fortnightly", invalid("Invalid frequency: Fortnightly")},
    });
}

// After the tenor come frequency, coupon, strategy and two day counters. A field that is no
// frequency is offered to the coupon, and one that is no number to the strategy, which reports
// what it does not know. An empty field uses up its slot. So "_0.04" is a coupon straight away,
// while "___AnchorYield" passes an empty frequency and an empty coupon.
TEST(QuoteGrammarMovingPositions, FixedRateBond) {
    const auto bond = [](QuoteDetails d) {
        d.instrument = QI::FixedRateBond;
        d.market_index = sofr;
        d.tenor = Period(10, TimeUnit::Years);
        d.currency = Currency::USD;
        return d;
    };
    const std::string id = "FixedRateBond_USD_SOFR_10Y";
    // In "_Semiannual_0.04__Thirty360" the empty field 7 stands for the strategy; without it the
    // day counter would land in that slot. Coupons may have a leading plus, an exponent or no
    // digit before the point: +4.5e-2 is 0.045 and .5 is 0.5.
    expect_parses({
        {id, bond({})},
        {id + "_0.04", bond({.coupon_rate = 0.04})},
        {id + "_Annual_AnchorYield",
         bond({.bond_calibration_strategy = BondCalibrationStrategy::AnchorYield, .pay_leg_frequency = Frequency::Annual})},
        {id + "_anchorprice", bond({.bond_calibration_strategy = BondCalibrationStrategy::AnchorPrice})},
        {id + "_Semiannual_0.04__Thirty360",
         bond({.coupon_rate = 0.04, .pay_leg_frequency = Frequency::Semiannual, .day_counter = DayCounter::Thirty360})},
        {id + "___AnchorYield_Actual365_Actual360",
         bond({.bond_calibration_strategy = BondCalibrationStrategy::AnchorYield, .day_counter = DayCounter::Actual365,
               .yield_day_counter = DayCounter::Actual360})},
        {id + "_Annual_+4.5e-2_AnchorPrice",
         bond({.bond_calibration_strategy = BondCalibrationStrategy::AnchorPrice, .coupon_rate = 0.045,
               .pay_leg_frequency = Frequency::Annual})},
        {id + "_Annual_.5_AnchorPrice",
         bond({.bond_calibration_strategy = BondCalibrationStrategy::AnchorPrice, .coupon_rate = 0.5,
               .pay_leg_frequency = Frequency::Annual})},
        // Far below the smallest double rounds to zero.
        {id + "__-1e-999", bond({.coupon_rate = -0.0})},
    });
    // A number too large for a double, such as 1e999, does not count as a coupon and moves on to
    // the strategy, whose error is the one reported. With all slots filled, the second day counter
    // is field 9, so X in field 10 is left over.
    expect_fails({
        {"FixedRateBond_USD_SOFR", invalid("FixedRateBond identifier too short: FixedRateBond_USD_SOFR")},
        // A day counter directly after the coupon is read as the strategy.
        {id + "_Semiannual_0.04_Thirty360", invalid("Unknown fixed-rate bond calibration strategy: Thirty360")},
        // Not numbers: they are left for the strategy.
        {id + "_Annual_inf", invalid("Unknown fixed-rate bond calibration strategy: inf")},
        {id + "_Annual_nan", invalid("Unknown fixed-rate bond calibration strategy: nan")},
        {id + "_Annual_0x1p3", invalid("Unknown fixed-rate bond calibration strategy: 0x1p3")},
        {id + "_Annual_1e999", invalid("Unknown fixed-rate bond calibration strategy: 1e999")},
        {id + "_Annual_1e", invalid("Unknown fixed-rate bond calibration strategy: 1e")},
        {id + "_Annual_0.04_AnchorPrice_Actual360_Actual360_X",
         invalid("Unexpected fields in fixed-rate bond identifier: " + id + "_Annual_0.04_AnchorPrice_Actual360_Actual360_X")},
        {id + "_Annual_0.04_AnchorPrice_Act",
         day_counter_context("reading day counter at position 8 in " + id + "_Annual_0.04_AnchorPrice_Act", "Act")},
    });
}

TEST(QuoteGrammarOptions, EquityAndFxOptions) {
    // The first currency of the pair becomes the pay currency of the option records below, the
    // second the receive currency.
    const MarketIndex eurusd = MarketIndex::fx_pair(FxPair{Currency::EUR, Currency::USD});
    const Period y1{1, TimeUnit::Years}, m6{6, TimeUnit::Months};
    // Equity options need six fields, so an ATM strike is written with a trailing underscore that
    // leaves the value empty. The expiry fills both tenor and option_expiry. Equity and credit
    // names keep their case, while currencies and pairs ignore it. FX records leave currency
    // absent because the pair supplies both sides. A forward record holds no pair index and
    // accepts EUREUR, which an option refuses when it forms its FxPair.
    expect_parses({
        {"EquityPut_USD_XYZ_1Y_Absolute_95",
         {.instrument = QI::EquityPut, .market_index = MarketIndex::equity("XYZ"), .strike = Strike::absolute(95),
          .tenor = y1, .currency = Currency::USD, .option_expiry = y1}},
        {"equityput_usd_Xyz_1y_absolute_95",
         {.instrument = QI::EquityPut, .market_index = MarketIndex::equity("Xyz"), .strike = Strike::absolute(95),
          .tenor = y1, .currency = Currency::USD, .option_expiry = y1}},
        {"EquityCall_USD_XYZ_1Y_ATM_",
         {.instrument = QI::EquityCall, .market_index = MarketIndex::equity("XYZ"), .strike = Strike::atm(),
          .tenor = y1, .currency = Currency::USD, .option_expiry = y1}},
        {"FxCall_eurusd_6M_Relative_0.01_extra",
         {.instrument = QI::FxCall, .market_index = eurusd, .pay_currency = Currency::EUR,
          .receive_currency = Currency::USD, .strike = Strike::relative(0.01), .tenor = m6, .option_expiry = m6}},
        {"FxPut_EURUSD_6M_Absolute_-1E2",
         {.instrument = QI::FxPut, .market_index = eurusd, .pay_currency = Currency::EUR,
          .receive_currency = Currency::USD, .strike = Strike::absolute(-100), .tenor = m6, .option_expiry = m6}},
        {"FxForward_EURUSDX_1Y_AnchorForwardPoints",
         {.instrument = QI::FxForward, .fx_forward_calibration_strategy = FxForwardCalibrationStrategy::AnchorForwardPoints,
          .pay_currency = Currency::EUR, .receive_currency = Currency::USD, .tenor = y1}},
        {"FxForward_EUREUR_1Y_anchoroutrightprice",
         {.instrument = QI::FxForward, .fx_forward_calibration_strategy = FxForwardCalibrationStrategy::AnchorOutrightPrice,
          .pay_currency = Currency::EUR, .receive_currency = Currency::EUR, .tenor = y1}},
        {"Cds_Xyz Holdings_USD_5Y",
         {.instrument = QI::Cds, .market_index = MarketIndex::credit("Xyz Holdings"), .tenor = y5,
          .currency = Currency::USD}},
        {"Cds_ABC_usd_5y_Actual360",
         {.instrument = QI::Cds, .market_index = MarketIndex::credit("ABC"), .tenor = y5, .currency = Currency::USD,
          .day_counter = DayCounter::Actual360}},
    });
    // "€" is three bytes: the cut after the third byte falls inside it.
    const std::string euro = "\xE2\x82\xAC";
    // Here an ATM strike with a value is an error, and a strike number that is too large is
    // reported as out of range. The pair text is also cut after byte six: in EURUS€ that falls
    // inside the sign, so the whole pair is refused. In EUR€ the sign fills bytes four to six
    // exactly, so it reaches the currency lookup and fails there.
    expect_fails({
        {"EquityCall_USD_XYZ_1Y_ATM", invalid("Call identifier too short: EquityCall_USD_XYZ_1Y_ATM")},
        {"EquityPut_USD_XYZ_1Y_ATM", invalid("Put identifier too short: EquityPut_USD_XYZ_1Y_ATM")},
        {"EquityCall_USD_XYZ_1Y_ATM_100", invalid("ATM strike in EquityCall_USD_XYZ_1Y_ATM_100 must not have a strike value")},
        {"EquityCall_USD_XYZ_1Y_Absolute_", invalid("Bad strike in EquityCall_USD_XYZ_1Y_Absolute_: empty text")},
        {"EquityCall_USD_XYZ_1Y_Absolute_9x", invalid("Bad strike in EquityCall_USD_XYZ_1Y_Absolute_9x: invalid character")},
        {"EquityCall_USD_XYZ_1Y_Absolute_nan", invalid("Bad strike in EquityCall_USD_XYZ_1Y_Absolute_nan: invalid character")},
        {"EquityCall_USD_XYZ_1Y_Relative_-1e999", invalid("Bad strike in EquityCall_USD_XYZ_1Y_Relative_-1e999: out of range")},
        {"EquityCall_USD_XYZ_1Y_Strike_1", invalid("Unknown strike type: Strike")},
        {"FxCall_EURUSD_6M_ATM", invalid("FxCall identifier too short: FxCall_EURUSD_6M_ATM")},
        {"FxPut_EURUSD_6M_ATM", invalid("FxPut identifier too short: FxPut_EURUSD_6M_ATM")},
        {"FxPut_EUREUR_6M_Absolute_1", invalid("FxPair: base and quote must differ, got EUR/EUR")},
        // The strike is read before the pair is formed.
        {"FxPut_EUREUR_6M_Absolute_x", invalid("Bad strike in FxPut_EUREUR_6M_Absolute_x: invalid character")},
        {"FxForward_EURUSD_1Y", invalid("FxForward identifier must contain a calibration strategy: FxForward_EURUSD_1Y")},
        {"FxForward_EURUSD_1Y_AnchorForwardPoints_X",
         invalid("FxForward identifier must contain a calibration strategy: FxForward_EURUSD_1Y_AnchorForwardPoints_X")},
        {"FxForward_EURUSD_1Y_Outright", invalid("Unknown FX forward calibration strategy: Outright")},
        {"FxForward_EUR_1Y_AnchorForwardPoints", invalid("Invalid FX currency pair: EUR")},
        {"FxForward_EURUSX_1Y_AnchorForwardPoints", invalid("Invalid currency: USX")},
        {"FxForward_EU" + euro + "USD_1Y_AnchorForwardPoints", invalid("Invalid FX currency pair: EU" + euro + "USD")},
        {"FxForward_EURUS" + euro + "_1Y_AnchorForwardPoints", invalid("Invalid FX currency pair: EURUS" + euro)},
        {"FxForward_EUR" + euro + "_1Y_AnchorForwardPoints", invalid("Invalid currency: " + euro)},
        {"Cds_ABC_USD", invalid("Cds identifier requires four or five fields: Cds_ABC_USD")},
        {"Cds_ABC_USD_5Y_Actual360_X", invalid("Cds identifier requires four or five fields: Cds_ABC_USD_5Y_Actual360_X")},
    });
}

// A swaption may have two frequencies before its strike type, a cap or floor one, a caplet none.
// Next comes an optional strike value, taken only if it is a number, then the volatility type and
// day counters; a caplet has its option strategy before the volatility type.
TEST(QuoteGrammarMovingPositions, SwaptionCapFloorAndCapletFloorlet) {
    const Period y1{1, TimeUnit::Years};
    // Captures by reference because y1 is local to this test, unlike sofr and y5.
    const auto swaption = [&](QuoteDetails d) {
        d.instrument = QI::EuropeanSwaption;
        d.market_index = sofr;
        d.currency = Currency::USD;
        d.option_expiry = y1;
        d.tenor = y5;
        return d;
    };
    const std::string sw = "Swaption_USD_SOFR_1Y_5Y";
    const std::string cf = "CapFloor_USD_SOFR_5Y";
    // The single frequency of a cap or floor is stored as pay_leg_frequency.
    const auto cap = [](QuoteDetails d) {
        d.instrument = QI::CapFloor;
        d.market_index = sofr;
        d.currency = Currency::USD;
        d.tenor = y5;
        return d;
    };
    const std::string cl = "CapletFloorlet_EUR_EURIBOR6m_6M_1Y";
    // Field 4 is the index tenor and field 5 the expiry, so tenor itself stays absent.
    const auto caplet = [&](QuoteDetails d) {
        d.instrument = QI::CapletFloorlet;
        d.market_index = MarketIndex(K::EURIBOR6m);
        d.currency = Currency::EUR;
        d.index_tenor = Period(6, TimeUnit::Months);
        d.option_expiry = y1;
        return d;
    };
    // In "_Absolute_Black" the word Black is no number, so the strike value becomes 0 and Black is
    // read as the volatility type. One or two empty fields before ATM are skipped as absent
    // frequencies. In "_Absolute_riskreversal_Black_Actual365" the missing value likewise gives 0,
    // and the strategy takes its place.
    expect_parses({
        {sw + "_ATM_Normal", swaption({.vol_type = VolatilityType::Normal, .strike = Strike::atm()})},
        {sw + "_Annual_Quarterly_Absolute_0.03_Black_Thirty360_Actual360",
         swaption({.vol_type = VolatilityType::Black, .strike = Strike::absolute(0.03),
                   .pay_leg_frequency = Frequency::Annual, .receive_leg_frequency = Frequency::Quarterly,
                   .fixed_day_counter = DayCounter::Thirty360, .floating_day_counter = DayCounter::Actual360})},
        {sw + "__ATM_Normal", swaption({.vol_type = VolatilityType::Normal, .strike = Strike::atm()})},
        {sw + "___ATM_Normal", swaption({.vol_type = VolatilityType::Normal, .strike = Strike::atm()})},
        {sw + "_Annual_ATM_Normal",
         swaption({.vol_type = VolatilityType::Normal, .strike = Strike::atm(), .pay_leg_frequency = Frequency::Annual})},
        {sw + "_Absolute_Black", swaption({.vol_type = VolatilityType::Black, .strike = Strike::absolute(0)})},
        // An ATM strike ignores a value it consumed.
        {sw + "_ATM_0.01_Black", swaption({.vol_type = VolatilityType::Black, .strike = Strike::atm()})},
        {cf + "_Quarterly_ATM_Normal",
         cap({.vol_type = VolatilityType::Normal, .strike = Strike::atm(), .pay_leg_frequency = Frequency::Quarterly})},
        {cf + "_ATM_Normal", cap({.vol_type = VolatilityType::Normal, .strike = Strike::atm()})},
        {cf + "__Relative_-0.01_Black_Actual360",
         cap({.vol_type = VolatilityType::Black, .strike = Strike::relative(-0.01), .day_counter = DayCounter::Actual360})},
        {cl + "_Absolute_0.03_Straddle_Normal",
         caplet({.option_strategy = OptionStrategy::Straddle, .vol_type = VolatilityType::Normal,
                 .strike = Strike::absolute(0.03)})},
        {cl + "_Absolute_riskreversal_Black_Actual365",
         caplet({.option_strategy = OptionStrategy::RiskReversal, .vol_type = VolatilityType::Black,
                 .strike = Strike::absolute(0), .day_counter = DayCounter::Actual365})},
    });
    // Minimum counts are seven fields for a swaption, six for a cap or floor and eight for a
    // caplet. An identifier can meet them and still run out: "_Annual_Quarterly" reaches seven,
    // but both fields go to frequencies and no strike is left. An empty field after a caplet's
    // strike type is not skipped as a missing value; it is read as the strategy and refused.
    expect_fails({
        {sw + "_ATM", invalid("Swaption identifier too short: " + sw + "_ATM")},
        {sw + "_Annual_Quarterly", invalid("Missing strike in: " + sw + "_Annual_Quarterly")},
        {sw + "_Absolute_0.03", invalid("Missing vol type in: " + sw + "_Absolute_0.03")},
        {sw + "_Annual_Strike_Black", invalid("Unknown strike type: Strike")},
        {sw + "_ATM_Lognormal", invalid("Unknown volatility type: Lognormal")},
        {sw + "_Annual_Quarterly_Absolute_0.03_Black_Thirty360_Actual360_X",
         invalid("Unexpected fields in quote: " + sw + "_Annual_Quarterly_Absolute_0.03_Black_Thirty360_Actual360_X")},
        {sw + "_ATM_Normal_Act", day_counter_context("reading day counter at position 8 in " + sw + "_ATM_Normal_Act", "Act")},
        {"CapFloor_USD_SOFR_5Y_ATM", invalid("CapFloor identifier too short: CapFloor_USD_SOFR_5Y_ATM")},
        {cf + "_ATM_0.02", invalid("Missing vol type in: " + cf + "_ATM_0.02")},
        {cf + "_ATM_Normal_Actual360_X", invalid("Unexpected fields in quote: " + cf + "_ATM_Normal_Actual360_X")},
        {cl + "_ATM_Normal", invalid("CapletFloorlet identifier too short: " + cl + "_ATM_Normal")},
        {cl + "_Absolute__Straddle_Normal", invalid("Unknown option strategy: ")},
        {cl + "_Absolute_0.03_Straddle", invalid("Missing vol type in: " + cl + "_Absolute_0.03_Straddle")},
        {cl + "_Absolute_0.03_Straddle_Normal_Actual360_X",
         invalid("Unexpected fields in quote: " + cl + "_Absolute_0.03_Straddle_Normal_Actual360_X")},
    });
}

// Errors quote the text as passed in, unlike the instrument word, which is reported in lower case.
TEST(QuoteGrammarNames, StrategiesIgnoreCaseAndShowTheTextAsGiven) {
    EXPECT_EQ(option_strategy_from_str("BUTTERFLY").value(), OptionStrategy::Butterfly);
    EXPECT_EQ(bond_calibration_strategy_from_str("AnchorYield").value(), BondCalibrationStrategy::AnchorYield);
    EXPECT_EQ(fx_forward_calibration_strategy_from_str("anchorFORWARDpoints").value(),
              FxForwardCalibrationStrategy::AnchorForwardPoints);
    EXPECT_EQ(bond_calibration_strategy_from_str("").error(),
              invalid("Unknown fixed-rate bond calibration strategy: "));
    // Only letter case is ignored: the space is kept, so this does not match RiskReversal.
    EXPECT_EQ(option_strategy_from_str("Risk Reversal").error(), invalid("Unknown option strategy: Risk Reversal"));
}

}  // namespace
}  // namespace ravelind
