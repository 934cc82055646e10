// The gate every loan passes: a coherent loan leg (one advance, coupons on
// the contractual balance over contiguous accruals, redemptions on their
// coupon's payment date, the principal repaid), one observation per coupon,
// and the loan's principal and credit terms; each refusal with its message
// and the tolerances at their edges.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "loan_support.hpp"

namespace ravelind {
namespace {

using namespace loan_test;

// A quarterly bullet loan over a year: advance, four coupons, one redemption.
Loan base(std::vector<CashflowType<Dual>> coupons = {fixed(0.05)}) {
    // A single template serves all four quarters, so the leg has six flows once the advance and
    // the redemption are counted.
    return loan(std::move(coupons))
        .with_payment_frequency(Frequency::Quarterly)
        .with_repayment(LoanRepaymentStructure::bullet())
        .with_initial_amortization_rate(0.05)
        .build()
        .value();
}

// An editable copy of what Loan::make takes, filled from a loan that already passed. A test
// changes one term and calls make again, so a refusal can be traced to that change. The defaults
// repeat the values of the base loan, and the credit index may stay empty.
struct Terms {
    std::string identifier = "LN1";
    Leg<Dual> leg;
    // One entry per coupon, counted without the advance: entry 1 belongs to the second coupon,
    // which is flow 2 of the leg. Fixed coupons have an empty entry.
    Loan::Observations observations;
    std::optional<MarketIndex> credit_index;
    double notional = 100.0;
    double recovery = 0.4;

    explicit Terms(const Loan& loan) : leg(loan.leg()), observations(loan.coupon_observations()) {}

