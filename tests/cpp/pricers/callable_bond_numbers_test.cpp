// The callable-bond engines give the numbers of the previous engines: the
// lattice kept as ordered maps of nodes with every step of its valuation on
// the tape, the Fourier engine with its twiddles computed at every butterfly
// and its transforms on the tape. The literals below are the values those
// engines gave, captured by running them; the engines that replaced them
// give prices, OAS and every sensitivity within 1e-12 relative (pillars past
// maturity exactly 0), on the test bonds of the engine tests and on a
// ten-year bond callable every year from year three at the default grids.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "callable_support.hpp"
#include "pricers/fixedincome/backward_fourier_evolution_bond_pricer.hpp"
#include "pricers/fixedincome/tree_based_bond_pricer.hpp"

namespace ravelind {
namespace {

using namespace callable_test;

const Request value = Request::of(Request::Kind::Value);
const Request oas = Request::of(Request::Kind::OAS);
const Request risk = Request::of(Request::Kind::Sensitivities);
// The anchor decides which list a case takes: one anchored on an OAS asks for value and risk, and
// one anchored on a clean or dirty price also asks for the OAS that this price implies.
const std::vector<Request> value_risk{value, risk};
const std::vector<Request> oas_value_risk{value, oas, risk};

// The two grids differ in day counter alone. In the cases below `monthly` goes with the Thirty360
// and the quoted contexts, `twelve` with the Actual365 one; the captured numbers hold for these
// pairings.
const TimeGridConfiguration monthly{12, 2048, DayCounter::Thirty360};
const TimeGridConfiguration twelve{12, 2048, DayCounter::Actual365};

// Ten years of 5% semiannual coupons from E, callable at par every year from year three.
SteppedCouponBond ten_year_bond() {
    std::vector<CallScheduleEntry> calls;
    // Both ends are included, so this gives seven calls at 100, on 15 January of 2028 through
    // 2034. The 2035 date is left out because it is the maturity itself.
    for (int year = 2028; year <= 2034; ++year) calls.push_back({d(year, 1, 15), std::nullopt, 100.0});
    // Maturity, coupons and notional percentages are all set here, so the bond does not rest on
    // the maker's own choices for them; `bermudan_bond` below changes nothing but the call
    // schedule.
    return stepped_maker(std::move(calls))
        .with_maturity_date(d(2035, 1, 15))
        .with_coupons({fixed_coupon(0.05)})
        .with_notional_percentages({1.0})
        .build()
        .value();
}
SteppedCouponBond bermudan_bond() { return stepped_maker(bermudan()).build().value(); }

PricerImplementation lattice_on(TimeGridConfiguration grid) { return PricerImplementation::tree_based(grid); }
// Only the number of points varies between cases (64, 128 or 256); the 10.0 is the same in all of
// them and in the direct engine call of the second test. A change to either moves the Fourier
// literals.
PricerImplementation fourier_on(TimeGridConfiguration grid, std::uint64_t points) {
    return PricerImplementation::backward_fourier_evolution(grid, {points, 10.0});
}

// Hull-White alpha 0.03, sigma 0.01 on the Actual365 curve; alpha 0.05 on the
// Thirty360 curve; the sigma calibrated to the swaption cube.
PricingContext ten_year_context(PricerImplementation implementation) {
    return context_of({curve_on(DayCounter::Actual365)},
                      {bond_configuration(implementation, fixed_hull_white(0.01, 0.03))});
}
PricingContext five_year_context(PricerImplementation implementation) {
    return context_of({curve_on(DayCounter::Thirty360)}, {bond_configuration(implementation, fixed_hull_white(0.01))});
}
// With this context the sensitivities come out by quote, under deposit, swap and swaption labels,
// where the two contexts above give them by curve pillar (C-0, C-1 and so on).
PricingContext calibrated_context(PricerImplementation implementation) {
    return quoted_context({bond_configuration(implementation, calibrated_hull_white())});
}

// Picks the pricer in `run` and the tolerance in `tolerance_of`. It must name the same engine as
// the implementation inside the case's context, since the two are written separately in each row.
enum class Engine { Lattice, Fourier };

// Captured results of one case. CALL.OAS is the price change per unit of OAS, not per basis point:
// between OAS 0 and 0.004 the ten-year lattice price falls from 102.00752 to 100.07839, a slope of
// about -482, which lies between the two listed values of -466.2 and -503.8.
struct Expected {
    double price;
    // Filled exactly when the case requests the OAS. An empty value is checked too: the result
    // must then carry no OAS.
    std::optional<double> oas;
    // Every other sensitivity is exactly 0.
    std::vector<std::pair<std::string, double>> sensitivities;
};

// One row of the table. The rows are filled by position, so a new field belongs at the end, or
// every row has to change with it.
struct Case {
    const char* name;
    Engine engine;
    // Context and bond are held as functions, not as built objects, so that each call of `run`
    // builds its own and no curve or calibration state passes from one case to the next.
    std::function<PricingContext()> context;
    std::function<SteppedCouponBond()> bond;
    BondPricingAnchor anchor;
    std::vector<Request> requests;
    Expected expected;
};

// Prices one case through the full pricer, from market context to reported sensitivities, whereas
// the second test calls the engines directly. Context, view and trade are named locals so that
// they last until `evaluate` returns.
Result<EvaluationResults> run(const Case& c) {
    const PricingContext context = c.context();
    MarketView view = MarketView::base(context);
    const auto trade = stepped_trade(c.bond(), c.anchor);
    // The span only borrows the case's vector, which lives in the test's table for the whole run.
    const std::span<const Request> requests(c.requests);
    // Anything other than Lattice falls through to the Fourier pricer below, so a third enumerator
    // would need a branch of its own.
    if (c.engine == Engine::Lattice) return evaluate(with_sofr_policy<TreeBasedBondPricer>(), trade, requests, view);
    return evaluate(with_sofr_policy<BackwardFourierEvolutionBondPricer>(), trade, requests, view);
}

// The allowed gap scales with the reference: for a price of 102.0075 and a tolerance of 1e-12 it
// is about 1.0e-10. The absolute value keeps the gap positive for negative references such as
// CALL.OAS. A NaN fails in either branch.
void expect_relative(double got, double previous, double tolerance) {
    // A zero reference leaves no scale for a relative gap, so the match must be exact. This is
    // what holds the unlisted sensitivities to 0 without any rounding allowance.
    if (previous == 0.0) EXPECT_EQ(got, 0.0);
    else EXPECT_NEAR(got, previous, tolerance * std::abs(previous));
}

// The calibrated sigmas reach the swaption volatilities through the grid's
// width as well as through the variances; on the Fourier grid that width's
// derivative is a sum of terms near 1e6 that cancel to near 0.03, whose
// rounding both the previous tape and the written-out sweep carry: there
// the two agree within 4e-11.
double tolerance_of(const Case& c, const std::string& label) {
    // Takes effect only in the calibrated Fourier case, the one Fourier case with swaption labels.
    // Its reference of -83.286 may be missed by about 8.3e-9 instead of 8.3e-11, while the
    // calibrated lattice keeps the tight bound on the same labels.
    return c.engine == Engine::Fourier && label.starts_with("Swaption_") ? 1e-10 : 1e-12;
}

TEST(CallableBondNumbers, AsThePreviousEnginesGaveThem) {
    // In price-anchored rows the expected price is what the OAS solve reached, not the anchor:
    // 97.999999999999346 for a clean 98. That residual of 6.5e-13, divided by the slope of about
    // 525, is roughly 1.2e-15 in OAS, inside the 8.0e-15 that the tolerance allows on 0.00803. A
    // looser stopping rule in the solver could therefore fail the OAS check while the price still
    // passes.
    const Case cases[] = {
        {"ten-year lattice, default grid, OAS 0", Engine::Lattice, [] { return ten_year_context(lattice_on({})); }, ten_year_bond, BondPricingAnchor::oas(0.0), value_risk,
         {102.00751730940891, std::nullopt, {
             {"C-0", 1.2356530627107909},
             {"C-1", 5.0057235127973199},
             {"C-2", 5.2188242764632866},
             {"C-3", 52.241549046889652},
             {"C-4", 11.189214791813711},
             {"C-5", 7.3763301921064963},
             {"C-6", 6.8827740301089513},
             {"C-7", 4.6211740660363079},
             {"C-8", 4.5083906000648009},
             {"C-9", 3.1670445215807526},
             {"C-10", 20.2636839820806},
             {"CALL.OAS", -466.21250401793344},
         }}},
        {"ten-year lattice, default grid, clean 98", Engine::Lattice, [] { return ten_year_context(lattice_on({})); }, ten_year_bond, BondPricingAnchor::clean_price(98.0), oas_value_risk,
         {97.999999999999346, 0.0080330656918306455, {
             {"C-0", 1.2306927629718445},
             {"C-1", 4.965833914600557},
             {"C-2", 5.059621771961142},
             {"C-3", 34.449164628875472},
             {"C-4", 11.810081317743805},
             {"C-5", 8.5844935988932463},
             {"C-6", 6.7997898045458758},
             {"C-7", 6.8507873461370412},
             {"C-8", 5.0420149584699105},
             {"C-9", 5.0724517565947229},
             {"C-10", 31.034219305328307},
             {"CALL.OAS", -524.60753189834884},
         }}},
        {"ten-year lattice, default grid, OAS 0.004", Engine::Lattice, [] { return ten_year_context(lattice_on({})); }, ten_year_bond, BondPricingAnchor::oas(0.004), value_risk,
         {100.07838698195454, std::nullopt, {
             {"C-0", 1.2331806202269309},
             {"C-1", 4.9858158489557187},
             {"C-2", 5.1250560114654551},
             {"C-3", 40.201197591045144},
             {"C-4", 11.867066291011326},
             {"C-5", 10.423049537113098},
             {"C-6", 6.8391801526432587},
             {"C-7", 5.2828144509677921},
             {"C-8", 5.3418371517948939},
             {"C-9", 4.7589363266313303},
             {"C-10", 25.726549406690175},
             {"CALL.OAS", -503.78743793128564},
         }}},
        {"ten-year Fourier, 12 a year, 128 points, OAS 0", Engine::Fourier, [] { return ten_year_context(fourier_on(twelve, 128)); }, ten_year_bond, BondPricingAnchor::oas(0.0), value_risk,
         {102.00954876802035, std::nullopt, {
             {"C-0", 1.2583738536777276},
             {"C-1", 5.0360968001744162},
             {"C-2", 6.0581210954532958},
             {"C-3", 49.433953180438785},
             {"C-4", 11.116508545297677},
             {"C-5", 7.5732387313160334},
             {"C-6", 8.2528175845747445},
             {"C-7", 5.0655595836353102},
             {"C-8", 3.8378522125506995},
             {"C-9", 4.4059811216099352},
             {"C-10", 19.935587258390647},
             {"CALL.OAS", -471.43487285534638},
         }}},
        {"ten-year Fourier, 12 a year, 128 points, clean 98", Engine::Fourier, [] { return ten_year_context(fourier_on(twelve, 128)); }, ten_year_bond, BondPricingAnchor::clean_price(98.0), oas_value_risk,
         {98.000000000000313, 0.0080148398660213616, {
             {"C-0", 1.2533059932661899},
             {"C-1", 4.9959454920243953},
             {"C-2", 5.5354705519274736},
             {"C-3", 30.18480218424974},
             {"C-4", 11.486646051819763},
             {"C-5", 12.568962232241997},
             {"C-6", 7.8070769473022414},
             {"C-7", 6.0170581154025253},
             {"C-8", 4.9281867145144664},
             {"C-9", 5.8264002606776444},
             {"C-10", 30.58717737541912},
             {"CALL.OAS", -530.8955644031596},
         }}},
        {"five-year lattice, monthly, OAS 0.002", Engine::Lattice, [] { return five_year_context(lattice_on(monthly)); }, bermudan_bond, BondPricingAnchor::oas(0.002), value_risk,
         {100.68570784990533, std::nullopt, {
             {"C-0", 1.1059194158734806},
             {"C-1", 67.9971414612654},
             {"C-2", 14.237231533595152},
             {"C-3", 5.2863600301398082},
             {"C-4", 5.4592459152476547},
             {"C-5", 13.194403591622818},
             {"CALL.OAS", -180.39098739596255},
         }}},
        {"five-year Fourier, monthly, 64 points, OAS 0.002", Engine::Fourier, [] { return five_year_context(fourier_on(monthly, 64)); }, bermudan_bond, BondPricingAnchor::oas(0.002), value_risk,
         {100.66180277028099, std::nullopt, {
             {"C-0", 1.105909424981256},
             {"C-1", 70.183111679410047},
             {"C-2", 13.457965688848532},
             {"C-3", 4.992533632785789},
             {"C-4", 5.6406557144919391},
             {"C-5", 11.623144352971824},
             {"CALL.OAS", -174.36095892930052},
         }}},
        {"five-year lattice, dirty 99.5", Engine::Lattice, [] { return five_year_context(lattice_on(monthly)); }, bermudan_bond, BondPricingAnchor::dirty_price(99.5), oas_value_risk,
         {99.500000000000057, 0.008165707940599988, {
             {"C-0", 1.1025152777378353},
             {"C-1", 49.541345821960846},
             {"C-2", 19.233218254406669},
             {"C-3", 7.5806821308837202},
             {"C-4", 8.2204638626368762},
             {"C-5", 22.307165469398395},
             {"CALL.OAS", -225.44238342471249},
         }}},
        {"five-year Fourier, 256 points, dirty 99.5", Engine::Fourier, [] { return five_year_context(fourier_on(monthly, 256)); }, bermudan_bond, BondPricingAnchor::dirty_price(99.5), oas_value_risk,
         {99.499999999999588, 0.0081850199348536996, {
             {"C-0", 1.1025046339554823},
             {"C-1", 50.227197799438791},
             {"C-2", 19.246328748082259},
             {"C-3", 7.5412487061834019},
             {"C-4", 6.8619922992986071},
             {"C-5", 22.949992675628263},
             {"CALL.OAS", -223.99496103930599},
         }}},
        {"calibrated lattice, monthly, OAS 0.001", Engine::Lattice, [] { return calibrated_context(lattice_on(monthly)); }, bermudan_bond, BondPricingAnchor::oas(0.001), value_risk,
         {99.708770134677735, std::nullopt, {
             {"FixedRateDeposit_USD_SOFR_6M", -22.276432677813752},
             {"Swap_USD_SOFR_2Y", -73.877487364868955},
             {"Swap_USD_SOFR_5Y", -73.86678510838729},
             {"Swaption_USD_SOFR_1Y_5Y_ATM_Normal", -84.238131830331085},
             {"Swaption_USD_SOFR_2Y_5Y_ATM_Normal", -24.497873588870085},
             {"Swaption_USD_SOFR_3Y_5Y_ATM_Normal", -16.841939820577565},
             {"CALL.OAS", -176.70230120443634},
         }}},
        {"calibrated Fourier, monthly, 64 points, OAS 0.001", Engine::Fourier, [] { return calibrated_context(fourier_on(monthly, 64)); }, bermudan_bond, BondPricingAnchor::oas(0.001), value_risk,
         {99.695405587569709, std::nullopt, {
             {"FixedRateDeposit_USD_SOFR_6M", -23.523626491757483},
             {"Swap_USD_SOFR_2Y", -72.640650005426679},
             {"Swap_USD_SOFR_5Y", -65.177469791764779},
             {"Swaption_USD_SOFR_1Y_5Y_ATM_Normal", -83.286372370373471},
             {"Swaption_USD_SOFR_2Y_5Y_ATM_Normal", -21.110692055432679},
             {"Swaption_USD_SOFR_3Y_5Y_ATM_Normal", -14.421829140373726},
             {"CALL.OAS", -167.63477774026347},
         }}},
    };
    for (const Case& c : cases) {
        // Puts the case name into every failure message of this pass, since all rows share the
        // same check lines.
        SCOPED_TRACE(c.name);
        const auto r = run(c);
        // A failed ASSERT ends the whole test, because the lines after it read the result. The
        // EXPECT checks carry on, so one run shows every sensitivity that moved.
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
        expect_relative(*r->price, c.expected.price, 1e-12);
        // Compares presence in both directions before either optional is read, so an OAS that is
        // missing and one that nobody requested both fail.
        ASSERT_EQ(r->oas.has_value(), c.expected.oas.has_value());
        if (c.expected.oas) expect_relative(*r->oas, *c.expected.oas, 1e-12);
        ASSERT_TRUE(r->sensitivities.has_value());
        // Keyed by label, so the order in which the engine reports its sensitivities does not
        // matter.
        const std::map<std::string, double> previous(c.expected.sensitivities.begin(), c.expected.sensitivities.end());
        const auto& map = *r->sensitivities;
        std::size_t listed = 0;
        // `instrument_keys` and `exposure` run in parallel: entry i of one belongs to entry i of
        // the other.
        for (std::size_t i = 0; i < map.instrument_keys.size(); ++i) {
            const std::string& label = map.instrument_keys[i];
            SCOPED_TRACE(label);
            const auto found = previous.find(label);
            // Counts the reported labels that the table lists; a label outside the table is
            // compared with exactly 0 on the next line.
            listed += found != previous.end() ? 1 : 0;
            expect_relative(map.exposure[i], found != previous.end() ? found->second : 0.0, tolerance_of(c, label));
        }
        // The loop sees only what the engine reports, so a sensitivity that vanished would pass
        // unseen without this count. A ten-year case lists C-0 to C-10 and CALL.OAS, 12 in all; if
        // C-7 were not reported, `listed` would be 11.
        EXPECT_EQ(listed, previous.size()) << "every sensitivity of the previous engine is reported";
        // Rewinds the tape once the exposures have been compared, so that recordings do not pile
        // up from case to case.
        rewind_to_init_fwd();
    }
}

// Straight from the engines' valuations: the ten-year bond on the Fourier
// engine at its default grid (1024 points, 48 steps a year), and a sigma
// falling tenfold after a year, whose lattice widens by ten nodes a side in
// one step and leaves nodes nothing reaches, in plain and differentiable numbers.
TEST(CallableBondNumbers, StraightFromTheEnginesAsThePreviousEnginesGaveThem) {
    const auto bond = ten_year_bond();
    // The double valuations need cash flows in plain numbers; the differentiable run further down
    // takes the same remaining cash flows without this conversion.
    const auto flows = plain_cashflows(remaining_cashflows(bond.leg(), E).value());
    const auto element = curve_on(DayCounter::Actual365);
    const auto parameters = HullWhiteParameters<double>::make(fixed_hull_white(0.01, 0.03)).value();
    auto falling = parameters;
    // Sigma is 0.02 from time 0 and 0.002 from time 1, a ratio of ten; alpha and the rest stay as
    // in `parameters`.
    falling.sigma_schedule = {{0.0, 0.02}, {1.0, 0.002}};
    const TimeGridConfiguration twelve_a_year{12, 2048, DayCounter::Actual365};
    {
        // This block finishes before recording starts, so the plain valuations leave nothing on
        // the tape that the later backward sweep would have to cross.
        const auto curve = element.curve();
        const PrimalCurve plain(*curve);
        const BondValuationInputs<double> inputs{plain, flows, E, DayCounter::Actual365, bond.leg(), bond.call_schedule(), 100.0};
        const CallableBondModel<double> model{parameters, TimeGridConfiguration{}};
        // The literal belongs to this grid alone: the coarser one of the table, 12 steps a year
        // and 128 points, gives 102.00955 for the same bond and model, about 0.0021 higher.
        expect_relative(BackwardFourierEvolutionEngine::value<double>({model, {1024, 10.0}}, inputs, 0.0).value(),
                        102.00745327499956, 1e-12);
        // The same literal as the first row of the table, so the direct engine call and the full
        // pricer must agree on the default grid. The last argument is the spread, here 0.
        expect_relative(TreeBasedEngine::value<double>(model, inputs, 0.0).value(), 102.00751730940891, 1e-12);
        expect_relative(TreeBasedEngine::value<double>(CallableBondModel<double>{falling, twelve_a_year}, inputs, 0.001).value(),
                        101.78333362833612, 1e-12);
    }
    // The sigmas as tape inputs tied to quotes, as calibrated ones are.
    start_recording_fwd();
    // The backward sweep runs back to this mark, so everything whose adjoint is read below
    // (pillars, sigmas and spread) is put on the tape after it.
    set_mark_fwd();
    // Must come before the valuation, which otherwise would not record its dependence on the
    // pillars and would leave them without adjoints.
    element.curve_mut()->put_pillars_on_tape();
    const auto curve = element.curve();
    const auto dual_flows = remaining_cashflows(bond.leg(), E).value();
    const BondValuationInputs<Dual> inputs{*curve, dual_flows, E, DayCounter::Actual365, bond.leg(), bond.call_schedule(), 100.0};
    // Only the sigmas become tape inputs. Alpha is passed on as it stands in `falling`, so no
    // sensitivity to it is checked.
    const HullWhiteParameters<Dual> dual{falling.model, {{0.0, Dual(0.02)}, {1.0, Dual(0.002)}},
                                         std::pair{HullWhiteCalibrationQuality{}, std::vector<std::vector<double>>{}},
                                         falling.alpha, std::nullopt};
    const Dual spread(0.001);
    // The single recorded valuation: one backward sweep from `v` gives the adjoints of both
    // sigmas, the spread and all pillars together.
    const Dual v = TreeBasedEngine::value<Dual>(CallableBondModel<Dual>{dual, twelve_a_year}, inputs, spread).value();
    stop_recording_fwd();
    // Recording is already stopped, so the sweep adds nothing to the tape. The adjoints mean
    // something only if it succeeds, hence the ASSERT.
    ASSERT_TRUE(v.backward_to_mark());
    // The same number as the plain lattice run with `falling` above: moving to differentiable
    // numbers must not change the price.
    expect_relative(v.value(), 101.78333362833612, 1e-12);
    // Adjoints are per unit of sigma: raising the first one by 0.0001 lowers the price by about
    // 0.0167. The sign fits a callable bond, whose holder is short the call and loses when
    // volatility rises.
    expect_relative(dual.sigma_schedule[0].second.adjoint()->val.val, -166.50274984416188, 1e-12);
    expect_relative(dual.sigma_schedule[1].second.adjoint()->val.val, -62.010074861562714, 1e-12);
    expect_relative(spread.adjoint()->val.val, -463.08323494038683, 1e-12);
    const std::map<std::string, double> previous{
        {"C-0", 1.257741977509083},
        {"C-1", 5.0310754709442893},
        {"C-2", 6.3933788507126446},
        {"C-3", 64.054372959415247},
        {"C-4", 2.137516163512978},
        {"C-5", 3.7251219890553746},
        {"C-6", 2.8396122935036576},
        {"C-7", 2.6273485798421889},
        {"C-8", 2.4486767247907912},
        {"C-9", 2.9812416991236055},
        {"C-10", 28.040430070743174},
    };
    // Goes through every pillar of the curve, not just the listed ones, so a pillar missing from
    // `previous` must have an adjoint of exactly 0.
    for (const auto& [label, pillar] : curve->pillars()) {
        SCOPED_TRACE(label);
        const auto found = previous.find(label);
        expect_relative(pillar_adjoint(pillar.get()).value(), found != previous.end() ? found->second : 0.0, 1e-12);
    }
    // Comes last because the adjoints above are read from the tape's nodes; it leaves the tape
    // rewound for whichever test runs next.
    rewind_to_init_fwd();
}

}  // namespace
}  // namespace ravelind
