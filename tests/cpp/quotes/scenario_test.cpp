/*
 * Checks how scenario shocks choose quotes, change their levels and are validated against a store.
 * A shock carries a target, a size and a type; the target is matched against identifiers, and a
 * scenario applies its matching shocks one after another to a copy of the quote. Validation is a
 * separate call that reports the first bad or unmatched shock, whereas shocking a quote that no
 * target matches simply returns it unchanged.
 */
#include <gtest/gtest.h>

#include <limits>

#include "quotes/quote_store.hpp"
#include "quotes/scenario.hpp"

namespace ravelind {
namespace {

// A target matches when it equals the whole identifier apart from ASCII case, or when each of its
// underscore-separated parts occurs among the identifier's parts.
TEST(ShockMatching, WholeIdentifiersAndPartSelectors) {
    struct Case {
        const char* target;
        const char* identifier;
        bool matches;
    };
    // Order and repetition of parts do not matter: 5y_sofr matches SOFR then 5Y, and USD_USD is
    // satisfied by a single USD. EURUSD is one part, so USD does not select it. An empty target
    // counts as one empty part, which a trailing underscore in the identifier supplies.
    const Case cases[] = {
        {"swap_usd_sofr_5y", "Swap_USD_SOFR_5Y", true},
        {"SOFR_5Y", "Swap_USD_SOFR_5Y", true},
        {"5y_sofr", "Swap_USD_SOFR_5Y", true},
        {"SOFR_5Y", "OIS_USD_SOFR_5Y", true},
        {"5y_sofr", "OIS_USD_SOFR_5Y", true},
        {"SOFR_5Y", "Swap_USD_SOFR_10Y", false},
        {"USD", "Swap_USD_SOFR_5Y", true},
        {"USD", "FxForward_EURUSD_1Y_AnchorOutrightPrice", false},
        {"Swap_USD", "BasisSwap_USD_SOFR_TermSOFR3m_5Y", false},
        {"USD_USD", "Swap_USD_SOFR_5Y", true},
        {"USD_USD", "FxForward_EURUSD_1Y_AnchorOutrightPrice", false},
        // Parts are compared whole.
        {"SOF", "Swap_USD_SOFR_5Y", false},
        // An empty part of the target needs an empty part of the identifier.
        {"USD__5Y", "Swap_USD_SOFR_5Y", false},
        {"USD__5Y", "Swap_USD_SOFR_5Y__Quarterly", true},
        {"usd__5y", "USD__5Y", true},
        {"", "Swap_USD_SOFR_5Y", false},
        {"", "Swap_USD_SOFR_5Y_", true},
        // Only ASCII letters are folded.
        {"\xC3\x89", "Cds_\xC3\xA9_USD_5Y", false},
        {"\xC3\xA9", "Cds_\xC3\xA9_USD_5Y", true},
    };
    // Size and type are fixed because they play no part in these expectations.
    for (const auto& c : cases)
        EXPECT_EQ((Shock{c.target, 0.01, ScenarioType::Absolute}.matches(c.identifier)), c.matches)
            << "target " << c.target << ", identifier " << c.identifier;
}

Quote quote(const char* id, QuoteLevels levels) { return Quote{QuoteDetails::parse(id).value(), levels}; }

// A relative shock multiplies a level by size + 1 and an absolute one adds its size, each working
// on the result of the one before.
TEST(ShockQuote, MatchingShocksCompoundInListOrder) {
    const Quote q = quote("Swap_USD_SOFR_5Y", {0.02, std::nullopt, 0.03});
    const Shock relative{"SOFR", 0.1, ScenarioType::Relative};
    const Shock absolute{"5Y", 0.01, ScenarioType::Absolute};
    const Shock elsewhere{"EUR", 1.0, ScenarioType::Absolute};

    // Mid goes 0.02 * 1.1 = 0.022, then + 0.01 = 0.032. The EUR shock between them matches no part
    // and has no effect.
    const Quote first = Scenario{{relative, elsewhere, absolute}}.shock_quote(q);
    // This is an exact comparison, so the expected value repeats the order of operations, with 0.1
    // + 1.0 summed first. Rearranging the formula in the code could change the last bit and fail
    // here.
    EXPECT_EQ(first.levels.mid, 0.02 * (0.1 + 1.0) + 0.01);
    EXPECT_NEAR(*first.levels.mid, 0.032, 1e-15);
    EXPECT_FALSE(first.levels.bid.has_value());
    EXPECT_EQ(first.levels.ask, 0.03 * (0.1 + 1.0) + 0.01);
    EXPECT_EQ(first.details, q.details);

    // With the order reversed the result is (0.02 + 0.01) * 1.1 = 0.033 instead of 0.032.
    const Quote second = Scenario{{absolute, relative}}.shock_quote(q);
    EXPECT_EQ(second.levels.mid, (0.02 + 0.01) * (0.1 + 1.0));
    EXPECT_NEAR(*second.levels.mid, 0.033, 1e-15);

    // The given quote is untouched; a shock of -1 relative zeroes every present level.
    EXPECT_EQ(q.levels.mid, 0.02);
    // The factor is -1 + 1 = 0. The empty bid stays empty and does not become zero.
    const Quote zeroed = Scenario{{{"Swap_USD_SOFR_5Y", -1.0, ScenarioType::Relative}}}.shock_quote(q);
    EXPECT_EQ(zeroed.levels, (QuoteLevels{0.0, std::nullopt, 0.0}));
    EXPECT_EQ((Scenario{{{"EUR", 0.5, ScenarioType::Absolute}}}.shock_quote(q)), q);
}

// Both checks run on one shock before the next is looked at, so the error returned belongs to the
// earliest failing shock.
TEST(ScenarioValidation, ShocksAreCheckedInListOrder) {
    QuoteStore store(Date::from_ymd(2025, 1, 10));
    store.add_quote(quote("Swap_USD_SOFR_5Y", {0.04, std::nullopt, std::nullopt}));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const RVError bad_shock = RVError::invalid_value("Scenario shocks require a nonempty target and a finite value");
    // Builds the expected error with the target spelled as the shock gives it.
    const auto unmatched = [](const char* target) {
        return RVError::not_found(fmt::format("Scenario target '{}' matched no quotes", target));
    };
    struct Case {
        std::vector<Shock> shocks;
        std::optional<RVError> error;
    };
    const Shock good{"SOFR", 0.01, ScenarioType::Absolute};
    // The pair holding an empty target and EUR appears in both orders: whichever comes first
    // decides between the bad-shock and the unmatched error. NaN and both infinities are refused
    // even though SOFR matches a quote.
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{good}, std::nullopt},
        {{good, {"EUR", 0.01, ScenarioType::Absolute}}, unmatched("EUR")},
        {{{"", 0.01, ScenarioType::Absolute}, {"EUR", 0.01, ScenarioType::Absolute}}, bad_shock},
        {{{"EUR", 0.01, ScenarioType::Absolute}, {"", 0.01, ScenarioType::Absolute}}, unmatched("EUR")},
        {{{"SOFR", nan, ScenarioType::Relative}}, bad_shock},
        {{{"SOFR", inf, ScenarioType::Absolute}}, bad_shock},
        {{good, {"SOFR", -inf, ScenarioType::Absolute}}, bad_shock},
        // A zero shock is valid.
        {{{"swap_usd_sofr_5y", 0.0, ScenarioType::Absolute}}, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto result = Scenario{cases[i].shocks}.validate(store);
        if (cases[i].error) {
            ASSERT_FALSE(result.has_value()) << "case " << i;
            EXPECT_EQ(result.error(), *cases[i].error) << "case " << i << ": " << result.error().to_string();
        } else {
            EXPECT_TRUE(result.has_value()) << "case " << i << ": " << result.error().to_string();
        }
    }
    // Without shocks there is nothing to match, so an empty scenario is valid for an empty store,
    // while any target there is unmatched.
    const QuoteStore empty(Date::from_ymd(2025, 1, 10));
    EXPECT_TRUE(Scenario{}.validate(empty).has_value());
    EXPECT_EQ(Scenario{{good}}.validate(empty).error(), unmatched("SOFR"));
}

}  // namespace
}  // namespace ravelind
