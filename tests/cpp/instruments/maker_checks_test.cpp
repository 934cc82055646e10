// The checks that open every product builder's `build`, in their order:
// pending tenors, empty dates, then each required setting.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "instruments/equity/make_equity_european_option.hpp"
#include "instruments/equity/make_equity_forward.hpp"
#include "instruments/fixedincome/make_fixed_rate_bond.hpp"
#include "instruments/fixedincome/make_loan.hpp"
#include "instruments/fixedincome/make_fixed_rate_deposit.hpp"
#include "instruments/fixedincome/make_floating_rate_note.hpp"
#include "instruments/fixedincome/make_stepped_coupon_bond.hpp"
#include "instruments/fx/make_fx_european_option.hpp"
#include "instruments/fx/make_fx_forward.hpp"
#include "instruments/rates/make_basis_swap.hpp"
#include "instruments/rates/make_cap_floor.hpp"
#include "instruments/rates/make_overnight_index_swap.hpp"
#include "instruments/rates/make_rate_futures.hpp"
#include "instruments/rates/make_swap.hpp"
#include "instruments/rates/make_swaption.hpp"

namespace ravelind {
namespace {

using Kind = MarketIndex::Kind;

// Runs one common set of ordering checks over many product builders. For each builder a function
// supplies a MakerCase: a maker that builds, plus small functions that spoil one setting at a
// time. check_order copies the complete maker, applies one or more of these functions and compares
// the resulting error with the one expected first. The tables therefore encode the order of the
// checks, and moving an entry changes what is tested. The later tests start from the same complete
// makers to check that building leaves a maker unchanged and how tenors turn into dates.
Date d(int y, unsigned m, unsigned day) { return Date::from_ymd(y, m, day); }

// Describes one builder to check_order. The entries of required must stand in the order the
// builder checks them, and empty_dates needs at least one entry wherever there are tenors, because
// its first entry is combined with each tenor slot.
template <class M>
struct MakerCase {
    // Also the start of the expected messages, as in "MakeSwap dates must not be empty", so it
    // must match the builder's own wording.
    std::string name;
    // Must build as it stands and have no pending tenor. It is copied before anything is spoiled,
    // so the slots don't affect one another.
    M complete;
    // Display names in the order they are required, each with the setting it clears.
    std::vector<std::pair<std::string, std::function<void(M&)>>> required;
    // Every tenor slot, each set beside its (set) date.
    std::vector<std::function<void(M&)>> tenors;
    // Every date slot, each set to the empty date.
    std::vector<std::function<void(M&)>> empty_dates;
    // When the builder words its own unresolved rule.
    std::string unresolved = {};
    // Sets the notional, for the builders that take one, and the message a
    // non-finite one gives.
    std::function<void(M&, double)> set_notional = {};
    // Read only when set_notional is given. Builders that refuse a bad notional together with
    // other terms put their own message here.
    std::string non_finite_notional = "Notional must be finite";
};

// Expects the build to fail with this kind and this text. The detail is compared without the
// prefix that to_string() adds, so the kind is checked separately through the tag.
template <class M>
void expect_error(const M& maker, ErrorKind kind, const std::string& detail) {
    const auto r = maker.build();
    // Stops here if the build succeeded, since there would be no error to read below.
    ASSERT_FALSE(r.has_value()) << "built although " << detail << " was expected";
    EXPECT_EQ(r.error().tag(), kind);
    EXPECT_EQ(r.error().detail(), detail);
}

// The display names of date settings: an empty date is reported before them.
bool is_date_setting(const std::string& name) {
    // A date setting whose display name is not listed here would be cleared in the empty-date
    // check of check_order. That would remove the empty date just set, and the builder would then
    // report a missing setting instead.
    for (const char* date : {"Start date", "Maturity date", "End date", "Expiry", "Swap tenor date", "Delivery date",
                             "Expiry date", "Loan start date", "Loan maturity date"})
        if (name == date) return true;
    return false;
}

// Checks the three stages in turn, breaking later stages along with the one under test so that
// precedence is proved and not just the message. With one fault at a time, a builder that ran its
// checks in another order would still pass.
template <class M>
void check_order(const MakerCase<M>& c) {
    SCOPED_TRACE(c.name);
    // The common wording is used unless the case brings its own text.
    const std::string unresolved =
        !c.unresolved.empty() ? c.unresolved
                              : c.name + " has unresolved date tenors. Supply the corresponding absolute dates or call "
                                         "maker.build_using(&context)";
    // The baseline: if the complete maker did not build, the failures provoked below would say
    // nothing about the setting that was spoiled.
    ASSERT_TRUE(c.complete.build().has_value()) << c.complete.build().error().to_string();
    EXPECT_TRUE(c.complete.is_resolved());
    for (std::size_t i = 0; i < c.tenors.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "tenor slot " << i);
        M m = c.complete;
        c.tenors[i](m);
        // The date of the slot may still be set at this point. A tenor counts as pending even so;
        // it is not ignored in favour of the date.
        EXPECT_FALSE(m.is_resolved());
        // Unresolved wins over an empty date and every missing setting.
        c.empty_dates[0](m);
        // Clearing the settings may also remove the empty date set just before. The tenor stays,
        // as it is a separate member, and that is the fault to be reported.
        for (const auto& [name, clear] : c.required) clear(m);
        expect_error(m, ErrorKind::UnresolvedProduct, unresolved);
    }
    // One date is empty while the settings that are not dates are missing. For a swap with an
    // empty start date the notional, fixed rate, currency, index and identifier are cleared too,
    // and the message must still be about the dates.
    for (std::size_t i = 0; i < c.empty_dates.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "date slot " << i);
        M m = c.complete;
        c.empty_dates[i](m);
        for (const auto& [name, clear] : c.required)
            if (!is_date_setting(name)) clear(m);
        expect_error(m, ErrorKind::InvalidValue, c.name + " dates must not be empty");
    }
    // Each setting is tried twice: missing alone, which fixes its display name, and missing
    // together with those after it, which fixes its place.
    for (std::size_t i = 0; i < c.required.size(); ++i) {
        SCOPED_TRACE(c.required[i].first);
        M alone = c.complete;
        c.required[i].second(alone);
        expect_error(alone, ErrorKind::ValueNotSet, c.required[i].first);
        // With every later setting missing too, the first in order is named.
        M with_later = c.complete;
        // For the swap with i = 2 this clears the maturity date, fixed rate, currency, market
        // index and identifier, and "Maturity date" must be named. If the currency were checked
        // earlier, the single-fault case above would still pass but this one would fail.
        for (std::size_t j = i; j < c.required.size(); ++j) c.required[j].second(with_later);
        expect_error(with_later, ErrorKind::ValueNotSet, c.required[i].first);
    }
    // A set notional must be finite, checked where "Notional" stands among
    // the required settings: ahead of every later one, after every earlier one.
    if (c.set_notional) {
        // The exact name is searched. The overnight swap does not require a notional and the loan
        // calls its own "Loan notional", so for both the search ends at end() and the position is
        // not tested.
        const auto at = std::ranges::find_if(c.required, [](const auto& r) { return r.first == "Notional"; });
        // NaN and both infinities are tried, since a test by comparison can let one of them
        // through: NaN compares false with any bound, and positive infinity passes a test for
        // being positive.
        for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity()}) {
            SCOPED_TRACE(bad);
            M m = c.complete;
            c.set_notional(m, bad);
            expect_error(m, ErrorKind::InvalidValue, c.non_finite_notional);
            // Without a position among the required settings there is nothing before or after to
            // combine with, and at + 1 would step past the end.
            if (at == c.required.end()) continue;
            // The bad value stays in place while the later settings go missing, so the notional's
            // value must be judged before their presence.
            for (auto later = at + 1; later != c.required.end(); ++later) later->second(m);
            expect_error(m, ErrorKind::InvalidValue, c.non_finite_notional);
            // The reverse direction: with one earlier setting missing as well, that setting is
            // named and not the notional. For the cap the notional comes first and this loop is
            // empty; for the swaption it comes last and six settings are tried.
            for (auto earlier = c.required.begin(); earlier != at; ++earlier) {
                // A fresh copy on each pass, so that one earlier setting is missing at a time and
                // the name expected is unambiguous.
                M missing = m;
                earlier->second(missing);
                expect_error(missing, ErrorKind::ValueNotSet, earlier->first);
            }
        }
    }
}

