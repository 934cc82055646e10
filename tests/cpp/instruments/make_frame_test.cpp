/*
 * Exercises the shared maker frame through two small makers, one following the default rules and
 * one overriding the unresolved rule. Each maker describes itself in a MakerTraits specialisation,
 * and its build() passes itself to check_settings, which reads that description and returns the
 * first failure it meets. Pending tenors are turned into dates by resolve_dates, which changes the
 * maker it is given, or by build_using, which leaves its argument alone and returns the built
 * product. The tests pin the order of the checks, the exact messages and the dates the tenors
 * resolve to.
 */
#include "instruments/make_frame.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace ravelind {

// A maker declared the way product makers are: dates with tenor slots, a
// date without one, and required settings in their checking order.
struct MakeSample {
    std::optional<Date> start_date;
    std::optional<Period> start_tenor;
    std::optional<Date> maturity_date;
    std::optional<Period> maturity_tenor;
    std::optional<Date> fixing_date;
    std::optional<double> notional;
    std::optional<std::string> identifier;

    RAVELIND_MAKER_SETTING(MakeSample, start_date, Date)
    RAVELIND_MAKER_SETTING(MakeSample, start_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeSample, maturity_date, Date)
    RAVELIND_MAKER_SETTING(MakeSample, maturity_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeSample, fixing_date, Date)
    RAVELIND_MAKER_SETTING(MakeSample, notional, double)
    RAVELIND_MAKER_SETTING(MakeSample, identifier, std::string)

    Result<std::pair<Date, Date>> build() const {
        RV_CHECK(maker::check_settings(*this));
        // Both dereferences depend on the check above: the two dates are in the required list of
        // the traits, so a maker that lacks either has already returned an error.
        return std::pair{*start_date, *maturity_date};
    }
};

template <>
struct maker::MakerTraits<MakeSample> {
    using M = MakeSample;
    static constexpr std::string_view name = "MakeSample";
    // Pairing a date with its tenor lets the frame see a pending tenor and fill in the date. The
    // fixing date has no tenor partner, so it can only be given outright, yet it is still checked
    // for being empty when set.
    static constexpr std::array date_slots{
        date_slot("Start date", &M::start_date, &M::start_tenor),
        date_slot("Maturity date", &M::maturity_date, &M::maturity_tenor),
        date_slot("Fixing date", &M::fixing_date),
    };
    // The order here, not the order of the struct's fields, decides which missing setting is
    // reported: an untouched maker names Notional although start_date is declared first.
    static constexpr auto required = std::tuple{
        maker::required("Notional", &M::notional),
        maker::required("Start date", &M::start_date),
        maker::required("Maturity date", &M::maturity_date),
        maker::required("Identifier", &M::identifier),
    };
};

// A maker with its own rule for what is unresolved.
struct MakeAnchored {
    std::optional<Date> reference_date;
    std::optional<Date> effective_date;

    Result<void> build() const { return maker::check_settings(*this); }
};

template <>
struct maker::MakerTraits<MakeAnchored> {
    static constexpr std::string_view name = "MakeAnchored";
    static constexpr std::array date_slots{
        date_slot("Reference date", &MakeAnchored::reference_date),
        date_slot("Effective date", &MakeAnchored::effective_date),
    };
    static constexpr auto required = std::tuple{};
    // Takes the place of the tenor rule for this maker. Only presence is tested, so a date that is
    // set but empty counts as supplied here and is left to the empty-date check.
    static Result<void> unresolved(const MakeAnchored& m) {
        if (!m.reference_date && !m.effective_date)
            return Unexpected(RVError::unresolved_product("MakeAnchored needs a reference or effective date"));
        return {};
    }
};

