/*
 * Checks how a market quote becomes a calibration instrument and which date serves as its curve
 * pillar. An identifier is parsed into details, a level is attached, and building picks the level
 * first, then the builder for the quote's kind, and wraps the result in a variant. Tests read the
 * wrapped instrument back to check dates, conventions, strikes, spreads and notionals, and ask
 * both the instrument and the quote for the pillar date. The remaining cases pin error messages
 * and the order in which missing fields are noticed.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "calibration/calibration_instrument.hpp"
#include "indices/rate_index_details.hpp"
#include "instruments/rates/ois_conventions.hpp"

namespace ravelind {
namespace {

// The weekend that follows matters: two business days from here lead to Tuesday 14 January, while
// tenors added directly to this date ignore weekends.
const Date reference = Date::from_ymd(2025, 1, 10);  // a Friday

// Only the mid is set, so asking for the ask level fails. Tests that need details no identifier
// can express change the returned quote's fields afterwards.
Quote quote(const std::string& identifier, double mid = 0.04) {
    return Quote{QuoteDetails::parse(identifier).value(), QuoteLevels{mid, std::nullopt, std::nullopt}};
}

Date d(int y, unsigned m, unsigned day) { return Date::from_ymd(y, m, day); }

// An OIS identifier with the given optional field at its one-based position.
std::string ois_with_field(const std::string& base, std::size_t position, const std::string& field) {
    // One underscore starts each field, so the fields before the given position are left empty.
    // Position 4 with "0" yields "OIS_USD_SOFR_1Y____0": three empty fields, then the value.
    return base + std::string(position, '_') + field;
}

// Counts flows that report themselves as coupons, so exchanges of notional are left out and the
// result equals the number of accrual periods.
std::size_t coupons(const Leg<double>& leg) {
    std::size_t n = 0;
    for (const auto& flow : leg.cashflows) n += flow.is_coupon();
    return n;
}

// Looks for fixed coupons only. A leg without one, such as a floating leg, gives a default date,
// which would show up as a failed comparison.
Date first_accrual(const Leg<double>& leg) {
    for (const auto& flow : leg.cashflows)
        if (const auto* c = std::get_if<FixedRateCoupon<double>>(&flow.variant())) return c->accrual_start_date;
    return Date();
}

// Returns a reference into the variant, so the instrument must be a named object that outlives it;
// this is why the tests store the built instrument before calling. A wrong type makes std::get
// throw, which fails the test.
template <class T>
const T& held(const CalibrationInstrumentType& instrument) {
    return std::get<T>(instrument.variant());
}

TEST(CalibrationDispatch, LevelIsReadBeforeTheKind) {
    Quote direct = quote("DiscountFactor_USD_SOFR_2031-01-15");
    direct.levels.mid.reset();
    // This kind can never be built, yet the missing mid is what gets reported: the level is
    // fetched before the kind is examined.
    EXPECT_EQ(direct.build_instrument(reference, Level::Mid).error(), RVError::not_found("No mid quote available"));
    EXPECT_EQ(quote("Swap_USD_SOFR_5Y").build_instrument(reference, Level::Ask).error(),
              RVError::not_found("No ask quote available"));
}

TEST(CalibrationDispatch, KindsWithoutABuilder) {
    struct Case {
        std::string identifier;
        RVError error;
    };
    // Each of these has a valid mid, so the error comes from the kind itself. The escaped bytes
    // are the UTF-8 form of a dash, and the message has to match byte for byte.
    const Case cases[] = {
        {"DiscountFactor_USD_SOFR_2031-01-15",
         RVError::invalid_value("Direct curve quotes are consumed by CurveConfiguration, not instrument builders")},
        {"ZeroRate_EUR_ESTR_2030-06-30",
         RVError::invalid_value("Direct curve quotes are consumed by CurveConfiguration, not instrument builders")},
        {"ConvexityAdjustment_USD_SOFR_Z5",
         RVError::not_implemented(
             "Cannot build instrument for ConvexityAdjustment \xE2\x80\x94 it is a vol / auxiliary quote type")},
        {"Cds_Xyz Holdings_USD_5Y",
         RVError::not_implemented(
             "CDS quotes are consumed by the credit curve bootstrapper, not the calibration-instrument builder")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quote(c.identifier).build_instrument(reference, Level::Mid).error(), c.error) << c.identifier;
}

TEST(CalibrationDispatch, VariantNumbersAndDebugText) {
    const auto deposit = quote("FixedRateDeposit_USD_SOFR_3M").build_instrument(reference, Level::Mid).value();
    const auto bond = quote("FixedRateBond_USD_SOFR_5Y_Annual_0.04").build_instrument(reference, Level::Mid).value();
    const auto ois = quote("OIS_USD_SOFR_1Y").build_instrument(reference, Level::Mid).value();
    const auto swap = quote("Swap_USD_SOFR_5Y").build_instrument(reference, Level::Mid).value();
    const auto basis =
        quote("BasisSwap_USD_SOFR_TermSOFR3m_2Y", 0.001).build_instrument(reference, Level::Mid).value();
    const auto futures = quote("Future_USD_SOFR_H5", 96.5).build_instrument(reference, Level::Mid).value();
    const auto forward = quote("FxForward_EURUSD_1Y_AnchorForwardPoints").build_instrument(reference, Level::Mid).value();
    const auto fix_float = quote("FixFloatCrossCurrencySwap_EUR_SOFR_USD_5Y").build_instrument(reference, Level::Mid).value();
    const auto float_float =
        quote("FloatFloatCrossCurrencySwap_EUR_ESTR_SOFR_USD_5Y").build_instrument(reference, Level::Mid).value();
    // The position in this table is the expected index of the variant alternative. Inserting or
    // reordering alternatives shifts the indices and fails the loop below, even though the names
    // still match. Pointers avoid copying the instruments.
    const std::pair<const CalibrationInstrumentType*, const char*> expected[] = {
        {&deposit, "FixedRateDeposit"},
        {&bond, "FixedRateBond"},
        {&ois, "OIS"},
        {&swap, "Swap"},
        {&basis, "BasisSwap"},
        {&futures, "RateFutures"},
        {&forward, "FxForward"},
        {&fix_float, "FixFloatCrossCurrencySwap"},
        {&float_float, "FloatFloatCrossCurrencySwap"},
    };
    for (std::size_t k = 0; k < std::size(expected); ++k) {
        EXPECT_EQ(expected[k].first->index(), k);
        EXPECT_EQ(expected[k].first->debug(), std::string("CalibrationInstrumentType::") + expected[k].second);
    }
}

TEST(CalibrationBuilders, DepositFromReferenceDatePlusTenor) {
    const Quote q = quote("FixedRateDeposit_EUR_EURIBOR6m_6M_Thirty360", 0.03);
    const auto built = q.build_instrument(reference, Level::Mid).value();
    const auto& deposit = held<FixedRateDeposit<double>>(built);
    EXPECT_EQ(deposit.identifier(), q.details.identifier);
    // A deposit starts on the reference date itself, with no settlement lag, so six months lead
    // from 10 January to 10 July.
    EXPECT_EQ(deposit.start_date(), reference);
    EXPECT_EQ(deposit.maturity_date(), d(2025, 7, 10));
    EXPECT_EQ(deposit.discount_index(), MarketIndex(MarketIndex::Kind::EURIBOR6m));
    // The day counter in the identifier overrides the one in the index's rate definition; the case
    // without it, further down, gets that definition unchanged.
    EXPECT_EQ(deposit.leg().rate->rate_definition.day_counter, DayCounter::Thirty360);
    EXPECT_EQ(deposit.leg().rate->rate, 0.03);
    EXPECT_EQ(built.pillar_date().value(), d(2025, 7, 10));
    // Outside OIS quotes the quote's pillar date is simply the instrument's own, so both calls
    // must agree.
    EXPECT_EQ(q.calibration_pillar_date(built).value(), d(2025, 7, 10));
    // Without a day counter the index's own rate definition holds.
    const auto plain = quote("FixedRateDeposit_EUR_EURIBOR6m_6M").build_fixed_rate_deposit(reference, 0.03).value();
    EXPECT_EQ(plain.leg().rate->rate_definition, MarketIndex(MarketIndex::Kind::EURIBOR6m).rate_index_details()->rate_definition());
}

TEST(CalibrationBuilders, BondDefaultsAndStrategy) {
    // The double underscore leaves the frequency empty, which selects semiannual: two years give
    // four coupons. The missing strategy falls back to anchoring on the yield.
    const auto built =
        quote("FixedRateBond_USD_SOFR_2Y__0.05").build_instrument(reference, Level::Mid).value();
    const auto& bond = held<FixedRateBondCalibration>(built);
    EXPECT_EQ(bond.strategy, BondCalibrationStrategy::AnchorYield);
    const RateDefinition expected{DayCounter::ActualActual, Compounding::Compounded, Frequency::Semiannual};
    EXPECT_EQ(bond.bond.leg().rate->rate_definition, expected);
    EXPECT_EQ(coupons(bond.bond.leg()), 4u);
    // 10 January 2027 is a Sunday, so the maturity is the reference date plus the tenor without
    // any adjustment to a business day.
    EXPECT_EQ(built.pillar_date().value(), d(2027, 1, 10));
    const auto priced =
        quote("FixedRateBond_USD_SOFR_2Y_Annual_0.05_AnchorPrice").build_fixed_rate_bond(reference).value();
    EXPECT_EQ(priced.strategy, BondCalibrationStrategy::AnchorPrice);
}

TEST(CalibrationBuilders, SwapSettlementAndMaturity) {
    // Two business days of the SOFR calendar from Friday 10 January.
    const auto spot = quote("Swap_USD_SOFR_5Y").build_swap(reference, 0.04).value();
    // With no frequency given the fixed leg pays annually, hence five coupons over five years. The
    // quoted level becomes the fixed rate.
    EXPECT_EQ(coupons(spot.fixed_leg()), 5u);
    EXPECT_EQ(first_accrual(spot.fixed_leg()), d(2025, 1, 14));
    EXPECT_EQ(spot.fixed_leg().rate->rate, 0.04);
    // Settlement 0 on a Saturday starts on the next business day.
    const Date saturday = d(2025, 1, 11);
    // The trailing fields are the fixed frequency, the floating frequency and the settlement days.
    // Five years of quarterly floating periods make 20 coupons, while the fixed leg stays annual.
    const auto today = quote("Swap_USD_SOFR_5Y_Annual_Quarterly_0").build_swap(saturday, 0.04).value();
    EXPECT_EQ(first_accrual(today.fixed_leg()), d(2025, 1, 13));
    EXPECT_EQ(coupons(today.floating_leg()), 20u);
    // A maturity replaces the tenor and must follow the start.
    Quote dated = quote("Swap_USD_SOFR_5Y_Annual_Annual_0");
    // The start is Monday 13 January 2025, so this date gives exactly two annual coupons although
    // the tenor still says 5Y.
    dated.details.maturity = d(2027, 1, 13);
    const auto two_years = dated.build_swap(saturday, 0.04).value();
    EXPECT_EQ(coupons(two_years.fixed_leg()), 2u);
    EXPECT_EQ(CalibrationInstrumentType(two_years).pillar_date().value(), d(2027, 1, 13));
    // A maturity equal to the start is refused as well, so the swap must span at least one day.
    dated.details.maturity = d(2025, 1, 13);
    EXPECT_EQ(dated.build_swap(saturday, 0.04).error(),
              RVError::invalid_value("Swap maturity must follow its settlement date"));
    EXPECT_EQ(quote("Swap_EUR_SOFR_5Y").build_swap(reference, 0.04).error(),
              RVError::invalid_value("Swap currency does not match its index"));
    Quote negative = quote("Swap_USD_SOFR_5Y");
    // The field is set after parsing to reach the builder's own check, which must hold for details
    // that did not come from an identifier.
    negative.details.settlement_days = -1;
    EXPECT_EQ(negative.build_swap(reference, 0.04).error(),
              RVError::invalid_value("Swap settlement days must be nonnegative"));
}

TEST(CalibrationBuilders, OisPillarRules) {
    const std::string base = "OIS_USD_SOFR_1Y";
    const Quote last = quote(base);
    // The effective date is 14 January 2025, two business days after the reference date. One year
    // of accrual plus the payment lag gives the default pillar, the payment date of 16 January
    // 2026.
    const auto built = last.build_instrument(reference, Level::Mid).value();
    const auto& swap = held<OvernightIndexSwap>(built);
    // SOFR pays two business days after the accrual end.
    const Date accrual_end = d(2026, 1, 14);
    const Date payment = d(2026, 1, 16);
    EXPECT_EQ(swap.fixed_leg().rate->rate, 0.04);
    EXPECT_EQ(built.pillar_date().value(), payment);
    EXPECT_EQ(last.calibration_pillar_date(built).value(), payment);

    // Field 23 holds the pillar rule. MaturityDate moves the pillar back from the payment date to
    // the end of accrual, two business days earlier.
    const Quote maturity = quote(ois_with_field(base, 23, "MaturityDate"));
    EXPECT_EQ(maturity.calibration_pillar_date(maturity.build_instrument(reference, Level::Mid).value()).value(),
              accrual_end);

    // The effective date itself is accepted as a custom pillar, so the lower bound is inclusive;
    // the next quote shows the same for the upper bound, the payment date.
    const Quote effective = quote(ois_with_field(base, 23, "CustomDate(2025-01-14)"));
    EXPECT_EQ(effective.calibration_pillar_date(effective.build_instrument(reference, Level::Mid).value()).value(),
              d(2025, 1, 14));
    const Quote latest = quote(ois_with_field(base, 23, "CustomDate(2026-01-16)"));
    EXPECT_EQ(latest.calibration_pillar_date(latest.build_instrument(reference, Level::Mid).value()).value(),
              payment);
    // Each date lies one day beyond a bound. The instrument still builds, and the error appears
    // only when the pillar date is requested.
    for (const char* outside : {"CustomDate(2025-01-13)", "CustomDate(2026-01-17)"}) {
        const Quote q = quote(ois_with_field(base, 23, outside));
        EXPECT_EQ(q.calibration_pillar_date(q.build_instrument(reference, Level::Mid).value()).error(),
                  RVError::invalid_value("Custom OIS pillar must lie between effective and last relevant dates"))
            << outside;
    }
    // The pillar rule is the quote's: a swap quote's own instrument keeps its pillar.
    EXPECT_EQ(quote("Swap_USD_SOFR_1Y").calibration_pillar_date(built).value(), payment);
}

TEST(CalibrationBuilders, OisLookbackReachesTheLastObservation) {
    // Zero payment lag and a 5-day lookback: the last relevant date is the
    // later of the payment date and the last observation date.
    const Quote q = quote(ois_with_field("OIS_USD_SOFR_1Y", 4, "0") + std::string(15, '_') + "5");
    // The 15 further underscores after field 4 place the 5 in field 19. With no payment lag the
    // payment falls on the accrual end, 14 January 2026, and a lookback moves the last observation
    // earlier, so the payment date remains the later of the two.
    const auto built = q.build_instrument(reference, Level::Mid).value();
    EXPECT_EQ(q.calibration_pillar_date(built).value(), d(2026, 1, 14));
}

TEST(CalibrationBuilders, OisWithEveryOptionalField) {
    // All 24 positions are spelled out, some of them empty, so this identifier shows the field
    // order. The fifteenth field, 1M, is the forward start, and the custom pillar in field 23 lies
    // between the effective and payment dates, so it is accepted.
    const Quote q = quote(
        "OIS_USD_SOFR_1Y_Annual_Annual_2_2_Actual360_UnitedStates(Sofr)____ModifiedFollowing_ModifiedFollowing_"
        "Following_Backward_true_1M___Compound_2_0_false_false_CustomDate(2025-06-30)_Actual360");
    const auto built = q.build_instrument(reference, Level::Mid).value();
    EXPECT_EQ(q.calibration_pillar_date(built).value(), d(2025, 6, 30));
    // A forward start of one month: the first accrual starts a month after spot.
    EXPECT_EQ(first_accrual(held<OvernightIndexSwap>(built).fixed_leg()), d(2025, 2, 14));
}

TEST(CalibrationBuilders, OisConventionsFromTheIdentifier) {
    // The first four fields are the fixed frequency, the floating frequency, the settlement days
    // and the payment lag. A given zero counts as a value and does not fall back to the index's
    // default.
    const auto conventions = quote("OIS_USD_SOFR_1Y_Quarterly_Annual_1_0").details.ois_conventions().value();
    EXPECT_EQ(conventions.fixed_frequency, Frequency::Quarterly);
    EXPECT_EQ(conventions.settlement_days, 1);
    EXPECT_EQ(conventions.payment_lag, 0);
    // Defaults depend on the index: SONIA settles on the same day, where SOFR takes two business
    // days.
    EXPECT_EQ(quote("OIS_GBP_SONIA_1Y").details.ois_conventions()->settlement_days, 0);
    // Record-read details may carry their own day counters, and another separator.
    QuoteDetails details = QuoteDetails::parse("OIS-USD-SOFR-1Y-Annual-Annual-3", '-').value();
    // A day counter set on the details takes precedence over the index's convention, and the
    // settlement days parsed with the other separator still arrive.
    details.fixed_day_counter = DayCounter::Actual365;
    const auto read = details.ois_conventions().value();
    EXPECT_EQ(read.settlement_days, 3);
    EXPECT_EQ(read.fixed_day_counter, DayCounter::Actual365);
    // The kind is checked before the index. It has to be restored to OIS below, otherwise removing
    // the index would report the wrong kind again.
    details.instrument = QuoteInstrument::Swap;
    EXPECT_EQ(details.ois_conventions().error(), RVError::invalid_value("Not an OIS quote"));
    details.instrument = QuoteInstrument::OIS;
    details.market_index.reset();
    EXPECT_EQ(details.ois_conventions().error(), RVError::value_not_set("OIS index"));
    // Bad optional fields fail the identifier itself, as do more than 24 of them.
    EXPECT_FALSE(QuoteDetails::parse("OIS_USD_SOFR_1Y_Annual_Annual_x").has_value());
    // Empty fields count towards the limit: 25 underscores start 25 fields, one more than allowed.
    EXPECT_EQ(QuoteDetails::parse("OIS_USD_SOFR_1Y" + std::string(25, '_')).error(),
              RVError::invalid_value("OIS identifier has more than 24 optional fields"));
    EXPECT_EQ(quote("OIS_EUR_SOFR_1Y").build_ois(reference, 0.04).error(),
              RVError::invalid_value("OIS currency does not match its index"));
}

TEST(CalibrationBuilders, BasisSwapAndFutures) {
    // The pay leg carries the first index and the receive leg the second. The quoted level is a
    // spread and goes on the pay leg alone, leaving the receive leg at zero.
    const auto basis = quote("BasisSwap_USD_SOFR_TermSOFR3m_1Y_Quarterly_Quarterly_Actual360_Actual365")
                           .build_basis_swap(reference, 0.001)
                           .value();
    EXPECT_EQ(basis.pay_market_index(), MarketIndex(MarketIndex::Kind::SOFR));
    EXPECT_EQ(basis.receive_market_index(), MarketIndex(MarketIndex::Kind::TermSOFR3m));
    EXPECT_EQ(*basis.pay_leg().spread, 0.001);
    EXPECT_EQ(*basis.receive_leg().spread, 0.0);
    EXPECT_EQ(basis.pay_leg().side, Side::PayShort);
    // 10 January 2026 is a Saturday, so a basis swap runs from the reference date by the tenor
    // with no settlement lag and no adjustment of its end.
    EXPECT_EQ(CalibrationInstrumentType(basis).pillar_date().value(), d(2026, 1, 10));

    const Quote future = quote("Future_USD_SOFR_H5", 96.5);
    const auto built = future.build_instrument(reference, Level::Mid).value();
    const auto& contract = held<RateFutures>(built);
    // H5 means March 2025, and the contract starts on that month's third Wednesday, the 19th. It
    // ends on the third Wednesday three months later, 18 June, which is also its pillar.
    EXPECT_EQ(contract.start_date(), d(2025, 3, 19));
    EXPECT_EQ(contract.end_date(), d(2025, 6, 18));
    EXPECT_EQ(contract.futures_price(), 96.5);
    EXPECT_EQ(future.calibration_pillar_date(built).value(), d(2025, 6, 18));
    // These codes fail for different reasons: no year digit, one digit too many, and a letter that
    // stands for no contract month. Parsing accepts them, since the quote helper succeeds, so the
    // check belongs to the builder.
    for (const char* code : {"Z", "H55", "A5"}) {
        const std::string id = std::string("Future_USD_SOFR_") + code;
        EXPECT_EQ(quote(id).build_instrument(reference, Level::Mid).error(),
                  RVError::invalid_value(fmt::format("Invalid IMM contract code {} in {}", code, id)))
            << code;
    }
}

TEST(CalibrationBuilders, RequiredFieldsInOrder) {
    struct Case {
        std::string identifier;
        std::vector<std::string> removed;  // in order; each removal exposes the next message
        std::vector<RVError> errors;
    };
    const auto unset = [](const char* m) { return RVError::value_not_set(m); };
    // The names in a row follow the order in which that kind's builder reads its fields, and
    // errors run parallel to them. The order differs between kinds: a deposit asks for its
    // currency first, a swaption for its currency last. Changing the order of checks in a builder
    // therefore requires changing its row.
    const Case cases[] = {
        {"FixedRateDeposit_USD_SOFR_3M",
         {"currency", "tenor", "market_index"},
         {unset("Currency on deposit quote"), unset("Tenor on deposit quote"),
          unset("Market index on deposit quote")}},
        {"FixedRateBond_USD_SOFR_2Y_Annual_0.05",
         {"currency", "tenor", "market_index", "coupon_rate"},
         {unset("Currency on fixed rate bond quote"), unset("Tenor on fixed rate bond quote"),
          unset("Market index on fixed rate bond quote"), unset("Coupon rate on fixed-rate bond quote")}},
        {"Swap_USD_SOFR_5Y",
         {"currency", "tenor", "market_index"},
         {unset("Currency on swap quote"), unset("Tenor on swap quote"), unset("Market index on swap quote")}},
        {"OIS_USD_SOFR_5Y",
         {"currency", "tenor", "market_index"},
         {unset("Currency on OIS quote"), unset("Tenor on OIS quote"), unset("Market index on OIS quote")}},
        {"BasisSwap_USD_SOFR_TermSOFR3m_2Y",
         {"currency", "tenor", "secondary_market_index", "market_index"},
         {unset("Currency on basis swap quote"), unset("Tenor on basis swap quote"),
          unset("Secondary market index on basis swap quote"), unset("Market index on basis swap quote")}},
        {"Future_USD_SOFR_H5",
         {"contract_code", "market_index"},
         {unset("Contract code on futures quote"), unset("Market index on futures quote")}},
        {"Swaption_USD_SOFR_1Y_5Y_ATM_Black",
         {"option_expiry", "tenor", "market_index", "currency"},
         {unset("Option expiry on Swaption quote"), unset("Swap tenor on Swaption quote"),
          unset("Market index on Swaption quote"), unset("Currency on Swaption quote")}},
        {"CapFloor_USD_SOFR_5Y_ATM_Normal",
         {"tenor", "market_index", "currency"},
         {unset("Tenor on CapFloor quote"), unset("Market index on CapFloor quote"),
          unset("Currency on CapFloor quote")}},
        {"CapletFloorlet_USD_TermSOFR3m_3M_1Y_Absolute_0.03_Straddle_Black",
         {"option_expiry", "index_tenor", "market_index", "currency"},
         {unset("Option expiry on CapletFloorlet"), unset("Index tenor on CapletFloorlet"),
          unset("Market index on CapletFloorlet quote"), unset("Currency on CapletFloorlet")}},
        {"FxForward_EURUSD_1Y_AnchorForwardPoints",
         {"pay_currency", "receive_currency", "tenor", "fx_forward_calibration_strategy"},
         {unset("Base currency on FX forward quote"), unset("Quote currency on FX forward quote"),
          unset("Tenor on FX forward quote"), unset("Calibration strategy on FX forward quote")}},
        {"FxPut_EURUSD_6M_Absolute_1.1",
         {"strike", "tenor", "pay_currency", "receive_currency"},
         {unset("Strike on FX option quote"), unset("Tenor on FX option quote"),
          unset("Base currency on FX option quote"), unset("Quote currency on FX option quote")}},
        {"EquityCall_USD_XYZ_1Y_Absolute_95",
         {"strike", "tenor", "currency", "market_index"},
         {unset("Strike on equity option quote"), unset("Tenor on equity option quote"),
          unset("Currency on equity option quote"), unset("Market index on equity option quote")}},
        {"FixFloatCrossCurrencySwap_EUR_SOFR_USD_5Y",
         {"pay_currency", "receive_currency", "market_index", "tenor"},
         {unset("Domestic currency on xccy swap quote"), unset("Foreign currency on xccy swap quote"),
          unset("Foreign market index on xccy swap quote"), unset("Tenor on xccy swap quote")}},
        {"FloatFloatCrossCurrencySwap_EUR_ESTR_SOFR_USD_5Y",
         {"pay_currency", "receive_currency", "secondary_market_index", "tenor", "market_index"},
         {unset("Domestic currency on ff-xccy swap quote"), unset("Foreign currency on ff-xccy swap quote"),
          unset("Foreign market index on ff-xccy swap quote"), unset("Tenor on ff-xccy swap quote"),
          unset("Market index on ff-xccy swap quote")}},
    };
    for (const auto& c : cases) {
        Quote q = quote(c.identifier);
        // Emptying every field at once reports the first; putting them back one by one the next.
        for (std::size_t k = 0; k < c.removed.size(); ++k) {
            Quote stripped = q;
            // Fields from k onward are stripped and earlier ones kept. For the deposit, k = 0
            // removes currency, tenor and index and reports the currency; k = 1 keeps the currency
            // and reports the tenor; k = 2 removes just the index and reports that.
            for (std::size_t j = k; j < c.removed.size(); ++j) {
                const std::string& field = c.removed[j];
                // The table names fields as text, so a new name in a row needs a branch here.
                // Without one nothing is removed and the expected error does not arise.
                if (field == "currency") stripped.details.currency.reset();
                if (field == "tenor") stripped.details.tenor.reset();
                if (field == "market_index") stripped.details.market_index.reset();
                if (field == "secondary_market_index") stripped.details.secondary_market_index.reset();
                if (field == "coupon_rate") stripped.details.coupon_rate.reset();
                if (field == "contract_code") stripped.details.contract_code.reset();
                if (field == "option_expiry") stripped.details.option_expiry.reset();
                if (field == "index_tenor") stripped.details.index_tenor.reset();
                if (field == "pay_currency") stripped.details.pay_currency.reset();
                if (field == "receive_currency") stripped.details.receive_currency.reset();
                if (field == "strike") stripped.details.strike.reset();
                if (field == "fx_forward_calibration_strategy")
                    stripped.details.fx_forward_calibration_strategy.reset();
            }
            EXPECT_EQ(stripped.build_instrument(reference, Level::Mid).error(), c.errors[k])
                << c.identifier << " without " << c.removed[k];
        }
    }
}

TEST(CalibrationBuilders, TenorsOutsideTheDateRange) {
    // The largest 32-bit signed count of years still parses as a period, but adding it to a date
    // leaves the calendar. The builders must report this instead of wrapping to some other date.
    const std::string tenor = "2147483647Y";
    // The swaption appears twice, with the huge period once as the expiry and once as the swap
    // tenor, because each is added to a date separately. In the caplet it is the index tenor,
    // reached after a valid expiry of 1Y.
    for (const std::string& id : {"FixedRateDeposit_USD_SOFR_" + tenor, "FixedRateBond_USD_SOFR_" + tenor + "__0.05",
                                 "Swap_USD_SOFR_" + tenor, "OIS_USD_SOFR_" + tenor,
                                 "BasisSwap_USD_SOFR_TermSOFR3m_" + tenor, "Swaption_USD_SOFR_" + tenor + "_5Y_ATM_Black",
                                 "Swaption_USD_SOFR_1Y_" + tenor + "_ATM_Black", "CapFloor_USD_SOFR_" + tenor + "_ATM_Black",
                                 "CapletFloorlet_USD_TermSOFR3m_" + tenor + "_1Y_ATM_Straddle_Black",
                                 "FxForward_EURUSD_" + tenor + "_AnchorOutrightPrice", "FxCall_EURUSD_" + tenor + "_ATM_",
                                 "EquityPut_USD_XYZ_" + tenor + "_Absolute_95",
                                 "FixFloatCrossCurrencySwap_EUR_SOFR_USD_" + tenor,
                                 "FloatFloatCrossCurrencySwap_EUR_ESTR_SOFR_USD_" + tenor}) {
        // The message repeats the tenor and the whole identifier, so a failing quote can be found
        // within a large set.
        EXPECT_EQ(quote(id).build_instrument(reference, Level::Mid).error(),
                  RVError::invalid_value(fmt::format("Tenor {} of {} is outside the supported date range", tenor, id)))
            << id;
    }
}

TEST(CalibrationOptionBuilders, SwaptionFromExpiryAndSwapTenor) {
    // A one-month expiry from 31 January is the last day of February, unadjusted.
    const Quote q = quote("Swaption_USD_SOFR_1M_5Y_Relative_0.001_Black_Thirty360", 0.2);
    const auto built = q.build_instrument(d(2025, 1, 31), Level::Mid).value();
    EXPECT_EQ(built.debug(), "CalibrationInstrumentType::EuropeanSwaption");
    const auto& swaption = held<EuropeanSwaption<double>>(built);
    EXPECT_EQ(swaption.identifier(), q.details.identifier);
    EXPECT_EQ(swaption.expiry_date(), d(2025, 2, 28));
    // The underlying swap begins on the expiry date with no settlement lag, and its five years are
    // counted from there, to 28 February 2030.
    EXPECT_EQ(first_accrual(swaption.swap().fixed_leg()), d(2025, 2, 28));
    EXPECT_EQ(swaption.swap().fixed_leg().end_date, d(2030, 2, 28));
    // A relative strike gives its offset; the level is not the strike.
    EXPECT_EQ(swaption.strike(), 0.001);
    // The identifier names no direction, so the builder makes a payer swaption.
    EXPECT_EQ(swaption.swaption_type(), SwaptionType::Payer);
    EXPECT_EQ(swaption.swap().fixed_leg().rate->rate_definition.day_counter, DayCounter::Thirty360);
    EXPECT_EQ(q.calibration_pillar_date(built).value(), d(2025, 2, 28));
    // Without a strike in its details the level stands for it.
    Quote bare = q;
    bare.details.strike.reset();
    // The fallback applies only when the strike is absent. In the full quote the 0.2 is a
    // volatility and must not end up as the strike.
    EXPECT_EQ(bare.build_swaption(d(2025, 1, 31), 0.2).value().strike(), 0.2);
    Quote equity = q;
    // The swap inside needs a rate definition, which an equity index does not have, so the failure
    // comes from the index lookup and not from a missing field.
    equity.details.market_index = MarketIndex::equity("XYZ");
    EXPECT_EQ(equity.build_instrument(reference, Level::Mid).error(), RVError::invalid_value("Index is not rate index"));
}

TEST(CalibrationOptionBuilders, CapsAndCaplets) {
    struct Case {
        std::string identifier;
        double strike;
    };
    // A cap stores its strike as an absolute one whatever form the quote used: at the money
    // becomes 0.0, a relative strike its bare offset, and an absolute strike its level.
    const Case caps[] = {
        {"CapFloor_USD_TermSOFR3m_1Y_ATM_Normal", 0.0},
        {"CapFloor_USD_TermSOFR3m_1Y_Relative_0.0025_Black", 0.0025},
        {"CapFloor_USD_TermSOFR3m_1Y_Absolute_0.04_Black", 0.04},
    };
    for (const Case& c : caps) {
        // The 0.3 is a volatility level and differs from each expected strike, so a mix-up between
        // the two would be noticed.
        const auto built = quote(c.identifier, 0.3).build_instrument(reference, Level::Mid).value();
        const auto& cap = held<CapFloor>(built);
        EXPECT_EQ(cap.strike(), Strike::absolute(c.strike)) << c.identifier;
        EXPECT_EQ(cap.cap_floor_type(), CapFloorType::Cap);
        // A year at the quarterly default gives four caplets. The test stops on a different count
        // because the first caplet is read by index below.
        ASSERT_EQ(cap.caplets().size(), 4u);
        EXPECT_EQ(cap.end_date(), d(2026, 1, 10));
        // The index's own day counter, the builder's quarterly default.
        EXPECT_EQ(cap.caplets()[0].day_counter(), DayCounter::Actual360);
        // The fourth caplet fixes at the start of its period, three months before the cap ends on
        // 10 January 2026. The pillar follows that last fixing and not the last payment.
        EXPECT_EQ(built.pillar_date().value(), d(2025, 10, 10)) << "the latest fixing date";
    }
    const auto semiannual = quote("CapFloor_USD_TermSOFR3m_1Y_Semiannual_ATM_Black").build_instrument(reference, Level::Mid);
    EXPECT_EQ(held<CapFloor>(*semiannual).caplets().size(), 2u);
    // With no caplets there is no latest fixing date, so the pillar is an error and not the end
    // date passed to the constructor.
    const CalibrationInstrumentType empty(CapFloor("C", Strike::absolute(0.0), {}, MarketIndex::Kind::SOFR, reference,
                                                   reference, CapFloorType::Cap, Currency::USD));
    EXPECT_EQ(empty.pillar_date().error(), RVError::value_not_set("cap/floor has no caplet/floorlets"));

    const Quote caplet_quote = quote("CapletFloorlet_USD_TermSOFR3m_3M_1Y_Absolute_0.03_Straddle_Black_Actual365");
    const auto caplet_built = caplet_quote.build_instrument(reference, Level::Mid).value();
    const auto& caplet = held<CapletFloorlet>(caplet_built);
    // The 1Y expiry sets the fixing, and accrual starts the same day. The 3M index tenor then
    // gives the accrual end and payment, 10 April 2026.
    EXPECT_EQ(caplet.fixing_date(), d(2026, 1, 10));
    EXPECT_EQ(caplet.start_accrual_date(), d(2026, 1, 10));
    EXPECT_EQ(caplet.end_accrual_date(), d(2026, 4, 10));
    EXPECT_EQ(caplet.payment_date(), d(2026, 4, 10));
    EXPECT_EQ(caplet.strike(), Strike::absolute(0.03));
    EXPECT_EQ(caplet.day_counter(), DayCounter::Actual365);
    // The quote is for a straddle, but the instrument built from it is a caplet.
    EXPECT_EQ(caplet.payoff_type(), CapletFloorletType::Caplet);
    EXPECT_EQ(caplet_quote.calibration_pillar_date(caplet_built).value(), d(2026, 1, 10));
    Quote bare = caplet_quote;
    bare.details.strike.reset();
    bare.details.day_counter.reset();
    // Missing details are handled differently from a swaption and a cap: the strike becomes an
    // at-the-money strike, not a number, and the day counter stays unset instead of being taken
    // from the index.
    const CapletFloorlet atm = bare.build_caplet_floorlet(reference).value();
    EXPECT_EQ(atm.strike(), Strike::atm());
    EXPECT_EQ(atm.day_counter(), std::nullopt);
}

TEST(CalibrationOptionBuilders, FxAndEquityOptionsKeepTheirStrikes) {
    const auto call = quote("FxCall_EURUSD_6M_Absolute_1.1").build_instrument(reference, Level::Mid).value();
    EXPECT_EQ(call.debug(), "CalibrationInstrumentType::FxCall");
    // Calls and puts are separate alternatives wrapping the same option class, so the variant type
    // and the option's own type must agree.
    const FxEuropeanOption& fx = held<FxCallOption>(call).option;
    EXPECT_EQ(fx.option_type(), OptionType::Call);
    // Unlike a cap, an option keeps the form of its strike: absolute stays absolute here, and the
    // equity put below stays relative with an offset of 5.
    EXPECT_EQ(fx.strike(), Strike::absolute(1.1));
    EXPECT_EQ(fx.expiry_date(), d(2025, 7, 10));
    // The pair of the quote's two currencies, which the option requires.
    EXPECT_EQ(fx.pair().value(), FxPair::make(Currency::EUR, Currency::USD).value());
    EXPECT_EQ(fx.base_currency(), Currency::EUR);
    EXPECT_EQ(call.pillar_date().value(), d(2025, 7, 10));
    const auto put = quote("FxPut_EURUSD_6M_ATM_").build_instrument(reference, Level::Mid).value();
    EXPECT_EQ(held<FxPutOption>(put).option.option_type(), OptionType::Put);
    Quote same = quote("FxPut_EURUSD_6M_ATM_");
    // The two currencies are made equal after parsing, and the error of the pair's own
    // construction is passed on unchanged.
    same.details.receive_currency = Currency::EUR;
    EXPECT_EQ(same.build_instrument(reference, Level::Mid).error(),
              RVError::invalid_value("FxPair: base and quote must differ, got EUR/EUR"));

    const auto equity = quote("EquityPut_USD_XYZ_1Y_Relative_5").build_instrument(reference, Level::Mid).value();
    EXPECT_EQ(equity.debug(), "CalibrationInstrumentType::EquityPut");
    const EquityEuropeanOption& option = held<EquityPutOption>(equity).option;
    EXPECT_EQ(option.market_index(), MarketIndex::equity("XYZ"));
    EXPECT_EQ(option.strike(), Strike::relative(5.0));
    EXPECT_EQ(option.option_type(), OptionType::Put);
    EXPECT_EQ(option.currency(), Currency::USD);
    EXPECT_EQ(equity.pillar_date().value(), d(2026, 1, 10));
    EXPECT_EQ(quote("EquityCall_USD_XYZ_1Y_ATM_").build_instrument(reference, Level::Mid)->debug(),
              "CalibrationInstrumentType::EquityCall");
}

TEST(CalibrationOptionBuilders, FxForwardsByStrategy) {
    // The strategy decides what the level means. Here 0.012 becomes the forward points and the
    // price stays unset; for the outright quote below, 1.09 becomes the price and the points stay
    // unset.
    const Quote points = quote("FxForward_EURUSD_1Y_AnchorForwardPoints", 0.012);
    const auto built = points.build_instrument(reference, Level::Mid).value();
    EXPECT_EQ(built.debug(), "CalibrationInstrumentType::FxForward");
    const auto& forward = held<FxForwardCalibration>(built);
    EXPECT_EQ(forward.strategy, FxForwardCalibrationStrategy::AnchorForwardPoints);
    EXPECT_EQ(forward.forward.forward_points(), 0.012);
    EXPECT_EQ(forward.forward.forward_price(), std::nullopt);
    // The first currency of EURUSD is the base and the second the quote currency, so reversing
    // them would invert the meaning of the level.
    EXPECT_EQ(forward.forward.base_currency(), Currency::EUR);
    EXPECT_EQ(forward.forward.quote_currency(), Currency::USD);
    EXPECT_EQ(forward.forward.delivery_date(), d(2026, 1, 10));
    EXPECT_TRUE(forward.forward.is_deliverable());
    EXPECT_EQ(points.calibration_pillar_date(built).value(), d(2026, 1, 10));
    const auto outright = quote("FxForward_EURUSD_3M_AnchorOutrightPrice", 1.09).build_instrument(reference, Level::Mid);
    EXPECT_EQ(held<FxForwardCalibration>(*outright).forward.forward_price(), 1.09);
    EXPECT_EQ(held<FxForwardCalibration>(*outright).forward.forward_points(), std::nullopt);
}

// Collects pointers to the flows of one type in leg order. They point into the leg, so the
// instrument that owns it must stay alive while they are used.
template <class F>
std::vector<const F*> flows(const Leg<double>& leg) {
    std::vector<const F*> out;
    for (const auto& flow : leg.cashflows)
        if (const auto* f = std::get_if<F>(&flow.variant())) out.push_back(f);
    return out;
}

// Each leg exchanges its notional at the reference date and at maturity.
void expect_exchanges(const Leg<double>& leg, double notional, Currency currency, const Date& maturity) {
    EXPECT_EQ(leg.currency(), currency);
    const auto out = flows<Disbursement>(leg);
    const auto back = flows<Redemption>(leg);
    // These stop the helper before it indexes an empty list. They end the helper alone, so the
    // calling test carries on with its remaining checks.
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(back.size(), 1u);
    // Both exchanges are stored as the positive notional. Who pays is given by the leg's side, not
    // by the sign of the amount.
    EXPECT_EQ(out[0]->amount, notional);
    EXPECT_EQ(out[0]->payment_date, reference);
    EXPECT_EQ(back[0]->amount, notional);
    EXPECT_EQ(back[0]->payment_date, maturity);
}

TEST(CalibrationCrossCurrencyBuilders, DomesticNotionalIsTheFxRateAndForeignOne) {
    const Quote q = quote("FixFloatCrossCurrencySwap_EUR_SOFR_USD_2Y", 0.025);
    // With no FX rate passed the domestic notional defaults to 1.0. The optional third argument is
    // the number of domestic units per foreign unit: at 1.1 the domestic leg exchanges 1.1 EUR
    // against 1.0 USD.
    const auto at_one = q.build_instrument(reference, Level::Mid).value();
    const auto& swap = held<FixFloatCrossCurrencySwap<double>>(at_one);
    EXPECT_EQ(swap.identifier(), q.details.identifier);
    expect_exchanges(swap.domestic_leg(), 1.0, Currency::EUR, d(2027, 1, 10));
    expect_exchanges(swap.foreign_leg(), 1.0, Currency::USD, d(2027, 1, 10));
    const auto at_spot = q.build_instrument(reference, Level::Mid, 1.1).value();
    const auto& spot_swap = held<FixFloatCrossCurrencySwap<double>>(at_spot);
    expect_exchanges(spot_swap.domestic_leg(), 1.1, Currency::EUR, d(2027, 1, 10));
    expect_exchanges(spot_swap.foreign_leg(), 1.0, Currency::USD, d(2027, 1, 10));
    // The rate scales the coupons' notional too, not just the exchanges, so interest is computed
    // on the same amount that is repaid.
    for (const auto* c : flows<FixedRateCoupon<double>>(spot_swap.domestic_leg())) EXPECT_EQ(c->notional, 1.1);

    const Quote f = quote("FloatFloatCrossCurrencySwap_EUR_ESTR_SOFR_USD_2Y", 0.0015);
    const auto floating_built = f.build_instrument(reference, Level::Mid, 1.1).value();
    const auto& floating = held<FloatFloatCrossCurrencySwap<double>>(floating_built);
    expect_exchanges(floating.domestic_leg(), 1.1, Currency::EUR, d(2027, 1, 10));
    expect_exchanges(floating.foreign_leg(), 1.0, Currency::USD, d(2027, 1, 10));
    // The default of one holds for the floating pair as well, whose notional is set by a builder
    // of its own.
    const auto unit_built = f.build_instrument(reference, Level::Mid).value();
    const auto& unit = held<FloatFloatCrossCurrencySwap<double>>(unit_built);
    expect_exchanges(unit.domestic_leg(), 1.0, Currency::EUR, d(2027, 1, 10));
}

TEST(CalibrationCrossCurrencyBuilders, FixFloatTermsComeFromTheQuoteAndTheForeignIndexRate) {
    const Quote q = quote("FixFloatCrossCurrencySwap_EUR_SOFR_USD_2Y", 0.025);
    const auto built = q.build_instrument(reference, Level::Mid, 1.1).value();
    const auto& swap = held<FixFloatCrossCurrencySwap<double>>(built);
    EXPECT_EQ(swap.domestic_currency(), Currency::EUR);
    EXPECT_EQ(swap.foreign_currency(), Currency::USD);
    // The one index in the identifier belongs to the foreign, floating leg. The domestic leg is
    // fixed and has no index of its own.
    EXPECT_EQ(swap.floating_index(), MarketIndex(MarketIndex::Kind::SOFR));
    // The fixed leg is received, accrues as SOFR does and pays semiannually;
    // the SOFR leg pays quarterly on Actual360.
    EXPECT_EQ(swap.domestic_leg().side, Side::LongReceive);
    EXPECT_EQ(swap.foreign_leg().side, Side::PayShort);
    const auto fixed = flows<FixedRateCoupon<double>>(swap.domestic_leg());
    // Two years of semiannual fixed payments give four coupons, and the quarterly floating leg
    // checked below gives eight.
    ASSERT_EQ(fixed.size(), 4u);
    for (const auto* c : fixed) {
        // The quoted level is the domestic fixed rate, and the floating leg's spread is therefore
        // zero.
        EXPECT_EQ(c->rate.rate, 0.025);
        EXPECT_EQ(c->rate.rate_definition, MarketIndex(MarketIndex::Kind::SOFR).rate_index_details()->rate_definition());
    }
    const auto floating = flows<FloatingRateCoupon<double>>(swap.foreign_leg());
    ASSERT_EQ(floating.size(), 8u);
    for (const auto* c : floating) {
        EXPECT_EQ(c->spread, 0.0);
        EXPECT_EQ(c->day_counter, DayCounter::Actual360);
    }
    EXPECT_EQ(built.pillar_date().value(), d(2027, 1, 10));
    EXPECT_EQ(q.calibration_pillar_date(built).value(), d(2027, 1, 10));

    // The optional parts: the frequencies and the two day counters.
    const auto given_built = quote("FixFloatCrossCurrencySwap_EUR_SOFR_USD_2Y_Annual_Semiannual_Thirty360_Actual365")
                                 .build_instrument(reference, Level::Mid)
                                 .value();
    const auto& given = held<FixFloatCrossCurrencySwap<double>>(given_built);
    // The first frequency belongs to the fixed leg and the second to the floating leg, so two
    // years give two annual and four semiannual coupons. The day counters follow in the same
    // order.
    const auto given_fixed = flows<FixedRateCoupon<double>>(given.domestic_leg());
    ASSERT_EQ(given_fixed.size(), 2u);
    RateDefinition thirty = MarketIndex(MarketIndex::Kind::SOFR).rate_index_details()->rate_definition();
    // Only the day counter is replaced. Compounding and frequency remain those of the index, even
    // though this leg's payments are annual.
    thirty.day_counter = DayCounter::Thirty360;
    EXPECT_EQ(given_fixed[0]->rate.rate_definition, thirty);
    const auto given_floating = flows<FloatingRateCoupon<double>>(given.foreign_leg());
    ASSERT_EQ(given_floating.size(), 4u);
    for (const auto* c : given_floating) EXPECT_EQ(c->day_counter, DayCounter::Actual365);

    // The fixed leg needs the foreign index's rate definition.
    Quote equity = q;
    equity.details.market_index = MarketIndex::equity("XYZ");
    EXPECT_EQ(equity.build_instrument(reference, Level::Mid).error(), RVError::invalid_value("Index is not rate index"));
}

TEST(CalibrationCrossCurrencyBuilders, FloatFloatSpreadIsTheLevelOnTheFirstIndex) {
    // Optional parts come in pairs, domestic before foreign. Over one year the ESTR leg pays twice
    // on Actual365 and the SOFR leg once on Thirty360, so swapped legs would show in both the
    // counts and the day counters.
    const Quote q = quote("FloatFloatCrossCurrencySwap_EUR_ESTR_SOFR_USD_1Y_Semiannual_Annual_Actual365_Thirty360",
                          0.0015);
    const auto built = q.build_instrument(reference, Level::Mid).value();
    const auto& swap = held<FloatFloatCrossCurrencySwap<double>>(built);
    EXPECT_EQ(swap.domestic_market_index(), MarketIndex(MarketIndex::Kind::ESTR));
    EXPECT_EQ(swap.foreign_market_index(), MarketIndex(MarketIndex::Kind::SOFR));
    const auto domestic = flows<FloatingRateCoupon<double>>(swap.domestic_leg());
    const auto foreign = flows<FloatingRateCoupon<double>>(swap.foreign_leg());
    ASSERT_EQ(domestic.size(), 2u);
    ASSERT_EQ(foreign.size(), 1u);
    for (const auto* c : domestic) {
        // In this swap the level is a spread over the domestic index and appears on each of its
        // coupons, while the foreign leg carries none.
        EXPECT_EQ(c->spread, 0.0015);
        EXPECT_EQ(c->index, MarketIndex(MarketIndex::Kind::ESTR));
        EXPECT_EQ(c->day_counter, DayCounter::Actual365);
    }
    EXPECT_EQ(foreign[0]->spread, 0.0);
    EXPECT_EQ(foreign[0]->day_counter, DayCounter::Thirty360);
    EXPECT_EQ(q.calibration_pillar_date(built).value(), d(2026, 1, 10));
    // Without frequencies both legs pay quarterly.
    const auto plain_built = quote("FloatFloatCrossCurrencySwap_EUR_ESTR_SOFR_USD_1Y").build_instrument(reference, Level::Mid).value();
    const auto& plain = held<FloatFloatCrossCurrencySwap<double>>(plain_built);
    // One year of quarterly payments gives four coupons on each side, whereas the fixed leg of the
    // other cross-currency swap defaults to semiannual.
    EXPECT_EQ(flows<FloatingRateCoupon<double>>(plain.domestic_leg()).size(), 4u);
    EXPECT_EQ(flows<FloatingRateCoupon<double>>(plain.foreign_leg()).size(), 4u);
}

}  // namespace
}  // namespace ravelind