// The pattern the other cases follow. It is a template because the swap maker exists for both
// double and Dual, and both are run through the same table.
template <class T>
MakerCase<MakeSwap<T>> swap_case() {
    using M = MakeSwap<T>;
    // The fields are filled by position: name, complete maker, required settings, tenors, empty
    // dates, own unresolved text, notional setter. The empty braces before the setter keep the
    // common unresolved message.
    return {"MakeSwap",
            M{}.with_identifier("SWP")
                .with_start_date(d(2024, 1, 15))
                .with_maturity_date(d(2029, 1, 15))
                .with_notional(1e6)
                .with_fixed_rate(0.04)
                .with_currency(Currency::USD)
                .with_market_index(Kind::SOFR),
            {{"Notional", [](M& m) { m.notional.reset(); }},
             {"Start date", [](M& m) { m.start_date.reset(); }},
             {"Maturity date", [](M& m) { m.maturity_date.reset(); }},
             {"Fixed rate", [](M& m) { m.fixed_rate.reset(); }},
             {"Currency", [](M& m) { m.currency.reset(); }},
             {"Market index", [](M& m) { m.market_index.reset(); }},
             {"Identifier", [](M& m) { m.identifier.reset(); }}},
            {[](M& m) { m.start_tenor = Period(2, TimeUnit::Days); },
             [](M& m) { m.maturity_tenor = Period(5, TimeUnit::Years); }},
            {[](M& m) { m.start_date = Date::empty(); }, [](M& m) { m.maturity_date = Date::empty(); }},
            {},
            [](M& m, double v) { m.notional = v; }};
}

