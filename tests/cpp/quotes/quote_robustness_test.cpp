/*
 * Feeds damaged and random identifiers to the quote parser and to the date and instrument builders
 * behind it, looking for exceptions. Well-formed examples are cut at underscores, altered part by
 * part and joined again, while a second source produces raw bytes. Each text goes through one
 * routine that accepts a refusal as a normal outcome and reports an exception as a failure with
 * its seed. A global counter records how many instruments were built, so the run cannot pass
 * merely because everything was refused early.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "calibration/calibration_instrument.hpp"
#include "quotes/quote.hpp"
#include "time/quote_dates.hpp"

namespace ravelind {
namespace {

// Starting points for the mutations. They span many instrument kinds, with short and long forms
// and with runs of empty parts, so that a small change still lands deep in the grammar.
const std::vector<std::string> examples = {
    "Swap_USD_SOFR_5Y_Annual_Quarterly_2_Thirty360_Actual360",
    "OIS_USD_SOFR_5Y_Annual_Annual_1",
    "BasisSwap_USD_SOFR_TermSOFR3m_5Y_Annual_Quarterly_Actual360_Actual365",
    "FixFloatCrossCurrencySwap_USD_SOFR_EUR_5Y_Annual_Quarterly_Thirty360_Actual360",
    "FloatFloatCrossCurrencySwap_USD_SOFR_ESTR_EUR_5Y_Quarterly_Quarterly_Actual360_Actual360",
    "FixedRateDeposit_EUR_EURIBOR6m_6M_Actual360",
    "FixedRateBond_USD_SOFR_10Y_Semiannual_0.04_AnchorYield_Thirty360_Actual365",
    "Future_USD_SOFR_H5_Actual360",
    "ConvexityAdjustment_USD_SOFR_Z5",
    "DiscountFactor_USD_SOFR_2031-01-15",
    "ZeroRate_EUR_ESTR_2030-06-30_Simple_Annual_Actual365",
    "EquityCall_USD_XYZ_1Y_Absolute_95",
    "FxPut_EURUSD_6M_Relative_0.01",
    "FxForward_EURUSD_1Y_AnchorForwardPoints",
    "Swaption_USD_SOFR_1Y_5Y_Annual_Quarterly_Absolute_0.03_Black_Thirty360_Actual360",
    "CapFloor_USD_SOFR_5Y_Quarterly_ATM_Normal_Actual360",
    "CapletFloorlet_EUR_EURIBOR6m_6M_1Y_Absolute_0.03_Straddle_Normal",
    "Cds_Xyz Holdings_USD_5Y_Actual360",
    "OIS_USD_SOFR_1Y_Annual_Annual_2_2_Actual360_UnitedStates(Sofr)____ModifiedFollowing_ModifiedFollowing_"
    "Following_Backward_true_1M___Compound_2_0_false_false_CustomDate(2025-06-30)_Actual360",
    "OIS_GBP_SONIA_2Y______________-1M",
};

// Texts that probe the part readers' limits, multi-byte characters included.
const std::vector<std::string> replacements = {
    "", "2147483647Y", "-2147483648D", "2147483648Y", "1e999", "nan", "inf", "-0", "OtherFrequency",
    "NoFrequency", "Once", "ATM", "Absolute", "0x10", "\xE2\x82\xAC", "EU\xE2\x82\xAC", "EURUS\xE2\x82\xAC",
    "\xC3", "_", "9999-12-31", "-262144-01-01", "Z", "H55", "A5", "+", "-",
};

// Empty parts are kept, so joining the result with the same separator restores the text. USD__5Y
// gives USD, an empty part and 5Y; an empty text gives one empty part.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t begin = 0;
    for (std::size_t end; (end = text.find('_', begin)) != std::string::npos; begin = end + 1)
        parts.push_back(text.substr(begin, end - begin));
    // The tail after the last underscore is added outside the loop, which makes the result
    // nonempty for any input.
    parts.push_back(text.substr(begin));
    return parts;
}

// The separator goes before each part but the first, and an empty list gives an empty string.
std::string join(const std::vector<std::string>& parts, const std::string& separator = "_") {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
    return out;
}

// Applies one to three random edits. The result may still be a valid identifier, or even the
// example unchanged, for instance when a part is swapped with itself.
std::string mutate(std::mt19937& rng, const std::string& example) {
    auto parts = split(example);
    // Draws an index from 0 to n - 1. n must be at least 1, since n - 1 would wrap around for
    // zero.
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    const std::size_t steps = 1 + pick(3);
    // Edits can erase the last remaining part, and the emptiness check keeps pick from being
    // called with zero.
    for (std::size_t s = 0; s < steps && !parts.empty(); ++s) {
        const std::size_t i = pick(parts.size());
        switch (pick(7)) {
            case 0: parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(i)); break;
            // Duplicates a part. The inserted value is an element of the same vector, which the
            // standard library allows for insert.
            case 1: parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(i), parts[i]); break;
            case 2: std::swap(parts[i], parts[pick(parts.size())]); break;
            case 3: parts[i].clear(); break;
            case 4: parts[i] = replacements[pick(replacements.size())]; break;
            // Inserts a three-byte character at a byte offset. Adding 1 permits the end position
            // and keeps the range valid for an empty part. The offset may fall inside a multi-byte
            // character left by an earlier step.
            case 5: parts[i].insert(pick(parts[i].size() + 1), "\xE2\x82\xAC"); break;
            // Ends the mutation at once, doubling every separator so that an empty part appears
            // between neighbours.
            case 6: return join(parts, "__");
        }
    }
    return join(parts);
}

// Gives 0 to 40 bytes. About a quarter are drawn from the full byte range, zero included; the rest
// come from characters common in identifiers.
std::string random_bytes(std::mt19937& rng) {
    // The multi-byte characters at the end are picked one byte at a time, so the output often
    // holds broken UTF-8 sequences.
    const std::string alphabet = "_abcXYZ019.-+eE\xC3\xA9\xE2\x82\xAC";
    std::string out(std::uniform_int_distribution<std::size_t>(0, 40)(rng), ' ');
    for (char& c : out) {
        c = std::uniform_int_distribution<int>(0, 3)(rng) == 0
                ? static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng))
                : alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
    }
    return out;
}

// Every identifier gives details or an error, and the dates and instruments
// built from parsed details are a value or an error, never a stop.
std::size_t instruments_built = 0;

// Takes one identifier through parsing, tenor and contract dates, and instrument building. Results
// are discarded because just the absence of an exception matters here.
void exercise(const std::string& identifier, std::uint32_t seed) {
    const Date reference = Date::from_ymd(2025, 1, 10);
    try {
        const auto details = QuoteDetails::parse(identifier);
        // A refused identifier is an accepted outcome.
        if (!details) return;
        for (const auto& tenor : {details->tenor, details->option_expiry, details->index_tenor})
            if (tenor) (void)add_quote_tenor(reference, *tenor, identifier);
        if (details->contract_code) (void)imm_contract_date(*details->contract_code, reference, identifier);
        // Mid is filled because the build below asks for that level; an empty one would give an
        // error before much of the builder ran.
        const Quote quote{*details, QuoteLevels{0.04, std::nullopt, std::nullopt}};
        if (const auto instrument = quote.build_instrument(reference, Level::Mid)) {
            ++instruments_built;
            (void)instrument->pillar_date();
            (void)quote.calibration_pillar_date(*instrument);
        }
    } catch (const std::exception& e) {
        // ADD_FAILURE does not end the test, so one run can report several bad identifiers.
        ADD_FAILURE() << "seed " << seed << ", identifier \"" << identifier << "\": " << e.what();
    }
}

// Each seed runs 20 examples plain and in 25 mutations, plus 200 random texts: 20 * 26 + 200 =
// 720, or 28,800 over 40 seeds.
TEST(QuoteIdentifierRobustness, MutatedExamplesAndRandomBytesNeverStop) {
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        // A fresh generator per seed lets a reported seed be replayed alone. The distributions may
        // map its output differently in another standard library.
        std::mt19937 rng(seed);
        for (const auto& example : examples) {
            exercise(example, seed);
            for (int k = 0; k < 25; ++k) exercise(mutate(rng, example), seed);
        }
        for (int k = 0; k < 200; ++k) exercise(random_bytes(rng), seed);
    }
    // The mutations must leave many identifiers whole enough to reach the builders.
    EXPECT_GT(instruments_built, 300u);
}

}  // namespace
}  // namespace ravelind
