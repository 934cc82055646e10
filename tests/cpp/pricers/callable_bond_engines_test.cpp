// The callable stepped-coupon bond engines: the Hull-White trinomial lattice
// and the backward Fourier evolution, through the bond analytics against a
// pricing context's market view.

#include <gtest/gtest.h>

#include <cmath>

#include "callable_support.hpp"
#include "pricers/fixedincome/backward_fourier_evolution_bond_pricer.hpp"
#include "pricers/fixedincome/tree_based_bond_pricer.hpp"

namespace ravelind {
namespace {

using namespace callable_test;

const Request value = Request::of(Request::Kind::Value);
const Request oas = Request::of(Request::Kind::OAS);
const Request risk = Request::of(Request::Kind::Sensitivities);

TEST(CallableSmoke, Values) {
    const auto tree = bond_configuration(PricerImplementation::tree_based({12, 2048, DayCounter::Actual365}),
                                         fixed_hull_white(0.01));
    const auto fourier = bond_configuration(
        PricerImplementation::backward_fourier_evolution({12, 2048, DayCounter::Actual365}, {256, 10.0}),
        fixed_hull_white(0.01));
    for (double strike : {10000.0, 100.0}) {
        const auto bond = stepped_maker(bermudan(strike)).build().value();
        const auto trade = stepped_trade(bond, BondPricingAnchor::oas(0.0));
        {
            const PricingContext context = context_of({curve_on(DayCounter::Thirty360)}, {tree});
            MarketView view = MarketView::base(context);
            const auto r = evaluate(with_sofr_policy<TreeBasedBondPricer>(), trade, std::vector<Request>{value, risk}, view);
            ASSERT_TRUE(r.has_value()) << r.error().to_string();
            std::printf("tree %g: %.12f\n", strike, *r->price);
        }
        {
            const PricingContext context = context_of({curve_on(DayCounter::Thirty360)}, {fourier});
            MarketView view = MarketView::base(context);
            const auto r = evaluate(with_sofr_policy<BackwardFourierEvolutionBondPricer>(), trade,
                                    std::vector<Request>{value, risk}, view);
            ASSERT_TRUE(r.has_value()) << r.error().to_string();
            std::printf("fourier %g: %.12f\n", strike, *r->price);
        }
    }
    const auto straight = stepped_maker().build().value();
    const PricingContext context = context_of({curve_on(DayCounter::Thirty360)}, {tree});
    MarketView view = MarketView::base(context);
    const auto r = evaluate(with_sofr_policy<TreeBasedBondPricer>(), stepped_trade(straight, BondPricingAnchor::z_spread(0.0)),
                            std::vector<Request>{value}, view);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    std::printf("straight: %.12f\n", *r->price);
}

TEST(CallableSmoke, Convergence) {
    const auto curve = curve_on(DayCounter::Thirty360);
    const auto plain = curve.to_f64_term_structure(DayCounter::Thirty360).value();
    for (double strike : {10000.0, 100.0}) {
        const auto bond = stepped_maker(bermudan(strike)).build().value();
        const auto flows = plain_cashflows(remaining_cashflows(bond.leg(), E).value());
        const BondValuationInputs<double> inputs{plain, flows, E, DayCounter::Thirty360, bond.leg(), bond.call_schedule(), 100.0};
        const auto params = HullWhiteParameters<double>::make(fixed_hull_white(0.01)).value();
        for (std::uint64_t spy : {12, 24, 48, 96, 192, 384, 768}) {
            const TimeGridConfiguration grid{spy, 100000, DayCounter::Thirty360};
            const TreeBasedEngine::Model<double> tree_model = CallableBondModel<double>{params, grid};
            const double t = TreeBasedEngine::value(tree_model, inputs, 0.0).value();
            std::printf("tree %g spy %lu: %.12f\n", strike, spy, t);
            if (spy > 192) continue;
            for (std::uint64_t n : {64, 256, 1024, 4096}) {
                const BackwardFourierEvolutionEngine::Model<double> fm{CallableBondModel<double>{params, grid}, {n, 10.0}};
                const double f = BackwardFourierEvolutionEngine::value(fm, inputs, 0.0).value();
                std::printf("   fourier n %lu: %.12f  diff %.3e\n", n, f, f - t);
            }
        }
    }
}

}  // namespace
}  // namespace ravelind