// Two indices are required here, pay before receive, in place of the fixed rate and single index
// of a swap.
template <class T>
MakerCase<MakeBasisSwap<T>> basis_swap_case() {
    using M = MakeBasisSwap<T>;
    // The start tenor is zero days long, and it must count as pending like any other: whether a
    // tenor is set matters, not its length.
    return {"MakeBasisSwap",
            M{}.with_identifier("BAS")
                .with_start_date(d(2024, 1, 15))
                .with_maturity_date(d(2027, 1, 15))
                .with_notional(1e6)
                .with_currency(Currency::EUR)
                .with_pay_market_index(Kind::EURIBOR3m)
                .with_receive_market_index(Kind::EURIBOR6m),
            {{"Notional", [](M& m) { m.notional.reset(); }},
             {"Start date", [](M& m) { m.start_date.reset(); }},
             {"Maturity date", [](M& m) { m.maturity_date.reset(); }},
             {"Currency", [](M& m) { m.currency.reset(); }},
             {"Pay market index", [](M& m) { m.pay_market_index.reset(); }},
             {"Receive market index", [](M& m) { m.receive_market_index.reset(); }},
             {"Identifier", [](M& m) { m.identifier.reset(); }}},
            {[](M& m) { m.start_tenor = Period(0, TimeUnit::Days); },
             [](M& m) { m.maturity_tenor = Period(3, TimeUnit::Years); }},
            {[](M& m) { m.start_date = Date::empty(); }, [](M& m) { m.maturity_date = Date::empty(); }},
            {},
            [](M& m, double v) { m.notional = v; }};
}

// The identifier is checked first here, whereas the swap checks it last. The list ends after the
// empty dates, so no notional setter is given and check_order skips the notional part.
MakerCase<MakeRateFutures> rate_futures_case() {
    using M = MakeRateFutures;
    return {"MakeRateFutures",
            M{}.with_identifier("SFRH4")
                .with_market_index(Kind::SOFR)
                .with_start_date(d(2024, 3, 20))
                .with_end_date(d(2024, 6, 19))
                .with_futures_price(94.75),
            {{"Identifier", [](M& m) { m.identifier.reset(); }},
             {"Market index", [](M& m) { m.market_index.reset(); }},
             {"Start date", [](M& m) { m.start_date.reset(); }},
             {"End date", [](M& m) { m.end_date.reset(); }},
             {"Futures price", [](M& m) { m.futures_price.reset(); }}},
            {[](M& m) { m.start_tenor = Period(3, TimeUnit::Months); },
             [](M& m) { m.end_tenor = Period(6, TimeUnit::Months); }},
            {[](M& m) { m.start_date = Date::empty(); }, [](M& m) { m.end_date = Date::empty(); }}};
}

// The first coupon date has a tenor slot and an empty-date slot but no entry among the required
// settings: it may be left out, yet is checked when given.
template <class T>
MakerCase<MakeFixedRateBond<T>> bond_case() {
    using M = MakeFixedRateBond<T>;
    return {"MakeFixedRateBond",
            M{}.with_identifier("BND")
                .with_start_date(d(2024, 1, 15))
                .with_maturity_date(d(2029, 1, 15))
                .with_first_coupon_date(d(2024, 7, 15))
                .with_notional(100.0)
                .with_rate(0.05)
                .with_rate_definition({DayCounter::Thirty360, Compounding::Simple, Frequency::Semiannual})
                .with_currency(Currency::EUR),
            {{"Notional", [](M& m) { m.notional.reset(); }},
             {"Start date", [](M& m) { m.start_date.reset(); }},
             {"Maturity date", [](M& m) { m.maturity_date.reset(); }},
             {"Rate", [](M& m) { m.rate.reset(); }},
             {"Rate definition", [](M& m) { m.rate_definition.reset(); }},
             {"Currency", [](M& m) { m.currency.reset(); }},
             {"Identifier", [](M& m) { m.identifier.reset(); }}},
            {[](M& m) { m.start_tenor = Period(2, TimeUnit::Days); },
             [](M& m) { m.maturity_tenor = Period(5, TimeUnit::Years); },
             [](M& m) { m.first_coupon_tenor = Period(6, TimeUnit::Months); }},
            {[](M& m) { m.start_date = Date::empty(); }, [](M& m) { m.maturity_date = Date::empty(); },
             [](M& m) { m.first_coupon_date = Date::empty(); }},
            {},
            [](M& m, double v) { m.notional = v; }};
}

