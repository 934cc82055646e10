// The CDS pricer on small hand-made curves: the legs against sums computed
// here, the side, seasoned and forward-starting swaps, the FX conversion of
// the value (not of the par spread), the request and every refusal.

#include <gtest/gtest.h>

#include <cmath>

#include "../core/calling_order.hpp"
#include "pricer_support.hpp"
#include "pricers/credit/cds_pricer.hpp"

namespace ravelind {
namespace {

using namespace pricer_test;

// The same index keys the credit curve in the market and names the reference of the swap; the two
// must agree for the pricer to find the curve.
const MarketIndex acme = MarketIndex::credit("ACME");
const Request value = Request::of(Request::Kind::Value);
const Request risk = Request::of(Request::Kind::Sensitivities);

// Survival exp(-h t), t in Act365 years from E, nodes every year; node
// `bumped` moved by `shift`.
CreditCurveElement hazard_curve(double h, int bumped = -1, double shift = 0.0) {
    std::vector<Date> dates;
    std::vector<Dual> survivals;
    std::vector<std::string> labels;
    // Fifteen years of nodes reach beyond the longest swap used below, which matures in 2030.
    for (int year = 0; year <= 15; ++year) {
        const Date date = E.advance(year, TimeUnit::Years).value();
        dates.push_back(date);
        // The shift moves the survival probability, not the hazard rate. With h = 0.02, node 5
        // lies 1826 days after E and holds exp(-0.02 * 1826 / 365) = 0.9048 before any shift.
        survivals.emplace_back(std::exp(-h * year_fraction(DayCounter::Actual365, E, date)) +
                               (year == bumped ? shift : 0.0));
        labels.push_back(fmt::format("Q-{}", year));
    }
    // Log-linear interpolation in Act365 time reproduces exp(-h t) between the nodes as well, as
    // long as no node is shifted. That is why expected_legs can use the plain exponential on
    // quarterly dates.
    auto curve = DiscountTermStructure<Dual>::make(dates, survivals, DayCounter::Actual365, Interpolator::LogLinear, true)
                     .value()
                     .with_pillar_labels(labels)
                     .value();
    return CreditCurveElement(acme, std::make_unique<DiscountTermStructure<Dual>>(std::move(curve)), 0.4);
}

TestMarket market(double rate, double hazard) {
    TestMarket m;
    m.curves.insert_or_assign(Kind::SOFR, c5(Kind::SOFR, -1, 0.0, rate));
    m.credit_curves.insert_or_assign(acme, hazard_curve(hazard));
    return m;
}

CdsTrade cds(Date start, Date maturity, Frequency frequency, double spread, double recovery = 0.4,
             Side side = Side::LongReceive, double notional = 1e6, Currency currency = Currency::USD,
             MarketIndex discount = Kind::SOFR) {
    // make is unwrapped here, so a swap it rejects stops the test while the trade is being built,
    // before the pricer runs. The trade date stays E for seasoned and forward-starting swaps too.
    return CdsTrade{CreditDefaultSwap::make("CDS1", acme, std::move(discount), currency, start, maturity, frequency,
                                            DayCounter::Actual360, spread, recovery)
                        .value(),
                    notional, E, side};
}

CdsPricer csa_pricer() {
    CdsPricer pricer;
    pricer.set_discount_policy(std::make_unique<SingleCurveCSADiscountPolicy>(Kind::SOFR, Currency::USD));
    return pricer;
}

double t365(const Date& d) { return year_fraction(DayCounter::Actual365, E, d); }

// The legs of the text book, summed here: premium weighted by the mean
// survival of the period, default paid at the period's end.
struct Expected {
    double annuity = 0.0;
    double protection = 0.0;
};
Expected expected_legs(const std::vector<Date>& dates, double rate, double hazard, double recovery,
                       double first_survival) {
    Expected out;
    double previous = first_survival;
    for (std::size_t i = 1; i < dates.size(); ++i) {
        // A period ending on E counts as over, like the earlier ones. Skipping it leaves
        // `previous` untouched, so the first period that counts starts from first_survival.
        if (dates[i] <= E) continue;
        const double df = std::exp(-rate * t365(dates[i]));
        const double q = std::exp(-hazard * t365(dates[i]));
        // The accrual runs over the whole scheduled period, even if it began before E. For 15
        // October 2024 to 15 October 2025 it is 365 / 360, while the survival falls only over the
        // 273 days after E, from 1 to exp(-0.02 * 273 / 365) = 0.9852 at a hazard of 0.02.
        const double tau = year_fraction(DayCounter::Actual360, dates[i - 1], dates[i]);
        out.annuity += tau * df * (previous + q) / 2;
        out.protection += (1 - recovery) * df * (previous - q);
        // The survival at this period's end opens the next one, so the dates must be in ascending
        // order.
        previous = q;
    }
    return out;
}

class CdsPricing : public ::testing::Test {
protected:
    // This runs after each test, also after one that an ASSERT has cut short, so the next test
    // does not start from what the last one left behind.
    void TearDown() override { rewind_to_init_fwd(); }
};

TEST_F(CdsPricing, WithoutDefaultRiskThePremiumLegAlone) {
    TestMarket m = market(0.0, 0.0);
    const auto long_trade = cds(E, d(2027, 1, 15), Frequency::Annual, 0.01);
    const auto r = evaluate_with(csa_pricer(), long_trade, m, {value, Request::fair_rate(0)});
    ASSERT_TRUE(r) << r.error().to_string();
    // With zero rate and hazard, every discount factor and survival is 1, and only the accrual
    // remains: 730 days / 360 * 0.01 * 1e6 = 20277.78. The long side pays the premium, hence the
    // minus sign.
    EXPECT_NEAR(*r->price, -20277.777777777777, 1e-9);
    // The protection leg is exactly zero when survival never falls, so the par spread is an exact
    // 0 and needs no tolerance.
    EXPECT_EQ(*r->fair_rate, 0.0);
    const auto short_trade = cds(E, d(2027, 1, 15), Frequency::Annual, 0.01, 0.4, Side::PayShort);
    EXPECT_NEAR(*evaluate_with(csa_pricer(), short_trade, m, {value}).value().price, 20277.777777777777, 1e-9);
}

TEST_F(CdsPricing, LegsOfNewSeasonedAndForwardStartingSwaps) {
    const double rate = 0.04, hazard = 0.02, spread = 0.012;
    struct Case {
        const char* what;
        Date start;
        Date maturity;
        Frequency frequency;
        std::vector<Date> dates;
        // The survival before the first counted period.
        double first_survival;
    };
    // The dates are written out by hand, so the pricer's own schedule is tested as well. In the
    // forward case the first survival is exp(-0.02) = 0.9802, because a default before the start
    // is not covered: protection counts only the fall in survival from the start date on.
    const Case cases[] = {
        {"spot start, quarterly", E, d(2026, 1, 15), Frequency::Quarterly,
         {E, d(2025, 4, 15), d(2025, 7, 15), d(2025, 10, 15), d(2026, 1, 15)}, 1.0},
        // The period running over E accrues from its scheduled start and starts from survival 1.
        {"seasoned", d(2024, 10, 15), d(2026, 10, 15), Frequency::Annual,
         {d(2024, 10, 15), d(2025, 10, 15), d(2026, 10, 15)}, 1.0},
        {"seasoned, a period already over", d(2023, 1, 15), d(2026, 1, 15), Frequency::Annual,
         {d(2023, 1, 15), d(2024, 1, 15), d(2025, 1, 15), d(2026, 1, 15)}, 1.0},
        {"forward start", d(2026, 1, 15), d(2028, 1, 15), Frequency::Annual,
         {d(2026, 1, 15), d(2027, 1, 15), d(2028, 1, 15)}, std::exp(-hazard * t365(d(2026, 1, 15)))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestMarket m = market(rate, hazard);
        const auto trade = cds(c.start, c.maturity, c.frequency, spread);
        const auto r = evaluate_with(csa_pricer(), trade, m, {value, Request::fair_rate(0)});
        ASSERT_TRUE(r) << r.error().to_string();
        const Expected legs = expected_legs(c.dates, rate, hazard, 0.4, c.first_survival);
        // The expected legs are per unit of notional and the annuity is without spread, so spread
        // and notional are applied here. The long side receives protection and pays premium.
        EXPECT_NEAR(*r->price, (legs.protection - spread * legs.annuity) * 1e6, 1e-8);
        EXPECT_NEAR(*r->fair_rate, legs.protection / legs.annuity, 1e-15);
    }
}

TEST_F(CdsPricing, SideNotionalAndRecoveryScaleTheValueNotTheParSpread) {
    TestMarket m = market(0.03, 0.02);
    const Date maturity = d(2030, 1, 15);
    const auto base = evaluate_with(csa_pricer(), cds(E, maturity, Frequency::Quarterly, 0.01), m,
                                    {value, Request::fair_rate(0)})
                          .value();
    // Spread, side and notional all change at once, while dates, recovery and market stay the
    // same.
    const auto other = evaluate_with(csa_pricer(), cds(E, maturity, Frequency::Quarterly, 0.02, 0.4, Side::PayShort, 3e6),
                                     m, {value, Request::fair_rate(0)})
                           .value();
    // The par spread is P / A, in which none of the three changed terms appears, so the two
    // results must agree to the last bit.
    EXPECT_EQ(*other.fair_rate, *base.fair_rate);
    // V = (P - s A) N: two spreads and two sides give A and P back.
    const double a = (*base.price / 1e6 + *other.price / 3e6) / (0.02 - 0.01);
    // Per unit of notional the base is P - 0.01 A and the other, on the opposite side, 0.02 A - P.
    // Their sum is 0.01 A, and dividing by 0.01 leaves A. The par spread times A must then equal
    // P, which is the base value plus 0.01 A.
    EXPECT_NEAR(*base.fair_rate * a, *base.price / 1e6 + 0.01 * a, 1e-14);
    // Recovery 0 against 0.4: the protection leg grows by 1 / 0.6.
    const auto no_recovery =
        evaluate_with(csa_pricer(), cds(E, maturity, Frequency::Quarterly, 0.01, 0.0), m, {Request::fair_rate(0)}).value();
    // Both swaps are priced on the same credit curve, so the change can come only from the
    // recovery held by the swap itself.
    EXPECT_NEAR(*no_recovery.fair_rate, *base.fair_rate / 0.6, 1e-15);
}

TEST_F(CdsPricing, AnotherCurrencyIsConvertedInValueAndRiskOnly) {
    TestMarket m = market(0.03, 0.02);
    // ESTR gets the same 3% as SOFR, so each swap has the same value in its own currency and only
    // the exchange rate separates them.
    m.curves.insert_or_assign(Kind::ESTR, c5(Kind::ESTR, -1, 0.0, 0.03));
    const auto usd = cds(E, d(2028, 1, 15), Frequency::Quarterly, 0.01);
    const auto eur = cds(E, d(2028, 1, 15), Frequency::Quarterly, 0.01, 0.4, Side::LongReceive, 1e6, Currency::EUR,
                         Kind::ESTR);
    CdsPricer pricer;  // no policy: the swap's own discount index
    const auto in_usd = evaluate_with(pricer, usd, m, {value, Request::fair_rate(0)}).value();
    // This has to run before m.fx is set below. The USD swap above was priced without a store, as
    // it needs no conversion.
    const auto no_store = evaluate_with(pricer, eur, m, {value});
    expect_error(no_store, "Not found error: FxStore not available.");
    m.fx = FxStore::from_records({{Currency::EUR, Currency::USD, 1.1}}).value();
    const auto in_eur = evaluate_with(pricer, eur, m, {value, Request::fair_rate(0), risk}).value();
    EXPECT_NEAR(*in_eur.price, 1.1 * *in_usd.price, 1e-9);
    EXPECT_EQ(*in_eur.fair_rate, *in_usd.fair_rate);
    // The converted value is the EUR value times the rate, so its derivative to the rate is the
    // unconverted value, which equals the price of the USD swap.
    EXPECT_NEAR(sensitivity(*in_eur.sensitivities, "EUR/USD"), *in_usd.price, 1e-9);
}

TEST_F(CdsPricing, RequestsTheTwoCurvesThePolicysAndTheConversion) {
    const auto trade = cds(E, d(2028, 1, 15), Frequency::Quarterly, 0.01, 0.4, Side::LongReceive, 1e6, Currency::EUR,
                           Kind::ESTR);
    using ER = ConstructedElementRequest;
    // The vectors are compared element by element, so the order of the requests is part of what is
    // checked: the swap's discount index, then its credit curve, then whatever the policy adds.
    EXPECT_EQ(*CdsPricer().market_data_request(trade)->constructed_elements(),
              (std::vector<ER>{ER::discount_curve(Kind::ESTR), ER::credit_curve(acme)}));
    // Under USD collateral the EUR swap is discounted on EUR collateralised in
    // USD, which the policy's own list does not name.
    const auto request = *csa_pricer().market_data_request(trade);
    EXPECT_EQ(*request.constructed_elements(),
              (std::vector<ER>{ER::discount_curve(Kind::ESTR), ER::credit_curve(acme), ER::discount_curve(Kind::SOFR),
                               ER::discount_curve(MarketIndex::collateral(Currency::EUR, Currency::USD))}));
    const auto in_usd = cds(E, d(2028, 1, 15), Frequency::Quarterly, 0.01, 0.4, Side::LongReceive, 1e6, Currency::USD,
                            Kind::ESTR);
    // A swap in the collateral currency adds no collateral curve, and its own ESTR index is still
    // requested next to the policy's SOFR.
    EXPECT_EQ(*csa_pricer().market_data_request(in_usd)->constructed_elements(),
              (std::vector<ER>{ER::discount_curve(Kind::ESTR), ER::credit_curve(acme), ER::discount_curve(Kind::SOFR)}));
    // The conversion is requested by the swap's currency alone; the other two fields stay empty.
    EXPECT_EQ(*request.fx(), (std::vector<FxRequest>{FxRequest{std::nullopt, std::nullopt, Currency::EUR}}));
}

TEST_F(CdsPricing, RisksOfBothCurvesAgainstBumpedPillars) {
    // Maturity lies 54 months after E, between survival nodes 4 and 5 and between the discount
    // pillars labelled 36 and 60. The outer node of each pair lies past the last payment and still
    // matters, through interpolation.
    const auto trade = cds(E, d(2029, 7, 15), Frequency::Quarterly, 0.01);
    TestMarket m = market(0.03, 0.02);
    const auto r = evaluate_with(csa_pricer(), trade, m, {risk}).value();
    // Asking for sensitivities alone leaves the price empty, even though the risks are derivatives
    // of it.
    EXPECT_FALSE(r.price);
    // A bumped survival node moves the value through the segments it bounds.
    const double h = 1e-7;
    for (const int node : {4, 5}) {
        // Each call builds a new market, so the up and down shifts never add up and `m` keeps the
        // curves on which the risks were computed.
        auto bumped = [&](double shift) {
            TestMarket b = market(0.03, 0.02);
            b.credit_curves.insert_or_assign(acme, hazard_curve(0.02, node, shift));
            return *evaluate_with(csa_pricer(), trade, b, {value}).value().price;
        };
        // In a central difference the second-order terms cancel, which leaves an error small
        // enough for the relative tolerance of 1e-6.
        const double diff = (bumped(h) - bumped(-h)) / (2 * h);
        EXPECT_NEAR(sensitivity(*r.sensitivities, fmt::format("Q-{}", node)), diff, 1e-6 * std::abs(diff)) << node;
    }
    for (const int month : {36, 60}) {
        TestMarket up = m, down = m;
        // c5 takes the position of the pillar, not its month: 6 is the one labelled C5-36 and 7
        // the one labelled C5-60. The copies keep the credit curve of `m`, so only the discounting
        // moves.
        up.curves.insert_or_assign(Kind::SOFR, c5(Kind::SOFR, month == 36 ? 6 : 7, h, 0.03));
        down.curves.insert_or_assign(Kind::SOFR, c5(Kind::SOFR, month == 36 ? 6 : 7, -h, 0.03));
        const double diff = (*evaluate_with(csa_pricer(), trade, up, {value}).value().price -
                             *evaluate_with(csa_pricer(), trade, down, {value}).value().price) /
                            (2 * h);
        EXPECT_NEAR(sensitivity(*r.sensitivities, fmt::format("C5-{}", month)), diff, 1e-6 * std::abs(diff)) << month;
    }
}

TEST_F(CdsPricing, CallingOrderAndIgnoredRequests) {
    TestMarket m = market(0.03, 0.02);
    const auto trade = cds(E, d(2030, 1, 15), Frequency::Quarterly, 0.01);
    testing::expect_calling_order(csa_pricer(), trade, m);
    const auto r = evaluate_with(csa_pricer(), trade, m,
                                 {Request::of(Request::Kind::Cashflows), Request::of(Request::Kind::YieldToMaturity)})
                       .value();
    // Requests that do not apply to a CDS raise no error and leave no trace: the result equals a
    // blank one with just the date and the identifier.
    EXPECT_EQ(r, EvaluationResults(E, "CDS1"));
}

TEST_F(CdsPricing, Refusals) {
    struct Case {
        const char* what;
        CdsTrade trade;
        std::vector<Request> requests;
        std::string message;
    };
    // The swap whose periods are over matures on E itself, so no period counts and the annuity is
    // zero. The frequency without a tenor is refused only during evaluation: cds has already
    // unwrapped the swap by the time this table exists.
    const Case cases[] = {
        {"a fair-rate target other than zero", cds(E, d(2027, 1, 15), Frequency::Annual, 0.01), {Request::fair_rate(1)},
         "Invalid value error: Fair-rate target must be zero for this product"},
        {"every period over", cds(d(2023, 1, 15), E, Frequency::Annual, 0.01), {Request::fair_rate(0)},
         "Invalid value error: CDS risky annuity is zero; cannot compute par spread"},
        {"a frequency without period", cds(E, d(2027, 1, 15), Frequency::OtherFrequency, 0.01), {value},
         "Invalid value error: Payment frequency OtherFrequency has no tenor to generate a schedule"},
        {"two fair rates", cds(E, d(2027, 1, 15), Frequency::Annual, 0.01),
         {Request::fair_rate(0), Request::fair_rate(0)},
         "Invalid value error: Request one fair-rate target per evaluation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestMarket m = market(0.03, 0.02);
        expect_error(evaluate_with(csa_pricer(), c.trade, m, c.requests), c.message);
    }
    // Two fair rates are refused before the market is asked.
    TestMarket m = market(0.03, 0.02);
    // A market not used before is needed here, since the count checked next must stem from this
    // evaluation alone.
    ASSERT_FALSE(evaluate_with(csa_pricer(), cds(E, d(2027, 1, 15), Frequency::Annual, 0.01), m,
                               {Request::fair_rate(0), Request::fair_rate(0)}));
    EXPECT_EQ(m.requests_asked(), 0u);
}

// An answer without the name's curve (a provider that drops it).
TEST_F(CdsPricing, AMissingCreditCurveIsNamed) {
    // It stands in for TestMarket by offering the same members, without a common base class.
    struct Dropping {
        TestMarket market = pricer_test::TestMarket();
        Date evaluation_date() const { return E; }
        bool anchor_fixings() const { return true; }
        // The incoming request is ignored and replaced by one for SOFR alone. The answer thus
        // succeeds without the credit curve, and the error has to come from the pricer's own
        // lookup, not from the provider.
        Result<TestMarketData> handle_request(const MarketDataRequest&) {
            return market.handle_request(MarketDataRequest{}.with_constructed_elements_request(
                {ConstructedElementRequest::discount_curve(Kind::SOFR)}));
        }
    } dropping{market(0.03, 0.02)};
    expect_error(evaluate_with(csa_pricer(), cds(E, d(2027, 1, 15), Frequency::Annual, 0.01), dropping, {value}),
                 "Not found error: Credit curve for index CREDIT:ACME");
}

}  // namespace
}  // namespace ravelind
