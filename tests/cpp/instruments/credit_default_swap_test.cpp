// The CDS constructor's checks in their order, what the swap answers as a
// discountable, and the maker's required settings.

#include <gtest/gtest.h>

#include <limits>

#include "instruments/credit/cds_legs.hpp"
#include "instruments/credit/credit_default_swap.hpp"

namespace ravelind {
namespace {

// These five-year dates serve every case below, and passing them swapped, or start twice, gives
// the bad-date cases.
const Date start = Date::from_ymd(2025, 3, 20);
const Date maturity = Date::from_ymd(2030, 3, 20);

// Fills in the terms that the order test never varies, so that a case spells out only the credit
// index, the dates, the recovery and, when it matters, the spread. The default spread of 0.01 is
// valid, which means a case that leaves it out can only fail on something else.
Result<CreditDefaultSwap> make(MarketIndex credit, Date from, Date to, double recovery, double spread = 0.01) {
    return CreditDefaultSwap::make("CDS1", std::move(credit), MarketIndex::Kind::SOFR, Currency::USD, from, to,
                                   Frequency::Quarterly, DayCounter::Actual360, spread, recovery);
}

TEST(CreditDefaultSwap, ChecksInOrder) {
    const MarketIndex acme = MarketIndex::credit("ACME");
    struct Case {
        const char* what;
        Result<CreditDefaultSwap> made;
        std::string error;  // empty: built
    };
    // Several rows break more than one rule at once, because only then does the message reveal
    // which check runs first. The first row has a rate index, swapped dates and a recovery of 2.0,
    // and must report the index. Together the rows fix the order as index, dates, recovery,
    // spread. Recovery 0 is allowed and 1 is not, and a spread may be negative but must be finite.
    const Case cases[] = {
        {"a rate index with bad dates fails on the index", make(MarketIndex::Kind::SOFR, maturity, start, 2.0),
         "Invalid value error: CDS credit index must be MarketIndex::Credit, got SOFR"},
        {"an equity index", make(MarketIndex::equity("ACME"), start, maturity, 0.4),
         "Invalid value error: CDS credit index must be MarketIndex::Credit, got EQ:ACME"},
        {"equal dates", make(acme, start, start, 0.4), "Invalid value error: CDS maturity date must be after start date"},
        {"bad dates before a bad recovery", make(acme, maturity, start, 1.0),
         "Invalid value error: CDS maturity date must be after start date"},
        {"recovery 1", make(acme, start, maturity, 1.0), "Invalid value error: CDS recovery must be in [0, 1), got 1"},
        {"recovery 1.5", make(acme, start, maturity, 1.5), "Invalid value error: CDS recovery must be in [0, 1), got 1.5"},
        {"a negative recovery", make(acme, start, maturity, -0.1),
         "Invalid value error: CDS recovery must be in [0, 1), got -0.1"},
        {"a NaN recovery", make(acme, start, maturity, std::numeric_limits<double>::quiet_NaN()),
         "Invalid value error: CDS recovery must be in [0, 1), got NaN"},
        {"recovery 0", make(acme, start, maturity, 0.0), ""},
        {"a negative spread", make(acme, start, maturity, 0.4, -0.01), ""},
        {"a NaN spread", make(acme, start, maturity, 0.4, std::numeric_limits<double>::quiet_NaN()),
         "Invalid value error: CDS spread must be finite, got NaN"},
        {"an infinite spread", make(acme, start, maturity, 0.4, -std::numeric_limits<double>::infinity()),
         "Invalid value error: CDS spread must be finite, got -inf"},
        {"a bad recovery before a bad spread",
         make(acme, start, maturity, 1.0, std::numeric_limits<double>::infinity()),
         "Invalid value error: CDS recovery must be in [0, 1), got 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The streamed text is evaluated only when the expectation fails, so error() is not called
        // on a swap that was built.
        if (c.error.empty()) {
            EXPECT_TRUE(c.made) << c.made.error().to_string();
        } else {
            // An assertion rather than an expectation: if the swap was built after all, the test
            // ends here, before the next line asks it for an error.
            ASSERT_FALSE(c.made);
            EXPECT_EQ(c.made.error().to_string(), c.error);
        }
    }
}

TEST(CreditDefaultSwap, KeepsItsTermsAndIsDiscountedAsCredit) {
    // Index, currency, frequency and day counter all differ from those in make() above, so a term
    // that was hard-wired or mixed up with another would show.
    const CreditDefaultSwap swap = CreditDefaultSwap::make("CDS1", MarketIndex::credit("ACME"), MarketIndex::Kind::ESTR,
                                                           Currency::EUR, start, maturity, Frequency::Semiannual,
                                                           DayCounter::Actual365, 0.0125, 0.35)
                                       .value();
    // Going through the base reference checks the answers that code knowing only a Discountable
    // gets. The discount index must be ESTR, not the ACME credit index.
    const Discountable& discountable = swap;
    EXPECT_EQ(discountable.asset_class(), AssetClass::Credit);
    EXPECT_EQ(discountable.discount_index(), MarketIndex(MarketIndex::Kind::ESTR));
    EXPECT_EQ(discountable.currency(), Currency::EUR);
    EXPECT_EQ(swap.identifier(), "CDS1");
    EXPECT_EQ(swap.credit_index(), MarketIndex::credit("ACME"));
    EXPECT_EQ(swap.spread(), 0.0125);
    EXPECT_EQ(swap.recovery(), 0.35);
    EXPECT_EQ(swap.premium_frequency(), Frequency::Semiannual);
    EXPECT_EQ(swap.day_counter(), DayCounter::Actual365);
    EXPECT_EQ(swap.start_date(), start);
    EXPECT_EQ(swap.maturity_date(), maturity);
}

TEST(CreditDefaultSwap, TheMakersRequiredSettingNamesItself) {
    MakeCreditDefaultSwap maker;
    // The helper takes the optional field along with its display name, and an unset field comes
    // back as an error carrying that name.
    EXPECT_EQ(makecreditdefaultswap::required(maker.spread, "Spread").error().to_string(), "Value not set error: Spread");
    maker.spread = 0.01;
    EXPECT_EQ(makecreditdefaultswap::required(maker.spread, "Spread").value(), 0.01);
}

TEST(CdsPremiumSchedule, BackwardUnadjustedAndNoFrequencyWithoutPeriod) {
    // Dates are rolled back from maturity in six-month steps: 15 March 2026, 15 September 2025, 15
    // March 2025. The next step would fall before the start, so the start itself closes a short
    // first period of two months. 15 March 2025 is a Saturday and stays put.
    EXPECT_EQ(cds_premium_dates(Date::from_ymd(2025, 1, 15), Date::from_ymd(2026, 3, 15), Frequency::Semiannual).value(),
              (std::vector<Date>{Date::from_ymd(2025, 1, 15), Date::from_ymd(2025, 3, 15), Date::from_ymd(2025, 9, 15),
                                 Date::from_ymd(2026, 3, 15)}));
    // Once gives a single period whose only dates are the two ends.
    EXPECT_EQ(cds_premium_dates(start, maturity, Frequency::Once).value(), (std::vector<Date>{start, maturity}));
    EXPECT_EQ(cds_premium_dates(start, maturity, Frequency::OtherFrequency).error().to_string(),
              "Invalid value error: Payment frequency OtherFrequency has no tenor to generate a schedule");
}

}  // namespace
}  // namespace ravelind