// The notional's own finite-and-positive check follows the required
// settings (its test is with the bond's).
MakerCase<MakeSteppedCouponBond> stepped_bond_case() {
    using M = MakeSteppedCouponBond;
    // Stands in for the three dates of the coupon below, which serves as a definition; the
    // schedule's own dates come from the maker.
    const Date p = template_placeholder_date();
    // The maker is completed in a local variable because its coupon list is assigned to the member
    // after the chain of with_ calls.
    M complete = M{}.with_identifier("STEP")
                     .with_start_date(d(2024, 1, 15))
                     .with_maturity_date(d(2029, 1, 15))
                     .with_first_coupon_date(d(2024, 7, 15))
                     .with_next_to_last_coupon_date(d(2028, 7, 15))
                     .with_notional(100.0)
                     .with_currency(Currency::EUR)
                     .with_notional_percentages({1.0});
    complete.coupons = {FixedRateCoupon<Dual>{
        InterestRate<Dual>{Dual(0.05), {DayCounter::Thirty360, Compounding::Simple, Frequency::Annual}}, 1.0, p, p, p}};
    // Here both dates are required before the notional, and the identifier before the currency,
    // unlike in the plain bond. A call schedule written in tenors also leaves the maker
    // unresolved, even when the main dates are absolute.
    return {"MakeSteppedCouponBond",
            complete,
            {{"Start date", [](M& m) { m.start_date.reset(); }},
             {"Maturity date", [](M& m) { m.maturity_date.reset(); }},
             {"Notional", [](M& m) { m.notional.reset(); }},
             {"Identifier", [](M& m) { m.identifier.reset(); }},
             {"Currency", [](M& m) { m.currency.reset(); }}},
            {[](M& m) { m.start_tenor = Period(2, TimeUnit::Days); },
             [](M& m) { m.maturity_tenor = Period(5, TimeUnit::Years); },
             [](M& m) { m.first_coupon_tenor = Period(6, TimeUnit::Months); },
             [](M& m) { m.next_to_last_coupon_tenor = Period(54, TimeUnit::Months); },
             [](M& m) { m.call_schedule_tenors = {{Period(1, TimeUnit::Years), std::nullopt, 100.0}}; }},
            {[](M& m) { m.start_date = Date::empty(); }, [](M& m) { m.maturity_date = Date::empty(); },
             [](M& m) { m.first_coupon_date = Date::empty(); }, [](M& m) { m.next_to_last_coupon_date = Date::empty(); },
             [](M& m) { m.first_coupon_date = Date::empty(); }}};
}

// The index is required under the name "Forward index" and comes after the currency. As with the
// fixed-rate bond, the first coupon date is checked when given but not required.
template <class T>
MakerCase<MakeFloatingRateNote<T>> note_case() {
    using M = MakeFloatingRateNote<T>;
    return {"MakeFloatingRateNote",
            M{}.with_identifier("FRN")
                .with_start_date(d(2024, 1, 15))
                .with_maturity_date(d(2027, 1, 15))
                .with_first_coupon_date(d(2024, 4, 15))
                .with_notional(100.0)
                .with_forward_index(Kind::EURIBOR3m)
                .with_currency(Currency::EUR),
            {{"Notional", [](M& m) { m.notional.reset(); }},
             {"Start date", [](M& m) { m.start_date.reset(); }},
             {"Maturity date", [](M& m) { m.maturity_date.reset(); }},
             {"Currency", [](M& m) { m.currency.reset(); }},
             {"Forward index", [](M& m) { m.forward_index.reset(); }},
             {"Identifier", [](M& m) { m.identifier.reset(); }}},
            {[](M& m) { m.start_tenor = Period(2, TimeUnit::Days); },
             [](M& m) { m.maturity_tenor = Period(3, TimeUnit::Years); },
             [](M& m) { m.first_coupon_tenor = Period(3, TimeUnit::Months); }},
            {[](M& m) { m.start_date = Date::empty(); }, [](M& m) { m.maturity_date = Date::empty(); },
             [](M& m) { m.first_coupon_date = Date::empty(); }},
            {},
            [](M& m, double v) { m.notional = v; }};
}

// The rate and its definition are separate settings with separate messages, the rate coming first.
template <class T>
MakerCase<MakeFixedRateDeposit<T>> deposit_case() {
    using M = MakeFixedRateDeposit<T>;
    return {"MakeFixedRateDeposit",
            M{}.with_identifier("DEP")
                .with_start_date(d(2024, 1, 15))
                .with_maturity_date(d(2024, 7, 15))
                .with_notional(1e6)
                .with_rate(0.03)
                .with_rate_definition({DayCounter::Actual360, Compounding::Simple, Frequency::Annual})
                .with_currency(Currency::EUR),
            {{"Notional", [](M& m) { m.notional.reset(); }},
             {"Start date", [](M& m) { m.start_date.reset(); }},
             {"Maturity date", [](M& m) { m.maturity_date.reset(); }},
             {"Rate", [](M& m) { m.rate.reset(); }},
             {"Rate definition", [](M& m) { m.rate_definition.reset(); }},
             {"Currency", [](M& m) { m.currency.reset(); }},
             {"Identifier", [](M& m) { m.identifier.reset(); }}},
            {[](M& m) { m.start_tenor = Period(2, TimeUnit::Days); },
             [](M& m) { m.maturity_tenor = Period(6, TimeUnit::Months); }},
            {[](M& m) { m.start_date = Date::empty(); }, [](M& m) { m.maturity_date = Date::empty(); }},
            {},
            [](M& m, double v) { m.notional = v; }};
}

