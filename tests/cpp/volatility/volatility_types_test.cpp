#include "volatility/f64_key.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "indices/market_index.hpp"
#include "utils/debug_text.hpp"

namespace ravelind {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

TEST(F64Key, OrdersByTheTotalOrderOfDoubles) {
    // Shuffled; sorting must give -inf, -1, 0 (from either zero), 1, inf, NaN.
    std::vector<F64Key> keys{F64Key(nan), F64Key(1.0), F64Key(-0.0), F64Key(inf), F64Key(-1.0), F64Key(-inf)};
    std::sort(keys.begin(), keys.end());
    const double expected[] = {-inf, -1.0, 0.0, 1.0, inf};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(keys[i].value(), expected[i]) << i;
    EXPECT_TRUE(std::isnan(keys[5].value()));
    // NaN equals itself as a key, which `==` on doubles never says.
    EXPECT_EQ(F64Key(nan), F64Key(nan));
    EXPECT_LT(F64Key(inf), F64Key(nan));
    EXPECT_LT(F64Key(-nan), F64Key(-inf));
    // −0 is stored as +0: one key, and its sign bit is gone.
    EXPECT_EQ(F64Key(-0.0), F64Key(0.0));
    EXPECT_FALSE(std::signbit(F64Key(-0.0).value()));
    // Neighbouring finite values keep the numeric order, across zero too.
    EXPECT_LT(F64Key(-std::numeric_limits<double>::denorm_min()), F64Key(0.0));
    EXPECT_LT(F64Key(0.0), F64Key(std::numeric_limits<double>::denorm_min()));
    EXPECT_LT(F64Key(-2.0), F64Key(-1.5));
}

TEST(SmileKey, AbsoluteAtmAndRelativeShareOneAxis) {
    struct Case {
        Strike strike;
        double key;
    };
    const Case cases[] = {
        {Strike::absolute(0.0), 0.0},      {Strike::atm(), 0.0},
        {Strike::relative(-0.0), 0.0},     {Strike::absolute(-0.0), 0.0},
        {Strike::absolute(0.025), 0.025},  {Strike::relative(-0.01), -0.01},
        {Strike::relative(0.01), 0.01},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strike.debug());
        EXPECT_EQ(smile_key(c.strike), F64Key(c.key));
        if (c.key == 0.0) {
            EXPECT_FALSE(std::signbit(smile_key(c.strike).value()));
        }
    }
    // An Atm quote carries no value that could move its key.
    EXPECT_EQ(smile_key(Strike::atm()), smile_key(Strike::absolute(0.0)));
}

TEST(OptionalDebug, SomeAroundTheDebugTextOrNone) {
    EXPECT_EQ(optional_debug(std::optional<Strike>(Strike::atm())), "Some(Atm)");
    EXPECT_EQ(optional_debug(std::optional<Strike>(Strike::absolute(0.01))), "Some(Absolute(0.01))");
    EXPECT_EQ(optional_debug(std::optional<Strike>(Strike::relative(1.0))), "Some(Relative(1.0))");
    EXPECT_EQ(optional_debug(std::optional<Strike>()), "None");
    EXPECT_EQ(optional_debug(std::optional<MarketIndex>(MarketIndex::Kind::ESTR)), "Some(ESTR)");
    EXPECT_EQ(optional_debug(std::optional<MarketIndex>(MarketIndex::equity("ABC"))), "Some(Equity(\"ABC\"))");
    EXPECT_EQ(optional_debug(std::optional<double>(0.5)), "Some(0.5)");
    EXPECT_EQ(optional_debug(std::optional<bool>(true)), "Some(true)");
}

}  // namespace
}  // namespace ravelind