    // Leaves the members as they are, so a test can call it before and after an edit. The
    // repayment structure is passed as bullet whatever loan the terms came from.
    Result<Loan> make() const {
        return Loan::make(identifier, leg, observations, std::make_shared<const PrepaymentModelConfiguration>(),
                          LoanRepaymentStructure::bullet(), credit_index, notional, recovery);
    }
    CashflowType<Dual>& flow(std::size_t i) { return leg.cashflows[i]; }
    // Holds only while the leg ends in a redemption; std::get throws on another kind of flow.
    Redemption& last_redemption() { return std::get<Redemption>(leg.cashflows.back().variant()); }
};

Terms terms() { return Terms(base()); }

TEST(LoanGate, ABuiltLoanPassesAndKeepsItsTerms) {
    const Loan built = base();
    const Terms t(built);
    const auto again = t.make();
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(again->notional(), 100.0);
    EXPECT_EQ(again->recovery(), 0.4);
    EXPECT_FALSE(again->initial_amortization_rate()) << "only the builder records the rate";
    // Loan::make is given no asset class, currency or dates of its own, so the values from here on
    // come from the leg.
    EXPECT_EQ(again->asset_class(), AssetClass::FixedIncome);
    EXPECT_FALSE(again->discount_index());
    EXPECT_EQ(again->currency(), Currency::USD);
    EXPECT_EQ(again->start_date(), E);
    EXPECT_EQ(again->maturity_date(), d(2026, 1, 15));
}

// Amounts are compared within 1e-10 of the notional N, which is 1e-8 on 100. An advance of N(1 +
// 5e-11) is off by 5e-9 and passes; N(1 + 2e-10) is off by 2e-8 and is refused. The same margin
// applies to coupon notionals, to a redemption above the balance and to the final balance.
// Recovery has no such margin: 1 passes and 1 + 1e-15 does not.
TEST(LoanGate, RefusesIncoherentLegsAndTerms) {
    const std::string advance = "Loan leg requires one initial principal advance";
    // Also the answer when the advance is missing, the leg is empty or an observation entry is
    // left over, so this message does not always point to a redemption.
    const std::string repaid = "Loan cashflows must repay the full original principal";
    const std::string redemption = "Invalid contractual loan redemption";
    // Covers two rules at once: a coupon's notional must match the balance still owed, and its
    // accrual must start where the one before it ended. Starting the second coupon on 16 April
    // instead of 15 April is enough to break the second rule.
    const std::string contractual =
        "Loan coupons must use the contractual outstanding principal and contiguous accrual periods";
    const std::string terms_message = "Invalid loan principal or credit terms";
    // Positions in the base leg: 0 advance, 1..4 coupons, 5 redemption.
    const struct {
        const char* name;
        std::function<void(Terms&)> edit;
        std::string message;  // empty: accepted
    } cases[] = {
        {"advance a day late", [](Terms& t) { std::get<Disbursement>(t.flow(0).variant()).payment_date = E + 1; }, advance},
        {"two advances", [](Terms& t) { t.leg.cashflows.insert(t.leg.cashflows.begin(), Disbursement{100.0, E}); }, advance},
        {"advance after the first coupon",
         [](Terms& t) { std::swap(t.leg.cashflows[0], t.leg.cashflows[1]); }, advance},
        {"advance of N(1 + 5e-11)", [](Terms& t) { std::get<Disbursement>(t.flow(0).variant()).amount = 100.0 * (1 + 5e-11); }, ""},
        {"advance of N(1 + 2e-10)", [](Terms& t) { std::get<Disbursement>(t.flow(0).variant()).amount = 100.0 * (1 + 2e-10); }, advance},
        {"no advance", [](Terms& t) { t.leg.cashflows.erase(t.leg.cashflows.begin()); }, repaid},
        {"no cashflows", [](Terms& t) { t.leg.cashflows.clear(); }, repaid},
        {"redemption on the accrual end, not the payment date",
         [](Terms& t) {
             // Moves only the coupon's payment. The redemption stays on 15 January, which is still
             // the accrual end, so the refusal shows that redemptions are matched to the payment
             // date.
             std::get<FixedRateCoupon<Dual>>(t.flow(4).variant()).payment_date = d(2026, 1, 16);
         },
         redemption},
        {"redemption above the balance by less than N 1e-10",
         [](Terms& t) { t.last_redemption().amount = 100.0 * (1 + 0.5e-10); }, ""},
        {"redemption above the balance by more", [](Terms& t) { t.last_redemption().amount = 100.0 * (1 + 2e-10); }, redemption},
        {"negative redemption", [](Terms& t) { t.leg.cashflows.push_back(Redemption{-1.0, d(2026, 1, 15)}); }, redemption},
        {"redemption before any coupon",
         [](Terms& t) { t.leg.cashflows.insert(t.leg.cashflows.begin() + 1, Redemption{0.0, E}); }, redemption},
        {"final balance 0.5e-10 N", [](Terms& t) { t.last_redemption().amount = 100.0 * (1 - 0.5e-10); }, ""},
        {"final balance 2e-10 N", [](Terms& t) { t.last_redemption().amount = 100.0 * (1 - 2e-10); }, repaid},
        {"two observation entries too many", [](Terms& t) { t.observations.emplace_back(); }, repaid},
        {"no observation entries", [](Terms& t) { t.observations.clear(); }, "Missing loan coupon observation entry"},
        {"a fixed coupon observed",
         [](Terms& t) { t.observations[0] = ForwardRateRequest{Kind::SOFR, E, E, d(2025, 4, 15)}; },
         "Fixed coupons cannot require index observations"},
        {"coupon off the balance",
         [](Terms& t) { std::get<FixedRateCoupon<Dual>>(t.flow(2).variant()).notional = 100.0 * (1 + 2e-10); }, contractual},
        {"coupon on the balance within 1e-10",
         [](Terms& t) { std::get<FixedRateCoupon<Dual>>(t.flow(2).variant()).notional = 100.0 * (1 + 0.5e-10); }, ""},
        {"a gap between accruals",
         [](Terms& t) { std::get<FixedRateCoupon<Dual>>(t.flow(2).variant()).accrual_start_date = d(2025, 4, 16); },
         contractual},
        {"a constant amount", [](Terms& t) { t.leg.cashflows.push_back(ConstantAmount{1.0, d(2026, 1, 15)}); },
         "Loan legs require coupons, redemptions and an initial advance"},
        {"a discount index", [](Terms& t) { t.leg = Leg<Dual>(AssetClass::FixedIncome, Kind::SOFR, Currency::USD); },
         "Loan discount curves belong to the pricing policy"},
        {"a rate index as credit", [](Terms& t) { t.credit_index = Kind::SOFR; }, terms_message},
        {"a credit index", [](Terms& t) { t.credit_index = MarketIndex::credit("ACME"); }, ""},
        {"recovery slightly above 1", [](Terms& t) { t.recovery = 1.0 + 1e-15; }, terms_message},
        {"recovery 1", [](Terms& t) { t.recovery = 1.0; }, ""},
        {"NaN recovery", [](Terms& t) { t.recovery = std::nan(""); }, terms_message},
        {"three blanks", [](Terms& t) { t.identifier = "   "; }, terms_message},
        {"infinite notional", [](Terms& t) { t.notional = INFINITY; }, terms_message},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so that edits do not pile up from one to the next.
        Terms t = terms();
        c.edit(t);
        const auto r = t.make();
        if (c.message.empty()) {
            // The text after << is evaluated only when the expectation fails, so error() is not
            // called on a loan that was accepted.
            EXPECT_TRUE(r.has_value()) << r.error().to_string();
        } else {
            ASSERT_FALSE(r.has_value());
            // Compares the whole text, prefix included, which also fixes the kind of error.
            EXPECT_EQ(r.error().to_string(), "Invalid value error: " + c.message);
        }
    }
}

// A floating coupon cannot go without its observation entry, and the entry must name the coupon's
// own index and have an end strictly after its start: an end equal to the start is refused.
// Coupons with and without a bound have their own message for a missing entry but share the one
// for an invalid entry.
TEST(LoanGate, FloatingCouponsNeedAnObservationOfTheirOwnIndex) {
    const Loan floating_loan = base({floating(Kind::TermSOFR3m, 0.01)});
    // One bound at 0.0 is enough to make the coupon count as bounded; the other is left empty.
    const Loan bounded = base({CashflowType<Dual>::floating(Kind::TermSOFR3m, 0.0, std::nullopt, Dual(0.01))});
    const struct {
        const char* name;
        // Points at the loans above, which must outlive the table; each case copies its loan's
        // terms before editing.
        const Loan* loan;
        std::function<void(Terms&)> edit;
        std::string message;
    } cases[] = {
        {"absent", &floating_loan, [](Terms& t) { t.observations[1].reset(); },
         "Floating loan coupon requires an observation request"},
        {"absent, bounded", &bounded, [](Terms& t) { t.observations[1].reset(); },
         "Bounded floating loan coupon requires an observation request"},
        {"another index", &floating_loan, [](Terms& t) { t.observations[1]->market_index = Kind::TermSOFR6m; },
         "Invalid loan index observation"},
        {"no end", &bounded, [](Terms& t) { t.observations[1]->end.reset(); }, "Invalid loan index observation"},
        {"end on start", &floating_loan, [](Terms& t) { t.observations[1]->end = t.observations[1]->start; },
         "Invalid loan index observation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Terms t(*c.loan);
        // Shows that the terms pass before the edit, so the refusal below can only come from the
        // edit.
        ASSERT_TRUE(t.make()) << "unedited";
        c.edit(t);
        const auto r = t.make();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().to_string(), "Invalid value error: " + c.message);
    }
}

}  // namespace
}  // namespace ravelind