// The market index is the one required setting, so the ordering loop has a single entry and the
// notional check has no position to test.
MakerCase<MakeOvernightIndexSwap> ois_case() {
    using M = MakeOvernightIndexSwap;
    // The one-year tenor does not make this maker unresolved, because the reference date it needs
    // is supplied. The tenors listed below are other members, and setting one of them does. The
    // effective and maturity dates are not set here, so their slots show that an optional date is
    // refused when it is given as empty.
    return {"MakeOvernightIndexSwap",
            M{}.with_market_index(Kind::SOFR).with_reference_date(d(2025, 1, 16)).with_tenor(Period(1, TimeUnit::Years)),
            {{"Market index", [](M& m) { m.market_index.reset(); }}},
            {[](M& m) { m.effective_tenor = Period(1, TimeUnit::Months); },
             [](M& m) { m.first_date_tenor = Period(3, TimeUnit::Months); },
             [](M& m) { m.next_to_last_date_tenor = Period(9, TimeUnit::Months); }},
            // The reference date is the one used: an empty one is unresolved.
            {[](M& m) { m.effective_date = Date::empty(); }, [](M& m) { m.maturity_date = Date::empty(); }},
            "MakeOvernightIndexSwap has unresolved date inputs. Supply a reference or effective date and absolute "
            "coupon dates, or call maker.build_using(&context)",
            // Its notional has a default and its own check, which also refuses zero and negatives.
            [](M& m, double v) { m.notional = v; },
            "Invalid OIS notional, rate, or lag"};
}

// The type is checked last, after the identifier, and its display name is the single word
// "CapFloorType".
MakerCase<MakeCapFloor> cap_floor_case() {
    using M = MakeCapFloor;
    return {"MakeCapFloor",
            M{}.with_identifier("CAP1")
                .with_start_date(d(2024, 1, 15))
                .with_maturity_date(d(2025, 1, 15))
                .with_notional(1e6)
                .with_strike(0.03)
                .with_currency(Currency::USD)
                .with_market_index(Kind::SOFR)
                .with_cap_floor_type(CapFloorType::Cap),
            {{"Notional", [](M& m) { m.notional.reset(); }},
             {"Start date", [](M& m) { m.start_date.reset(); }},
             {"Maturity date", [](M& m) { m.maturity_date.reset(); }},
             {"Strike", [](M& m) { m.strike.reset(); }},
             {"Currency", [](M& m) { m.currency.reset(); }},
             {"Market index", [](M& m) { m.market_index.reset(); }},
             {"Identifier", [](M& m) { m.identifier.reset(); }},
             {"CapFloorType", [](M& m) { m.cap_floor_type.reset(); }}},
            {[](M& m) { m.start_tenor = Period(2, TimeUnit::Days); },
             [](M& m) { m.maturity_tenor = Period(1, TimeUnit::Years); }},
            {[](M& m) { m.start_date = Date::empty(); }, [](M& m) { m.maturity_date = Date::empty(); }},
            {},
            [](M& m, double v) { m.notional = v; }};
}

// The order differs widely from the swap's: strike and expiry first, notional last. The maturity
// date is reported under the name "Swap tenor date", which is why that name is also known to
// is_date_setting.
template <class T>
MakerCase<MakeSwaption<T>> swaption_case() {
    using M = MakeSwaption<T>;
    // No start date is given and the swaption still builds. The start therefore appears among the
    // tenors and the empty dates but not among the required settings.
    return {"MakeSwaption",
            M{}.with_identifier("S1")
                .with_expiry_date(d(2026, 1, 15))
                .with_maturity_date(d(2031, 1, 15))
                .with_strike(0.035)
                .with_notional(1e6)
                .with_currency(Currency::USD)
                .with_market_index(Kind::SOFR),
            {{"Strike", [](M& m) { m.strike.reset(); }},
             {"Expiry", [](M& m) { m.expiry_date.reset(); }},
             {"Identifier", [](M& m) { m.identifier.reset(); }},
             {"Market index", [](M& m) { m.market_index.reset(); }},
             {"Currency", [](M& m) { m.currency.reset(); }},
             {"Swap tenor date", [](M& m) { m.maturity_date.reset(); }},
             {"Notional", [](M& m) { m.notional.reset(); }}},
            {[](M& m) { m.expiry_tenor = Period(1, TimeUnit::Years); },
             [](M& m) { m.start_tenor = Period(1, TimeUnit::Years); },
             [](M& m) { m.maturity_tenor = Period(6, TimeUnit::Years); }},
            {[](M& m) { m.expiry_date = Date::empty(); }, [](M& m) { m.start_date = Date::empty(); },
             [](M& m) { m.maturity_date = Date::empty(); }},
            {},
            [](M& m, double v) { m.notional = v; }};
}

// A single date, hence one tenor slot and one empty-date slot. There is no notional setter, so the
// finite check is skipped for this maker.
MakerCase<MakeEquityForward> equity_forward_case() {
    using M = MakeEquityForward;
    return {"MakeEquityForward",
            M{}.with_identifier("EQF")
                .with_market_index(MarketIndex::equity("ABC"))
                .with_delivery_date(d(2025, 7, 15))
                .with_strike(105.0)
                .with_currency(Currency::USD),
            {{"Identifier", [](M& m) { m.identifier.reset(); }},
             {"Market index", [](M& m) { m.market_index.reset(); }},
             {"Delivery date", [](M& m) { m.delivery_date.reset(); }},
             {"Strike", [](M& m) { m.strike.reset(); }},
             {"Currency", [](M& m) { m.currency.reset(); }}},
            {[](M& m) { m.delivery_tenor = Period(6, TimeUnit::Months); }},
            {[](M& m) { m.delivery_date = Date::empty(); }}};
}

