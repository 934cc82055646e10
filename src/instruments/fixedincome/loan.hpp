#pragma once
// An amortising loan: one leg of the principal advance, the coupons on the
// contractual outstanding principal and the contractual redemptions, with one
// index observation per coupon, the borrower's prepayment model, repayment
// structure, optional credit name and recovery. The principal schedule is
// fixed once built; rates, prepayment and default enter only when valued.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ad/dual.hpp"
#include "core/discountable.hpp"
#include "core/instrument.hpp"
#include "core/market_data_request.hpp"
#include "core/prepayment_model.hpp"
#include "core/side.hpp"
#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "instruments/cashflows/leg.hpp"
#include "instruments/fixedincome/loan_repayment_structure.hpp"
#include "time/date.hpp"
#include "utils/error.hpp"

namespace ravelind {

class Loan final : public Instrument, public Discountable {
public:
    // One observation entry per coupon in leg order, none for a fixed coupon.
    using Observations = std::vector<std::optional<ForwardRateRequest>>;

    // Checks that the leg is a coherent loan leg: one advance of the notional
    // on the start date before any coupon, coupons on the contractual balance
    // over contiguous accruals, redemptions on the payment date of the coupon
    // before them, the whole principal repaid. The repayment structure is
    // absent for a loan with a custom schedule; its amortisation cannot be
    // rebuilt for a fair rate.
    static Result<Loan> make(std::string identifier, Leg<Dual> leg, Observations coupon_observations,
                             std::shared_ptr<const PrepaymentModel> prepayment,
                             std::optional<LoanRepaymentStructure> repayment, std::optional<MarketIndex> credit_index,
                             double notional, double recovery);

    std::string identifier() const override { return identifier_; }
    AssetClass asset_class() const override { return AssetClass::FixedIncome; }
    // Loan curves are the pricing policy's choice alone.
    std::optional<MarketIndex> discount_index() const override { return std::nullopt; }
    Currency currency() const override { return leg_.currency(); }

    const Leg<Dual>& leg() const { return leg_; }
    const Observations& coupon_observations() const { return coupon_observations_; }
    const PrepaymentModel& prepayment() const { return *prepayment_; }
    const std::shared_ptr<const PrepaymentModel>& prepayment_model() const { return prepayment_; }
    const std::optional<LoanRepaymentStructure>& repayment() const { return repayment_; }
    // Always a credit index; none when the borrower does not default.
    const std::optional<MarketIndex>& credit_index() const { return credit_index_; }
    double notional() const { return notional_; }
    double recovery() const { return recovery_; }
    const Date& start_date() const { return leg_.start_date; }
    const Date& maturity_date() const { return leg_.end_date; }
    // The annual rate the principal schedule was computed with; the loan
    // builder records it.
    const std::optional<double>& initial_amortization_rate() const { return initial_amortization_rate_; }
    void set_initial_amortization_rate(double rate) { initial_amortization_rate_ = rate; }

private:
    Loan(std::string identifier, Leg<Dual> leg, Observations observations,
         std::shared_ptr<const PrepaymentModel> prepayment, std::optional<LoanRepaymentStructure> repayment,
         std::optional<MarketIndex> credit_index, double notional, double recovery);

    std::string identifier_;
    Leg<Dual> leg_;
    Observations coupon_observations_;
    std::shared_ptr<const PrepaymentModel> prepayment_;
    std::optional<LoanRepaymentStructure> repayment_;
    std::optional<MarketIndex> credit_index_;
    double notional_;
    double recovery_;
    std::optional<double> initial_amortization_rate_;
};

// The loan with the position data of the trade that holds it.
struct LoanTrade {
    Loan loan;
    Date trade_date;
    Side side = Side::LongReceive;
};

inline const Loan& trade_instrument(const LoanTrade& trade) { return trade.loan; }

// A coupon on the contractual balance (within max(balance, 1) × 1e-10) over
// an accrual that starts where the previous one ended (skipped without one).
Result<void> validate_coupon_balance_and_accrual_dates(const Date& accrual_start, const Date& accrual_end,
                                                      const std::optional<Date>& previous_accrual_end, double balance,
                                                      double coupon_notional);

}  // namespace ravelind