namespace {

Date ymd(int y, unsigned m, unsigned d) { return Date::from_ymd(y, m, d); }

// Passes every check as it stands, with the tenors and the optional fixing date unset, so a case
// built from it fails only for what it adds.
MakeSample complete() {
    return MakeSample{}
        .with_start_date(ymd(2025, 1, 15))
        .with_maturity_date(ymd(2030, 1, 15))
        .with_notional(1e6)
        .with_identifier("swap-1");
}

TEST(MakerFrame, ChecksTenorsThenEmptyDatesThenRequiredSettings) {
    struct Case {
        const char* name;
        MakeSample maker;
        ErrorKind kind;
        std::string message;
    };
    // Several rows chain setters from this one object, which works because a setter returns a
    // changed copy. Otherwise the empty maturity date of an earlier row would show up in the
    // "nothing set" row.
    MakeSample nothing;
    // Rows with two faults fix the precedence. A maturity tenor together with an empty start date
    // reports the tenor, and an empty maturity date with no notional reports the empty date.
    const Case cases[] = {
        {"tenor beside a date", complete().with_start_tenor(Period(2, TimeUnit::Days)), ErrorKind::UnresolvedProduct,
         "MakeSample has unresolved date tenors. Supply the corresponding absolute dates or call "
         "maker.build_using(&context)"},
        {"tenor before an empty date",
         complete().with_maturity_tenor(Period(5, TimeUnit::Years)).with_start_date(Date()),
         ErrorKind::UnresolvedProduct,
         "MakeSample has unresolved date tenors. Supply the corresponding absolute dates or call "
         "maker.build_using(&context)"},
        {"empty date without a tenor form", complete().with_fixing_date(Date()), ErrorKind::InvalidValue,
         "MakeSample dates must not be empty"},
        {"empty date before a missing setting", nothing.with_maturity_date(Date()), ErrorKind::InvalidValue,
         "MakeSample dates must not be empty"},
        {"nothing set", nothing, ErrorKind::ValueNotSet, "Notional"},
        {"first missing in order", nothing.with_notional(1.0).with_identifier("x"), ErrorKind::ValueNotSet,
         "Start date"},
        {"last missing", nothing.with_notional(1.0).with_start_date(ymd(2025, 1, 1)).with_maturity_date(ymd(2026, 1, 1)),
         ErrorKind::ValueNotSet, "Identifier"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto built = c.maker.build();
        // A fatal assertion, because error() below has meaning only for a failed build.
        ASSERT_FALSE(built);
        EXPECT_EQ(built.error().tag(), c.kind);
        EXPECT_EQ(built.error().detail(), c.message);
    }
    EXPECT_TRUE(complete().build());
}

TEST(MakerFrame, ResolvesTenorsAgainstAReferenceDate) {
    const MakeSample pending = MakeSample{}
                                   .with_start_tenor(Period(2, TimeUnit::Days))
                                   .with_maturity_tenor(Period(1, TimeUnit::Years))
                                   .with_notional(1.0)
                                   .with_identifier("x");
    EXPECT_FALSE(maker::is_resolved(pending));
    EXPECT_TRUE(maker::is_resolved(complete()));
    // Friday 2025-01-17: two TARGET business days on is Tuesday 2025-01-21;
    // a year on is Saturday 2026-01-17, rolled to Monday.
    MakeSample resolved = pending;
    ASSERT_TRUE(maker::resolve_dates(resolved, ymd(2025, 1, 17), TARGET(), BusinessDayConvention::Following, false));
    EXPECT_TRUE(maker::is_resolved(resolved));
    EXPECT_EQ(resolved.start_date, ymd(2025, 1, 21));
    // The year is counted from the reference date, not from the resolved start: 2025-01-21 plus a
    // year would be Wednesday 2026-01-21.
    EXPECT_EQ(resolved.maturity_date, ymd(2026, 1, 19));
    // The tenor is cleared once its date is filled in. Left in place, it would sit beside a date
    // and the maker would count as unresolved again.
    EXPECT_FALSE(resolved.start_tenor);
    auto built = maker::build_using(pending, ymd(2025, 1, 17), TARGET(), BusinessDayConvention::Following, false);
    ASSERT_TRUE(built);
    EXPECT_EQ(*built, std::pair(ymd(2025, 1, 21), ymd(2026, 1, 19)));
    EXPECT_FALSE(pending.start_date);

    // Resolution refuses to choose between a date and a tenor for one slot and names the slot,
    // whereas build() reports the same state with the general unresolved message.
    MakeSample both = complete().with_start_tenor(Period(1, TimeUnit::Months));
    auto refused = maker::resolve_dates(both, ymd(2025, 1, 17), TARGET(), BusinessDayConvention::Following, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().detail(), "Supply a date or a tenor for Start date, not both");
}

TEST(MakerFrame, AMakerMayStateItsOwnUnresolvedRule) {
    const MakeAnchored none;
    EXPECT_FALSE(maker::is_resolved(none));
    EXPECT_EQ(none.build().error().detail(), "MakeAnchored needs a reference or effective date");
    // The optional holds a value, though an empty one, so the maker is resolved and it is build()
    // that rejects it.
    const MakeAnchored empty{Date(), std::nullopt};
    EXPECT_TRUE(maker::is_resolved(empty));
    EXPECT_EQ(empty.build().error().detail(), "MakeAnchored dates must not be empty");
}

}  // namespace
}  // namespace ravelind