// Like the equity forward, but with an expiry in place of the delivery date and an option type
// required between strike and currency.
MakerCase<MakeEquityEuropeanOption> equity_option_case() {
    using M = MakeEquityEuropeanOption;
    return {"MakeEquityEuropeanOption",
            M{}.with_identifier("EQO")
                .with_market_index(MarketIndex::equity("ABC"))
                .with_expiry_date(d(2025, 7, 15))
                .with_strike(Strike::absolute(100.0))
                .with_option_type(OptionType::Call)
                .with_currency(Currency::USD),
            {{"Identifier", [](M& m) { m.identifier.reset(); }},
             {"Market index", [](M& m) { m.market_index.reset(); }},
             {"Expiry date", [](M& m) { m.expiry_date.reset(); }},
             {"Strike", [](M& m) { m.strike.reset(); }},
             {"Option type", [](M& m) { m.option_type.reset(); }},
             {"Currency", [](M& m) { m.currency.reset(); }}},
            {[](M& m) { m.expiry_tenor = Period(6, TimeUnit::Months); }},
            {[](M& m) { m.expiry_date = Date::empty(); }}};
}

MakerCase<MakeFxForward> fx_forward_case() {
    using M = MakeFxForward;
    // This maker words its unresolved message itself, naming the two tenors that can cause it, so
    // the text is passed as the sixth field.
    return {"MakeFxForward",
            M{}.with_identifier("FXF")
                .with_delivery_date(d(2025, 7, 15))
                .with_base_currency(Currency::EUR)
                .with_quote_currency(Currency::USD)
                .with_forward_price(1.12),
            {{"Identifier", [](M& m) { m.identifier.reset(); }},
             {"Delivery date", [](M& m) { m.delivery_date.reset(); }},
             {"Base currency", [](M& m) { m.base_currency.reset(); }},
             {"Quote currency", [](M& m) { m.quote_currency.reset(); }},
             {"Either forward price or forward points",
              [](M& m) {
                  // Either value satisfies the requirement, so both are cleared. The complete
                  // maker sets only the price; clearing the points too keeps the entry valid if
                  // that changes.
                  m.forward_price.reset();
                  m.forward_points.reset();
              }}},
            {[](M& m) { m.delivery_tenor = Period(6, TimeUnit::Months); },
             [](M& m) { m.fixing_tenor = Period(6, TimeUnit::Months); }},
            {[](M& m) { m.delivery_date = Date::empty(); }},
            "MakeFxForward requires an evaluation date to resolve delivery_tenor or fixing_tenor. Supply the "
            "corresponding absolute dates or call maker.build_using(&context)"};
}

// The pair is required in addition to the two currencies and is checked last, so a maker that has
// both currencies but no pair is still incomplete.
MakerCase<MakeFxEuropeanOption> fx_option_case() {
    using M = MakeFxEuropeanOption;
    // Making the pair can fail, and value() would then throw while the case is being set up,
    // before any check runs.
    return {"MakeFxEuropeanOption",
            M{}.with_identifier("FXO")
                .with_expiry_date(d(2025, 7, 15))
                .with_strike(Strike::absolute(1.1))
                .with_option_type(OptionType::Put)
                .with_base_currency(Currency::EUR)
                .with_quote_currency(Currency::USD)
                .with_pair(FxPair::make(Currency::EUR, Currency::USD).value()),
            {{"Identifier", [](M& m) { m.identifier.reset(); }},
             {"Expiry date", [](M& m) { m.expiry_date.reset(); }},
             {"Strike", [](M& m) { m.strike.reset(); }},
             {"Option type", [](M& m) { m.option_type.reset(); }},
             {"Base currency", [](M& m) { m.base_currency.reset(); }},
             {"Quote currency", [](M& m) { m.quote_currency.reset(); }},
             {"FX pair", [](M& m) { m.pair.reset(); }}},
            {[](M& m) { m.expiry_tenor = Period(6, TimeUnit::Months); }},
            {[](M& m) { m.expiry_date = Date::empty(); }}};
}

