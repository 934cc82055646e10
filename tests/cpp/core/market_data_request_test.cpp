/*
 * Checks a market data request as a value with five optional parts, then the compile-time contract
 * of whatever answers it. The builders are chained from an empty request and the parts are read
 * back through the accessors, which hand out optionals. Element requests get the same treatment:
 * each factory is compared with the kind it must tag. The last part needs no running test, because
 * static assertions decide which types count as a provider.
 */
#include "core/market_data_provider.hpp"
#include "core/market_data_request.hpp"

#include <gtest/gtest.h>

namespace ravelind {
namespace {

const Date d20240102 = Date::from_ymd(2024, 1, 2);

TEST(MarketDataRequest, EveryPartIsAbsentUntilSet) {
    const MarketDataRequest request;
    EXPECT_FALSE(request.calibration());
    EXPECT_FALSE(request.constructed_elements());
    EXPECT_FALSE(request.fixings());
    EXPECT_FALSE(request.fx());
    EXPECT_FALSE(request.pricer_configurations());
}

// Two parts are set twice, with the other builders in between, so a builder that appended instead
// of replacing, or that cleared a neighbouring part, would show up in the checks below.
TEST(MarketDataRequest, EachBuilderReplacesItsOwnPartOnly) {
    const ModelCalibrationConfiguration calibration{CalibrationSource::cube(MarketIndex::Kind::SOFR), {}};
    auto request =
        MarketDataRequest()
            .with_constructed_elements_request({ConstructedElementRequest::discount_curve(MarketIndex::Kind::ESTR)})
            .with_constructed_elements_request({ConstructedElementRequest::discount_curve(MarketIndex::Kind::SOFR),
                                                ConstructedElementRequest::volatility_cube(MarketIndex::Kind::SOFR)})
            .with_fixings_request({FixingRequest{MarketIndex::Kind::SOFR, d20240102, true}})
            .with_fx_request({FxRequest{std::nullopt, std::nullopt, Currency::EUR}})
            .with_fx_request({FxRequest{std::nullopt, Currency::USD, Currency::GBP}})
            .with_pricer_configuration_request({InstrumentType::EuropeanSwaption})
            .with_calibration_request(calibration);
    // Asserted, not merely expected, because the next check dereferences the optional. The earlier
    // ESTR discount curve must be gone: two SOFR elements remain, not three.
    ASSERT_TRUE(request.constructed_elements());
    EXPECT_EQ(*request.constructed_elements(),
              (std::vector<ConstructedElementRequest>{
                  ConstructedElementRequest::discount_curve(MarketIndex::Kind::SOFR),
                  ConstructedElementRequest::volatility_cube(MarketIndex::Kind::SOFR)}));
    EXPECT_EQ(request.fx()->size(), 1u);
    // The third initializer of FxRequest is the currency and the second the counter currency, so
    // the surviving request reads GBP against USD and the EUR one has been replaced.
    EXPECT_EQ(request.fx()->front().currency, Currency::GBP);
    EXPECT_EQ(request.fx()->front().counter_currency, Currency::USD);
    EXPECT_TRUE(request.fixings()->front().optional);
    EXPECT_EQ(*request.pricer_configurations(), std::vector<InstrumentType>{InstrumentType::EuropeanSwaption});
    EXPECT_EQ(request.calibration(), calibration);
}

TEST(MarketDataRequest, ElementKindsKeepTheirIndex) {
    using K = ConstructedElementRequest::Kind;
    const MarketIndex i = MarketIndex::equity("ABC");
    const std::pair<ConstructedElementRequest, K> cases[] = {
        {ConstructedElementRequest::discount_curve(i), K::DiscountCurve},
        {ConstructedElementRequest::dividend_curve(i), K::DividendCurve},
        {ConstructedElementRequest::optional_dividend_curve(i), K::OptionalDividendCurve},
        {ConstructedElementRequest::credit_curve(i), K::CreditCurve},
        {ConstructedElementRequest::volatility_surface(i), K::VolatilitySurface},
        {ConstructedElementRequest::volatility_cube(i), K::VolatilityCube},
        {ConstructedElementRequest::simulation(i), K::Simulation},
    };
    for (const auto& [request, kind] : cases) {
        EXPECT_EQ(request.kind, kind);
        EXPECT_EQ(request.market_index, i);
    }
    // Both requests carry the same index, so only the kind can tell them apart; equality has to
    // include it.
    EXPECT_NE(ConstructedElementRequest::dividend_curve(i), ConstructedElementRequest::optional_dividend_curve(i));
}

// A provider is any type with the three operations; its answer type is its own.
struct Answer {
    int parts = 0;
};
struct Provider {
    bool anchor_fixings() const { return true; }
    // The answer reports 1 part when an fx request is present and 0 otherwise. The plain Answer
    // converts implicitly to a successful Result.
    Result<Answer> handle_request(const MarketDataRequest& r) { return Answer{r.fx() ? 1 : 0}; }
    Date evaluation_date() const { return d20240102; }
};
static_assert(MarketDataProvider<Provider>);
static_assert(std::is_same_v<MarketAnswer<Provider>, Answer>);
// Answer offers none of the operations, which shows that the concept does reject types.
static_assert(!MarketDataProvider<Answer>);

}  // namespace
}  // namespace ravelind
