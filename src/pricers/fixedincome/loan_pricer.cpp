/*
 * Rewrites a loan's cash flows for the fair-rate search and works out which market data a loan
 * needs. The search helpers first group the coupons into segments of equal rate or spread,
 * numbered by ordinal, then rebuild the flows with one segment at a trial number, and can cut the
 * loan off at a segment's last payment date. On the pricer side, the undated market data request
 * lists every curve and fixing, and the dated one starts from it and narrows the fixings to past
 * ones of coupons still to be paid. Failures travel back as results, while the undated request
 * reports them as an empty optional.
 */
#include "pricers/fixedincome/loan_pricer.hpp"

#include <algorithm>
#include <bit>

#include "instruments/fixedincome/make_loan.hpp"

namespace ravelind {

namespace loanpricer {

namespace {

// The coupons the fair-rate search solves: fixed and floating ones.
bool has_ordinal(const CashflowType<Dual>& flow) {
    // Option-embedded coupons get no ordinal, so an ordinal is not a position among all the
    // coupons of the loan.
    return std::holds_alternative<FixedRateCoupon<Dual>>(flow.variant()) ||
           std::holds_alternative<FloatingRateCoupon<Dual>>(flow.variant());
}

// The coupon is built from its terms rather than copied, so the source's fixing does not come
// along: each caller sets it afterwards.
FloatingRateCoupon<Dual> floating_like(const FloatingRateCoupon<Dual>& c, double notional, Dual spread) {
    FloatingRateCoupon<Dual> out(c.index, c.accrual_start_date, c.accrual_end_date, c.payment_date, notional,
                                 std::move(spread));
    // The constructor takes no day counter, so without this line the accrual could be measured
    // differently from the source coupon's.
    out.day_counter = c.day_counter;
    return out;
}

// The trial coupons in ordinal order: the segment's at rate x.
Result<Cashflows> trial_coupons(std::span<const CashflowType<Dual>> working, const LoanCouponSegment& segment,
                                double x) {
    Cashflows out;
    std::size_t ordinal = 0;
    for (const auto& flow : working) {
        if (!has_ordinal(flow)) continue;
        // The range is half-open: a segment with first_ordinal 2 and end_ordinal 4 changes coupons
        // 2 and 3. The ordinal must count every fixed and floating coupon, changed or not, to
        // match the numbering of coupon_segments.
        const bool inside = ordinal >= segment.first_ordinal && ordinal < segment.end_ordinal;
        ++ordinal;
        if (!inside) {
            out.push_back(flow);
        } else if (const auto* c = std::get_if<FixedRateCoupon<Dual>>(&flow.variant())) {
            FixedRateCoupon<Dual> trial = *c;
            // Just the number is replaced; the rate definition with its day counter stays that of
            // the original coupon.
            trial.rate.rate = Dual(x);
            out.emplace_back(std::move(trial));
        } else {
            const auto& f = std::get<FloatingRateCoupon<Dual>>(flow.variant());
            // For a floating coupon x is the spread, so its fixing must already be known. Coupons
            // outside the segment pass through without this check.
            const std::optional<Dual> fixing = f.fixing();
            if (!fixing) return Unexpected(RVError::value_not_set("Loan fair-rate fixing"));
            FloatingRateCoupon<Dual> trial = floating_like(f, f.notional, Dual(x));
            trial.set_fixing(*fixing);
            out.emplace_back(std::move(trial));
        }
    }
    return out;
}

}  // namespace

// The member test is made at compile time for each kind of cash flow; a kind without a
// payment_date gives the empty date.
Date payment_date_of(const CashflowType<Dual>& flow) {
    return std::visit(
        [](const auto& c) -> Date {
            if constexpr (requires { c.payment_date; }) return c.payment_date;
            else return Date::empty();
        },
        flow.variant());
}

// Joins neighbouring coupons into maximal runs. Fixed rates of 3%, 3% and 4% give the ordinal
// ranges [0, 2) and [2, 3), each dated at the payment of its last coupon.
std::vector<LoanCouponSegment> coupon_segments(std::span<const CashflowType<Dual>> cashflows) {
    std::vector<LoanCouponSegment> out;
    const CashflowType<Dual>* previous = nullptr;
    std::size_t ordinal = 0;
    for (const auto& flow : cashflows) {
        if (!has_ordinal(flow)) continue;
        // Kinds and rates compare exactly: the bits of the rate or spread.
        bool extends = false;
        // The comparison is with the last fixed or floating coupon, so a redemption between two
        // equal coupons does not split their segment. A change of kind does, and so does a change
        // of index between floating coupons. Comparing bits also keeps 0.0 and -0.0 apart.
        if (previous != nullptr) {
            const auto* fixed = std::get_if<FixedRateCoupon<Dual>>(&flow.variant());
            const auto* fixed_before = std::get_if<FixedRateCoupon<Dual>>(&previous->variant());
            const auto* floating = std::get_if<FloatingRateCoupon<Dual>>(&flow.variant());
            const auto* floating_before = std::get_if<FloatingRateCoupon<Dual>>(&previous->variant());
            if (fixed && fixed_before)
                extends = std::bit_cast<std::uint64_t>(fixed->rate.rate.value()) ==
                          std::bit_cast<std::uint64_t>(fixed_before->rate.rate.value());
            else if (floating && floating_before)
                extends = floating->index == floating_before->index &&
                          std::bit_cast<std::uint64_t>(floating->spread.value()) ==
                              std::bit_cast<std::uint64_t>(floating_before->spread.value());
        }
        if (extends) {
            // The end is exclusive and the date moves along, so the segment stays dated at its
            // latest coupon.
            out.back().end_ordinal = ordinal + 1;
            out.back().segment_date = payment_date_of(flow);
        } else {
            out.push_back({ordinal, ordinal + 1, payment_date_of(flow)});
        }
        previous = &flow;
        ++ordinal;
    }
    return out;
}

// Without `rebuild` the trial coupons simply take their places among the working flows and
// principal stays as it was. With it, the trial rate changes the amortization too, so notionals
// and redemptions are computed anew from the loan's repayment terms.
Result<Cashflows> build_cashflows_for_trial_coupon_or_spread(const Loan& loan, std::span<const CashflowType<Dual>> working,
                                                             const LoanCouponSegment& segment, bool rebuild, double x) {
    Cashflows trial = RV_TRY(trial_coupons(working, segment, x));
    if (!rebuild) {
        Cashflows out(working.begin(), working.end());
        // trial_coupons kept one coupon for each flow that passes has_ordinal, in the same order,
        // so `next` stays in step only while both use that same test.
        std::size_t next = 0;
        for (auto& flow : out)
            if (has_ordinal(flow)) flow = trial[next++];
        return out;
    }
    if (!loan.repayment())
        return Unexpected(RVError::invalid_value(
            "Custom loan schedules require repayment metadata to recompute amortization"));
    // One rate drives the whole amortization: the first coupon's, fixing plus spread if it floats.
    // If the first coupon pays 5% and a later segment is tried at 7%, the balances are still
    // computed at 5%.
    double initial = 0.0;
    // The front() calls below need at least one coupon.
    if (trial.empty()) stop("a segment has coupons");
    if (const auto* c = std::get_if<FixedRateCoupon<Dual>>(&trial.front().variant())) {
        initial = c->rate.rate.value();
    } else {
        const auto& f = std::get<FloatingRateCoupon<Dual>>(trial.front().variant());
        const auto fixing = f.fixing();
        // A first coupon outside the segment was copied unchecked, so its fixing may still be
        // unset here.
        if (!fixing) return Unexpected(RVError::value_not_set("Loan initial fixing"));
        initial = fixing->value() + f.spread.value();
    }
    // Each entry is the interest per unit of balance over one period: a rate of 0.05 over a year
    // fraction of 0.5 gives 0.025. The entries must line up with the trial coupons, since the
    // balances are read back by the same position.
    std::vector<double> period_rates;
    period_rates.reserve(trial.size());
    for (const auto& coupon : trial) {
        if (const auto* c = std::get_if<FixedRateCoupon<Dual>>(&coupon.variant()))
            period_rates.push_back(initial * year_fraction(c->rate.rate_definition.day_counter, c->accrual_start_date,
                                                           c->accrual_end_date));
        else if (const auto* f = std::get_if<FloatingRateCoupon<Dual>>(&coupon.variant()))
            period_rates.push_back(initial * year_fraction(f->day_counter, f->accrual_start_date, f->accrual_end_date));
    }
    const std::vector<double> balances =
        RV_TRY(calculate_contractual_opening_balances(period_rates, loan.notional(), *loan.repayment()));
    Cashflows out;
    // One disbursement, then for each coupon itself and at most one redemption.
    out.reserve(2 * trial.size() + 1);
    // The schedule starts afresh: of the working flows just the fixed and floating coupons are
    // carried over, and the old principal flows are replaced by those computed here.
    out.emplace_back(Disbursement{loan.notional(), loan.start_date()});
    for (std::size_t i = 0; i < trial.size(); ++i) {
        const double balance = balances[i];
        if (const auto* c = std::get_if<FixedRateCoupon<Dual>>(&trial[i].variant())) {
            FixedRateCoupon<Dual> coupon = *c;
            coupon.notional = balance;
            out.emplace_back(std::move(coupon));
        } else {
            const auto& f = std::get<FloatingRateCoupon<Dual>>(trial[i].variant());
            const auto fixing = f.fixing();
            if (!fixing) return Unexpected(RVError::value_not_set("Loan trial fixing"));
            FloatingRateCoupon<Dual> coupon = floating_like(f, balance, f.spread);
            coupon.set_fixing(*fixing);
            out.emplace_back(std::move(coupon));
        }
        // Principal repaid is the drop to the next opening balance, and the last period repays all
        // that is left: balances of 100 and 60 redeem 40, then 60. A level or rising balance adds
        // no redemption.
        const double redeemed = balance - (i + 1 < trial.size() ? balances[i + 1] : 0.0);
        if (redeemed > 0.0) out.emplace_back(Redemption{redeemed, payment_date_of(trial[i])});
    }
    return out;
}

// Keeps coupons with an ordinal and principal flows up to and including the segment date; other
// kinds are dropped.
Cashflows truncated_at(std::span<const CashflowType<Dual>> cashflows, const Date& segment_date, double notional) {
    Cashflows out;
    out.reserve(cashflows.size() + 1);
    // Counts just the redemptions that are kept. With a notional of 100 and 30 redeemed by the
    // segment date, a final redemption of 70 is added there; if 100 or more is already redeemed,
    // none is.
    double redeemed = 0.0;
    for (const auto& flow : cashflows) {
        const auto& v = flow.variant();
        const bool principal = std::holds_alternative<Redemption>(v) || std::holds_alternative<Disbursement>(v);
        if (!(has_ordinal(flow) || principal) || segment_date < payment_date_of(flow)) continue;
        if (const auto* r = std::get_if<Redemption>(&v)) redeemed += r->amount;
        out.push_back(flow);
    }
    // A loan ended early repays what is still outstanding at its end.
    if (const double shortfall = std::max(notional - redeemed, 0.0); shortfall > 0.0)
        out.emplace_back(Redemption{shortfall, segment_date});
    return out;
}

// Turns a payment frequency into the length of one period: quarterly, at 4 periods a year, gives
// 12 / 4 = 3 months.
Result<Period> benchmark_tenor(Frequency frequency) {
    switch (frequency) {
        case Frequency::Daily: return Period(1, TimeUnit::Days);
        case Frequency::Weekly:
        case Frequency::Biweekly:
        case Frequency::EveryFourthWeek: return Period(52 / periods_per_year(frequency), TimeUnit::Weeks);
        case Frequency::Monthly:
        case Frequency::Bimonthly:
        case Frequency::Quarterly:
        case Frequency::EveryFourthMonth:
        case Frequency::Semiannual: return Period(12 / periods_per_year(frequency), TimeUnit::Months);
        case Frequency::Annual: return Period(1, TimeUnit::Years);
        // Once and NoFrequency are no errors but give periods of zero length, which a caller must
        // be ready for.
        case Frequency::Once: return Period(0, TimeUnit::Years);
        case Frequency::NoFrequency: return Period(0, TimeUnit::Days);
        // Leaves the switch for the error below, as would a value outside the listed ones.
        case Frequency::OtherFrequency: break;
    }
    return Unexpected(RVError::invalid_value("Refinancing benchmark index frequency"));
}

// Each redemption after the evaluation date must fall on a day some coupon is paid. As the dates
// must be equal, the matching coupon is then itself still to be paid.
Result<void> check_redemption_dates(std::span<const CashflowType<Dual>> cashflows, const Date& evaluation_date) {
    std::vector<Date> paid_on;
    for (const auto& flow : cashflows)
        if (flow.is_coupon()) paid_on.push_back(payment_date_of(flow));
    // The binary search below needs sorted dates; duplicates do no harm.
    std::sort(paid_on.begin(), paid_on.end());
    for (const auto& flow : cashflows) {
        const auto* r = std::get_if<Redemption>(&flow.variant());
        // A redemption due on the evaluation date itself counts as past and is not checked.
        if (r == nullptr || !(evaluation_date < r->payment_date)) continue;
        if (!std::binary_search(paid_on.begin(), paid_on.end(), r->payment_date))
            return Unexpected(RVError::invalid_value(
                fmt::format("Loan redemption on {} is not on a live coupon payment date", r->payment_date.to_string())));
    }
    return {};
}

// Gives the same coupon on another notional. A floating or option-embedded coupon must have its
// fixing, or the result is an error.
Result<CashflowType<Dual>> expected_coupon(const CashflowType<Dual>& coupon, double notional) {
    const auto& v = coupon.variant();
    if (const auto* c = std::get_if<FixedRateCoupon<Dual>>(&v)) {
        FixedRateCoupon<Dual> out = *c;
        out.notional = notional;
        return CashflowType<Dual>(std::move(out));
    }
    if (const auto* c = std::get_if<FloatingRateCoupon<Dual>>(&v)) {
        const auto fixing = c->fixing();
        if (!fixing) return Unexpected(RVError::value_not_set("Loan fixing"));
        FloatingRateCoupon<Dual> out = floating_like(*c, notional, c->spread);
        out.set_fixing(*fixing);
        return CashflowType<Dual>(std::move(out));
    }
    // Any other kind of cash flow makes std::get throw, so callers must pass a fixed, floating or
    // option-embedded coupon.
    const auto& o = std::get<OptionEmbeddedCoupon<Dual>>(v);
    if (!o.fixing) return Unexpected(RVError::value_not_set("Loan fixing"));
    // A whole copy, so unlike with floating_like the fixing comes along.
    OptionEmbeddedCoupon<Dual> out = o;
    out.notional = notional;
    return CashflowType<Dual>(std::move(out));
}

}  // namespace loanpricer

Result<LoanPricer> LoanPricer::from_configuration(const PricerConfiguration& configuration) {
    RV_CHECK(configuration.validate());
    const LoanPricerSettings* settings = configuration.pricer.loan_settings();
    // Both must hold: the configuration is for loans and its pricer settings are the loan ones.
    // The settings pointer is read below and must not be null.
    if (configuration.instrument_type != InstrumentType::Loan || settings == nullptr)
        return Unexpected(RVError::invalid_value("LoanPricer requires a Loan pricer configuration"));
    LoanPricer pricer;
    pricer.refinancing_benchmark_index = settings->refinancing_benchmark_index;
    pricer.rebuild_amortization_for_fair_rate = settings->rebuild_amortization_for_fair_rate;
    return pricer;
}

Result<MarketIndex> LoanPricer::select_discount_curve_index(const LoanTrade& trade) const {
    const DiscountPolicy* policy = discount_policy();
    if (policy == nullptr) return Unexpected(RVError::value_not_set("Loan discount policy"));
    return policy->accept(trade.loan);
}

// Empty when there is no discount policy, when the policy refuses the loan, or when prepayment
// needs a refinancing benchmark and none is configured. The reason is lost here.
std::optional<MarketDataRequest> LoanPricer::market_data_request(const LoanTrade& trade) const {
    const Loan& loan = trade.loan;
    const DiscountPolicy* policy = discount_policy();
    if (policy == nullptr) return std::nullopt;
    const auto discount = policy->accept(loan);
    if (!discount) return std::nullopt;
    // The discount index comes first, and an observed index equal to it or to an earlier one is
    // not added again.
    std::vector<MarketIndex> indices{*discount};
    std::vector<FixingRequest> fixings;
    std::unordered_set<loanpricer::FixingKey, loanpricer::KeyHash> requested;
    for (const auto& observation : loan.coupon_observations()) {
        if (!observation) continue;
        if (std::find(indices.begin(), indices.end(), observation->market_index) == indices.end())
            indices.push_back(observation->market_index);
        // The insertion succeeds once per index and date, so coupons sharing a fixing ask for it
        // once.
        if (requested.emplace(observation->market_index, observation->fixing_date).second)
            fixings.push_back(FixingRequest{observation->market_index, observation->fixing_date, true});
    }
    if (loan.prepayment().requires_refinancing_benchmark()) {
        if (!refinancing_benchmark_index) return std::nullopt;
        indices.push_back(*refinancing_benchmark_index);
    }
    std::vector<ConstructedElementRequest> elements;
    request_discount_curves(elements, indices);
    if (loan.credit_index()) elements.push_back(ConstructedElementRequest::credit_curve(*loan.credit_index()));
    return MarketDataRequest{}
        .with_constructed_elements_request(std::move(elements))
        .with_fixings_request(std::move(fixings))
        .with_fx_request({FxRequest{std::nullopt, std::nullopt, loan.currency()}});
}

Result<MarketDataRequest> LoanPricer::market_data_request(const LoanTrade& trade, const Date& evaluation_date,
                                                          bool anchor_fixings) const {
    // Run first for its error: the undated request would turn a missing or refusing policy into an
    // empty optional, and the caller would see just the general message.
    RV_CHECK(select_discount_curve_index(trade));
    std::optional<MarketDataRequest> request = market_data_request(trade);
    if (!request) return Unexpected(RVError::value_not_set(std::string(missing_request_message)));
    // Only the past fixings of coupons still to be paid are needed, and then
    // they must be there: an observation's, or each past day of a running
    // coupon on an overnight index. Without anchoring none is read, and a
    // started coupon still to be paid is refused.
    std::vector<FixingRequest> needed;
    {
        const auto& observations = trade.loan.coupon_observations();
        std::size_t k = 0;
        std::unordered_set<loanpricer::FixingKey, loanpricer::KeyHash> live;
        std::vector<FixingRequest> compounded;
        std::unordered_set<loanpricer::FixingKey, loanpricer::KeyHash> days;
        for (const auto& flow : trade.loan.leg().cashflows) {
            if (!flow.is_coupon()) continue;
            // Observations are matched to coupons by position, so the count must advance before
            // any coupon is skipped.
            const std::size_t position = k++;
            if (position >= observations.size() || !observations[position]) continue;
            // A coupon paid on the evaluation date no longer counts as still to be paid.
            if (!(evaluation_date < loanpricer::payment_date_of(flow))) continue;
            if (!anchor_fixings) {
                const auto refuse_started = [&](const auto& c) -> Result<void> {
                    // Started means strictly before: a coupon whose accrual begins on the
                    // evaluation date is accepted.
                    if (!(c.accrual_start_date < evaluation_date)) return {};
                    return Unexpected(started_coupon_needs_anchoring(trade.loan.identifier(), c.accrual_start_date,
                                                                     c.accrual_end_date, evaluation_date));
                };
                if (const auto* c = std::get_if<FloatingRateCoupon<Dual>>(&flow.variant())) RV_CHECK(refuse_started(*c));
                if (const auto* c = std::get_if<OptionEmbeddedCoupon<Dual>>(&flow.variant())) RV_CHECK(refuse_started(*c));
                // Skipping the rest leaves `live` and `compounded` empty, so without anchoring the
                // list of needed fixings ends up empty.
                continue;
            }
            const MarketIndex& index = observations[position]->market_index;
            const auto* coupon = std::get_if<FloatingRateCoupon<Dual>>(&flow.variant());
            // Declared outside the branch because `coupon` may point into it and is read after the
            // branch ends.
            std::optional<FloatingRateCoupon<Dual>> period;
            if (const auto* option = std::get_if<OptionEmbeddedCoupon<Dual>>(&flow.variant())) {
                period = RV_TRY(compounded_option_period(*option, evaluation_date));
                if (period) coupon = &*period;
            }
            if (coupon != nullptr && compounding_conventions(*coupon, evaluation_date, true)) {
                // A compounding coupon asks for its daily fixings in place of its single
                // observation. `days` drops a day that two coupons on the same index share.
                for (const Date& day : RV_TRY(anchored_fixing_dates(*coupon, evaluation_date)))
                    if (days.emplace(index, day).second) compounded.push_back(FixingRequest{index, day, false});
                continue;
            }
            // Future dates may enter here too; the loop below keeps just those before the
            // evaluation date.
            live.emplace(index, observations[position]->fixing_date);
        }
        for (const FixingRequest& fixing : *request->fixings())
            if (fixing.date < evaluation_date && live.contains({fixing.market_index, fixing.date}))
                needed.push_back(FixingRequest{fixing.market_index, fixing.date, false});
        // A day that is also a live observation was already added by the loop above, so it is left
        // out to avoid asking twice.
        for (FixingRequest& day : compounded)
            if (!live.contains({day.market_index, day.date})) needed.push_back(std::move(day));
    }
    return std::move(*request).with_fixings_request(std::move(needed));
}

// The first unsupported kind fails the whole call; kinds not listed pass. The trade plays no part.
Result<void> LoanPricer::check_requests(const LoanTrade&, std::span<const Request> requests) const {
    for (const Request& r : requests)
        switch (r.kind()) {
            case Request::Kind::YieldToMaturity:
            case Request::Kind::ModifiedDuration:
            case Request::Kind::ZSpread:
            case Request::Kind::OAS: return Unexpected(RVError::invalid_value("Unsupported loan result request"));
            default: break;
        }
    return {};
}

}  // namespace ravelind