// The loan words its own unresolved rule, and refuses a non-finite notional
// with its other principal terms, after every required setting.
MakerCase<MakeLoan> loan_case() {
    using M = MakeLoan;
    // Fills the three date fields of the coupon definition; the loan takes its accrual and payment
    // dates from its own schedule.
    const Date p = template_placeholder_date();
    // The list stops after the unresolved message, and the two notional fields are assigned by
    // name below.
    MakerCase<M> out{"MakeLoan",
                     M{}.with_identifier("LN")
                         .with_start_date(d(2025, 1, 15))
                         .with_maturity_date(d(2026, 1, 15))
                         .with_notional(1e6)
                         .with_currency(Currency::USD)
                         .with_coupons({FixedRateCoupon<Dual>{{Dual(0.05), RateDefinition{}}, 1.0, p, p, p}}),
                     {{"Loan identifier", [](M& m) { m.identifier.reset(); }},
                      {"Loan start date", [](M& m) { m.start_date.reset(); }},
                      {"Loan maturity date", [](M& m) { m.maturity_date.reset(); }},
                      {"Loan notional", [](M& m) { m.notional.reset(); }},
                      {"Loan currency", [](M& m) { m.currency.reset(); }}},
                     {[](M& m) { m.start_tenor = Period(2, TimeUnit::Days); },
                      [](M& m) { m.maturity_tenor = Period(1, TimeUnit::Years); }},
                     {[](M& m) { m.start_date = Date::empty(); }, [](M& m) { m.maturity_date = Date::empty(); }},
                     "MakeLoan has unresolved date tenors. Supply absolute start, maturity, and prepayment dates or "
                     "call maker.build_using(&context)"};
    out.set_notional = [](M& m, double x) { m.notional = x; };
    // The text is shared with other faults, such as a start on maturity. Because the loan requires
    // "Loan notional" and not "Notional", check_order tests the bad value alone and does not test
    // its place.
    out.non_finite_notional = "Invalid loan dates or principal";
    return out;
}

// Checked at compile time: a maker that stops meeting the MakeInstrument concept breaks the build
// here, close to the cause, and not in some generic code that uses it. Templated makers are
// checked for both number types, since one could satisfy the concept without the other.
static_assert(MakeInstrument<MakeSwap<double>> && MakeInstrument<MakeSwap<Dual>>);
static_assert(MakeInstrument<MakeSwaption<double>> && MakeInstrument<MakeSwaption<Dual>>);
static_assert(MakeInstrument<MakeCapFloor> && MakeInstrument<MakeFxForward> && MakeInstrument<MakeFxEuropeanOption>);
static_assert(MakeInstrument<MakeEquityForward> && MakeInstrument<MakeEquityEuropeanOption>);
static_assert(MakeInstrument<MakeBasisSwap<double>> && MakeInstrument<MakeBasisSwap<Dual>>);
static_assert(MakeInstrument<MakeOvernightIndexSwap> && MakeInstrument<MakeRateFutures>);
static_assert(MakeInstrument<MakeFixedRateBond<double>> && MakeInstrument<MakeFixedRateBond<Dual>>);
static_assert(MakeInstrument<MakeFloatingRateNote<double>> && MakeInstrument<MakeFloatingRateNote<Dual>>);
static_assert(MakeInstrument<MakeFixedRateDeposit<double>> && MakeInstrument<MakeFixedRateDeposit<Dual>>);

// Makers that are templates run once with double and once with Dual, so that the two versions
// cannot drift apart in order or wording. The calls are independent, and a fatal failure in one
// returns from check_order and lets the next one run.
TEST(MakerChecks, EveryBuilderChecksTenorsThenEmptyDatesThenSettingsInOrder) {
    check_order(ois_case());
    check_order(swap_case<double>());
    check_order(swap_case<Dual>());
    check_order(basis_swap_case<double>());
    check_order(basis_swap_case<Dual>());
    check_order(rate_futures_case());
    check_order(bond_case<double>());
    check_order(bond_case<Dual>());
    check_order(stepped_bond_case());
    check_order(note_case<double>());
    check_order(note_case<Dual>());
    check_order(deposit_case<double>());
    check_order(deposit_case<Dual>());
    check_order(cap_floor_case());
    check_order(swaption_case<double>());
    check_order(swaption_case<Dual>());
    check_order(equity_forward_case());
    check_order(equity_option_case());
    check_order(fx_forward_case());
    check_order(fx_option_case());
    check_order(loan_case());
}

// Building reads the builder and never changes it.
TEST(MakerChecks, BuildLeavesTheBuilderUnchanged) {
    // The maker is const, so build() must be callable without changing it. The second build shows
    // in addition that the first left nothing behind.
    const auto swap = swap_case<double>().complete;
    const auto first = swap.build().value();
    const auto second = swap.build().value();
    EXPECT_EQ(first.fixed_leg().cashflows.size(), second.fixed_leg().cashflows.size());
    EXPECT_EQ(first.identifier(), second.identifier());
}

TEST(MakerChecks, ResolvingTenorsGivesTheDatesOfTheReferenceDate) {
    // A tenor beside its date fails resolution, naming the setting.
    auto both = swap_case<double>().complete;
    // The complete maker already has a maturity date, so the tenor now stands beside it.
    both.maturity_tenor = Period(5, TimeUnit::Years);
    const auto refused = both.build_using(d(2024, 1, 11));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().tag(), ErrorKind::InvalidValue);
    // Neither input is preferred silently. The conflict is refused and the setting is named by the
    // same display name as in the ordering checks.
    EXPECT_EQ(refused.error().detail(), "Supply a date or a tenor for Maturity date, not both");

    auto bond = bond_case<double>().complete;
    // The dates must go before the tenors are set, or resolution would be refused as in the case
    // above. The first coupon date stays absolute: dates and tenors may be mixed across settings,
    // just not within one.
    bond.start_date.reset();
    bond.maturity_date.reset();
    // Zero days makes the start the reference date itself, 15 January 2024, so five years on gives
    // 15 January 2029.
    bond.start_tenor = Period(0, TimeUnit::Days);
    bond.maturity_tenor = Period(5, TimeUnit::Years);
    EXPECT_FALSE(bond.is_resolved());
    const auto built = bond.build_using(d(2024, 1, 15));
    ASSERT_TRUE(built.has_value()) << built.error().to_string();
    EXPECT_EQ(built->leg().end_date, d(2029, 1, 15));
    // build_using resolves a copy; resolve_dates changes the builder itself.
    EXPECT_FALSE(bond.is_resolved());
    // The same reference date is used as for build_using, now applied to the maker itself, so its
    // members can be read afterwards.
    ASSERT_TRUE(bond.resolve_dates(d(2024, 1, 15)).has_value());
    EXPECT_TRUE(bond.is_resolved());
    EXPECT_EQ(bond.start_date, d(2024, 1, 15));
    EXPECT_EQ(bond.maturity_date, d(2029, 1, 15));
    // The tenor is used up once its date is known. Left in place, it would keep the maker
    // unresolved and make a second resolution fail for having both.
    EXPECT_EQ(bond.maturity_tenor, std::nullopt);

    // Futures resolve on calendar days from the reference date.
    auto futures = rate_futures_case().complete;
    // The end date stays absolute, so only the start is resolved from the reference date.
    futures.start_date.reset();
    futures.start_tenor = Period(1, TimeUnit::Months);
    const auto contract = futures.build_using(d(2024, 2, 29)).value();
    // 29 February plus one month is 29 March, a Good Friday in 2024, and it is not moved. An
    // end-of-month rule would have given 31 March, so neither a holiday calendar nor that rule is
    // applied.
    EXPECT_EQ(contract.start_date(), d(2024, 3, 29));
}

// Tuesday 2024-04-30 plus two months is Sunday 2024-06-30: on calendar days it
// stays there; on the maker's own TARGET, Following, end of month it is the
// last TARGET business day of June, Friday 2024-06-28.
template <class M>
std::optional<Date> resolved_maturity(M maker, bool own_settings) {
    // The maker is taken by value, so the date can be removed here without touching the caller's
    // copy. It has to be removed, because a date and a tenor for the same setting are refused.
    maker.maturity_date.reset();
    // Measured from the reference date, not from the start: the swap starts on 15 January 2024,
    // and two months from there would be 15 March.
    maker.maturity_tenor = Period(2, TimeUnit::Months);
    // When this is false the maker's settings stay as the complete case left them, which gives the
    // calendar-day result.
    if (own_settings) {
        maker.calendar = TARGET();
        maker.business_day_convention = BusinessDayConvention::Following;
        // Following alone would move Sunday 30 June to Monday 1 July. The end-of-month setting
        // keeps the result in June, because the reference date is itself the last business day of
        // April.
        maker.end_of_month = true;
    }
    // A failed resolution gives an empty optional, which compares unequal to any date, so the
    // caller's expectation fails and the loop goes on to the next maker.
    if (!maker.resolve_dates(d(2024, 4, 30))) return std::nullopt;
    return maker.maturity_date;
}

TEST(MakerChecks, TenorsResolveOnTheMakersOwnCalendarConventionAndEndOfMonth) {
    // The makers have different types, so each is wrapped in a function that hides the type and
    // leaves just the flag and the resulting date.
    struct Case {
        std::string name;
        std::function<std::optional<Date>(bool)> maturity;
    };
    // Some makers are taken with double and others with Dual; resolving dates does not involve the
    // number type, so one of the two is enough for each.
    const Case cases[] = {
        {"swap", [](bool own) { return resolved_maturity(swap_case<double>().complete, own); }},
        {"basis swap", [](bool own) { return resolved_maturity(basis_swap_case<Dual>().complete, own); }},
        {"fixed-rate bond", [](bool own) { return resolved_maturity(bond_case<Dual>().complete, own); }},
        {"floating-rate note", [](bool own) { return resolved_maturity(note_case<double>().complete, own); }},
        {"cap", [](bool own) { return resolved_maturity(cap_floor_case().complete, own); }},
        {"swaption", [](bool own) { return resolved_maturity(swaption_case<Dual>().complete, own); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The two expectations differ by the settings alone, so a maker that ignored its own
        // calendar, convention or month-end flag would fail the first, and one that always
        // adjusted would fail the second.
        EXPECT_EQ(c.maturity(true), d(2024, 6, 28));
        EXPECT_EQ(c.maturity(false), d(2024, 6, 30));
    }
    // A deposit has no such settings: calendar days.
    auto deposit = deposit_case<double>().complete;
    // Repeated by hand because resolved_maturity assigns calendar, convention and month-end
    // members, and with a deposit the template would not compile.
    deposit.maturity_date.reset();
    deposit.maturity_tenor = Period(2, TimeUnit::Months);
    ASSERT_TRUE(deposit.resolve_dates(d(2024, 4, 30)));
    // The date stays on a Sunday, as it does for the other makers when their own settings are left
    // alone.
    EXPECT_EQ(deposit.maturity_date, d(2024, 6, 30));
}

}  // namespace
}  // namespace ravelind
