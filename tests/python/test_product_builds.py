"""What a product builds from its terms and a trade's position: the library
trade for valuation and the contingent claims for XVA (reached through the
test-only module, as the pricing layer's dispatch would reach them)."""

import pytest

import ravelind as rv
import ravelind_testing as native

ANCHOR = {"CleanPrice": 99.5}


def swap(**kwargs):
    return rv.Swap("S1", "2025-01-15", "2027-01-15", 1e6, 0.03, "USD", "SOFR", **kwargs)


def basis_swap(**kwargs):
    return rv.BasisSwap("B1", "2025-01-15", "2027-01-15", 1e6, "USD", "SOFR", "TermSOFR3m", **kwargs)


def note(**kwargs):
    return rv.FloatingRateNote("N1", "2025-01-15", "2027-01-15", 1e6, 0.001, "USD", "SOFR", **kwargs)


def deposit(**kwargs):
    return rv.FixedRateDeposit("D1", "2025-01-15", "2025-07-15", 1e6, 0.04, "USD", **kwargs)


def bond(**kwargs):
    return rv.FixedRateBond("FB1", "2025-01-15", "2027-01-15", 1e6, 0.05, "USD", **kwargs)


def cross_currency_swap(**kwargs):
    return rv.CrossCurrencySwap("X1", "2025-01-15", "2027-01-15", 1e6, 0.9e6, "USD", "EUR", "SOFR", "ESTR", **kwargs)


def fix_float_swap(**kwargs):
    return rv.FixFloatCrossCurrencySwap("XF1", "2025-01-15", "2027-01-15", 1e6, 0.9e6, 0.03, "USD", "EUR", "ESTR",
                                        **kwargs)


CROSS_CURRENCY = [pytest.param(cross_currency_swap, id="CrossCurrencySwap"),
                  pytest.param(fix_float_swap, id="FixFloatCrossCurrencySwap")]


def futures(**kwargs):
    return rv.RateFutures("F1", "2025-03-19", "2025-06-18", 96.5, "SOFR", **kwargs)


# The products with a differentiable build and claims, with the position fields they need.
NOTIONAL_PRODUCTS = [
    pytest.param(swap, {}, id="Swap"),
    pytest.param(basis_swap, {}, id="BasisSwap"),
    pytest.param(note, {}, id="FloatingRateNote"),
    pytest.param(deposit, {}, id="FixedRateDeposit"),
    pytest.param(bond, {"pricing_anchor": ANCHOR}, id="FixedRateBond"),
]


def coupon_notionals(trade):
    return {n for leg in trade["legs"] for n in leg["coupon_notionals"]}


@pytest.mark.parametrize("make, position", NOTIONAL_PRODUCTS)
def test_the_trade_notional_replaces_the_product_notional(make, position):
    product = make()
    resized = native.build_trade_dual(product, notional=2e6, **position)
    assert resized["notional"] == 2e6 and coupon_notionals(resized) == {2e6}
    own = native.build_trade_dual(product, **position)
    assert own["notional"] == 1e6 and coupon_notionals(own) == {1e6}
    # The two-currency amounts are not this product's.
    assert native.build_trade_dual(product, domestic_notional=5.0, foreign_notional=7.0, **position)["notional"] == 1e6
    assert product.notional == 1e6


@pytest.mark.parametrize("make, position", NOTIONAL_PRODUCTS)
def test_the_trade_date_and_side_go_onto_the_library_trade(make, position):
    product = make()
    trade = native.build_trade_dual(product, trade_date="2024-12-30", side="PayShort", **position)
    assert (trade["identifier"], trade["trade_date"], trade["side"]) == (product.identifier, "2024-12-30", "PayShort")


@pytest.mark.parametrize("make, sides", [
    # The fixed leg, then the floating leg.
    (swap, {"LongReceive": ["LongReceive", "PayShort"], "PayShort": ["PayShort", "LongReceive"]}),
    # The pay leg, then the receive leg: a short position receives the pay leg.
    (basis_swap, {"LongReceive": ["PayShort", "LongReceive"], "PayShort": ["LongReceive", "PayShort"]}),
    (note, {"LongReceive": ["LongReceive"], "PayShort": ["PayShort"]}),
    (deposit, {"LongReceive": ["LongReceive"], "PayShort": ["PayShort"]}),
    # The domestic leg, then the foreign leg on the opposite side.
    (cross_currency_swap, {"LongReceive": ["LongReceive", "PayShort"], "PayShort": ["PayShort", "LongReceive"]}),
    (fix_float_swap, {"LongReceive": ["LongReceive", "PayShort"], "PayShort": ["PayShort", "LongReceive"]}),
])
def test_the_side_reaches_the_builder(make, sides):
    for side, legs in sides.items():
        assert [leg["side"] for leg in native.build_trade_dual(make(), side=side)["legs"]] == legs
        # The claims of each leg take its side.
        assert {c["leg_id"]: c["side"] for c in native.claims(make(), side=side)} == dict(enumerate(legs))


def test_the_swap_gives_its_own_spread_and_index_to_the_builder():
    legs = native.build_trade_dual(swap(spread=0.002))["legs"]
    assert legs[1]["market_index"] == "SOFR" and legs[1]["spread"] == 0.002
    assert native.build_trade_dual(swap())["legs"][1]["spread"] == 0.0


def test_the_basis_swap_gives_each_leg_its_index_and_spread():
    pay, receive = native.build_trade_dual(basis_swap(receive_spread=0.001))["legs"]
    assert (pay["market_index"], pay["spread"]) == ("SOFR", 0.0)
    assert (receive["market_index"], receive["spread"]) == ("TermSOFR3m", 0.001)
    # Quarterly on both legs by default: two years, eight periods.
    assert len(pay["coupon_notionals"]) == len(receive["coupon_notionals"]) == 8


# Position fields, and the domestic and foreign notionals the legs and the traded form get, on
# a swap of 1e6 domestic and 0.9e6 foreign: only the two-currency amounts size the legs.
CROSS_CURRENCY_POSITIONS = [
    ({"domestic_notional": 5e6}, (5e6, 0.9e6)),
    ({"foreign_notional": 2e6}, (1e6, 2e6)),
    ({"domestic_notional": 5e6, "foreign_notional": 2e6}, (5e6, 2e6)),
    ({"notional": 3e6}, (1e6, 0.9e6)),
    ({}, (1e6, 0.9e6)),
]


@pytest.mark.parametrize("make", CROSS_CURRENCY)
@pytest.mark.parametrize("position, notionals", CROSS_CURRENCY_POSITIONS)
def test_the_cross_currency_legs_take_the_trade_domestic_and_foreign_notionals(make, position, notionals):
    product = make()
    trade = native.build_trade_dual(product, **position)
    assert (trade["domestic_notional"], trade["foreign_notional"]) == notionals
    domestic, foreign = trade["legs"]
    assert (set(domestic["coupon_notionals"]), set(foreign["coupon_notionals"])) == ({notionals[0]}, {notionals[1]})
    assert (domestic["currency"], foreign["currency"]) == ("USD", "EUR")
    # Each leg exchanges its own notional at both ends.
    for leg, amount in zip(trade["legs"], notionals):
        assert [(c["kind"], c["amount"]) for c in leg["cashflows"] if "amount" in c] == \
            [("Disbursement", amount), ("Redemption", amount)]
    claims = native.claims(product, **position)
    assert {c["trade_id"] for c in claims} == {product.identifier}
    by_leg = {}
    for c in claims:
        by_leg.setdefault(c["leg_id"], set()).add(c["notional"])
    assert by_leg == {0: {notionals[0]}, 1: {notionals[1]}}
    assert (product.domestic_notional, product.foreign_notional) == (1e6, 0.9e6)


def test_the_cross_currency_swaps_give_their_indices_spreads_and_fixed_rate_to_the_builder():
    trade = native.build_trade_dual(cross_currency_swap(domestic_spread=0.001))
    domestic, foreign = trade["legs"]
    assert (domestic["market_index"], domestic["spread"]) == ("SOFR", 0.001)
    assert (foreign["market_index"], foreign["spread"]) == ("ESTR", 0.0)
    assert (trade["domestic_market_index"], trade["foreign_market_index"]) == ("SOFR", "ESTR")
    fixed = native.build_trade_dual(fix_float_swap())
    assert fixed["legs"][0]["rate"] == 0.03 and fixed["legs"][0]["market_index"] is None
    assert (fixed["legs"][1]["market_index"], fixed["legs"][1]["spread"]) == ("ESTR", 0.0)
    assert native.build_trade_dual(fix_float_swap(spread=0.002))["legs"][1]["spread"] == 0.002
    assert fixed["floating_index"] == "ESTR"


@pytest.mark.parametrize("make", CROSS_CURRENCY)
def test_cross_currency_claims_cover_both_legs_in_the_builder_order_whatever_the_trade_date(make):
    claims = native.claims(make())
    legs = [c["leg_id"] for c in claims]
    assert set(legs) == {0, 1} and legs == sorted(legs)
    assert native.claims(make(), trade_date="2020-01-01") == native.claims(make(), trade_date="2026-06-30")


def test_the_deposit_gives_its_discount_index_only_when_it_has_one():
    assert native.build_trade_dual(deposit())["legs"][0]["discount_index"] is None
    assert native.build_trade_dual(deposit(discount_index="SOFR"))["legs"][0]["discount_index"] == "SOFR"


def test_the_bond_carries_the_trade_settlement_terms():
    trade = native.build_trade_dual(bond(), pricing_anchor={"ZSpread": 0.01}, settlement_date="2025-01-17",
                                    spread_day_counter="Actual365")
    assert trade["pricing_anchor"] == {"ZSpread": 0.01}
    assert (trade["settlement_date"], trade["spread_day_counter"]) == ("2025-01-17", "Actual365")
    plain = native.build_trade_dual(bond(), pricing_anchor=ANCHOR)
    assert (plain["settlement_date"], plain["spread_day_counter"]) == (None, None)


# Product, build, the error's class, code and message.
BUILD_ERRORS = [
    (lambda: rv.Swap("S", "2025-01-15", "2027-01-15", 1e6, 0.03, "USD", rv.MarketIndex.VIX), "build_trade_dual",
     rv.RavelindValueError, "invalid_value", "Invalid value error: Index is not rate index"),
    (lambda: rv.Swap("S", "2025-01-15", "2027-01-15", 1e6, 0.03, "USD", rv.MarketIndex.VIX), "claims",
     rv.RavelindValueError, "invalid_value", "Invalid value error: Index is not rate index"),
    (lambda: note(payment_structure="EqualPayments"), "build_trade_dual", rv.RavelindValueError, "invalid_value",
     "Invalid value error: Equal payments structure is not compatible with floating rate leg"),
    (lambda: note(payment_structure="EqualPayments"), "claims", rv.RavelindValueError, "invalid_value",
     "Invalid value error: Equal payments structure is not compatible with floating rate leg"),
    (lambda: rv.RateFutures("F", "2025-03-19", "2025-06-18", 96.5, rv.MarketIndex.equity("ACME")), "build_trade",
     rv.RavelindValueError, "invalid_value", "Invalid value error: Index is not rate index"),
    (lambda: bond(), "build_trade_dual", ValueError, None, "bond Trade requires pricing_anchor"),
    (lambda: bond(), "claims", ValueError, None, "bond Trade requires pricing_anchor"),
    # A builder error comes before the missing anchor.
    (lambda: bond(first_coupon_date="2031-01-01"), "build_trade_dual", rv.RavelindValueError, "schedule",
     "MakeSchedule error: first date out of effective-termination date range"),
    (lambda: bond(payment_frequency="OtherFrequency"), "claims", rv.RavelindValueError, "invalid_value", None),
    # A maturity before the start is refused by the leg builder, not by the constructor.
    (lambda: rv.CrossCurrencySwap("X", "2027-01-15", "2025-01-15", 1e6, 0.9e6, "USD", "EUR", "SOFR", "ESTR"),
     "build_trade_dual", rv.RavelindValueError, "invalid_value", "Invalid value error: Dates must have at least two elements"),
    (lambda: rv.FixFloatCrossCurrencySwap("X", "2027-01-15", "2025-01-15", 1e6, 0.9e6, 0.03, "USD", "EUR", "ESTR"),
     "claims", rv.RavelindValueError, "invalid_value", "Invalid value error: Dates must have at least two elements"),
]


@pytest.mark.parametrize("make, build, cls, code, message", BUILD_ERRORS)
def test_builder_failures_and_a_usable_product_after_them(make, build, cls, code, message):
    product = make()
    before = product.to_dict()
    for _ in range(2):
        with pytest.raises(cls) as caught:
            getattr(native, build)(product)
        if code:
            assert caught.value.code == code
        else:
            assert type(caught.value) is ValueError
        if message:
            assert str(caught.value if not code else caught.value.message) == message
    assert product.to_dict() == before


def test_the_anchor_error_is_a_bare_value_error():
    with pytest.raises(ValueError) as caught:
        native.build_trade_dual(bond())
    assert type(caught.value) is ValueError and str(caught.value) == "bond Trade requires pricing_anchor"


def test_futures_are_sized_by_contracts_and_take_the_builder_defaults():
    trade = native.build_trade(futures(), num_contracts=10, notional=1e6, side="PayShort", trade_date="2025-03-01")
    assert (trade["notional"], trade["side"], trade["trade_date"]) == (10.0, "PayShort", "2025-03-01")
    assert trade["contract_size"] == 2500.0 and trade["futures_price"] == 96.5
    assert native.build_trade(futures())["notional"] == 1.0
    assert native.build_trade(futures(contract_size=1e6))["contract_size"] == 1e6
    # The index's own rate definition.
    assert "Actual360" in native.build_trade(futures())["rate_definition"]


# ---------------------------------------------------------------- claims

@pytest.mark.parametrize("make, position", NOTIONAL_PRODUCTS)
def test_claims_carry_the_product_identifier_and_the_effective_notional(make, position):
    product = make()
    claims = native.claims(product, notional=2e6, **position)
    assert claims and {c["trade_id"] for c in claims} == {product.identifier}
    assert {c["notional"] for c in claims} == {2e6}
    assert {c["notional"] for c in native.claims(product, **position)} == {1e6}


@pytest.mark.parametrize("make, position", NOTIONAL_PRODUCTS)
def test_claims_ignore_the_trade_date(make, position):
    product = make()
    assert native.claims(product, trade_date="2020-01-01", **position) == \
        native.claims(product, trade_date="2026-06-30", **position)


def test_the_swap_claims_cover_both_legs_in_the_builder_order():
    claims = native.claims(swap())
    legs = [c["leg_id"] for c in claims]
    assert set(legs) == {0, 1} and legs == sorted(legs)


def test_bond_claims_take_the_trade_side_and_need_the_anchor():
    assert {c["side"] for c in native.claims(bond(), pricing_anchor=ANCHOR)} == {"LongReceive"}
    assert {c["side"] for c in native.claims(bond(), pricing_anchor=ANCHOR, side="PayShort")} == {"PayShort"}
    with pytest.raises(ValueError, match="^bond Trade requires pricing_anchor$"):
        native.claims(bond(), side="PayShort")


def test_a_python_subclass_builds_from_its_terms():
    class Desk(rv.Swap):
        def to_dict(self):
            return {}

    trade = native.build_trade_dual(Desk("S9", "2025-01-15", "2027-01-15", 1e6, 0.03, "USD", "SOFR"))
    assert trade["identifier"] == "S9" and trade["notional"] == 1e6


def test_a_product_from_another_thread_is_refused_before_it_builds():
    import threading

    product = swap()
    seen = []
    worker = threading.Thread(target=lambda: seen.append(_raised(lambda: native.build_trade_dual(product))))
    worker.start()
    worker.join()
    assert isinstance(seen[0], RuntimeError) and str(seen[0]).endswith("Swap is unsendable, but sent to another thread")


def test_objects_that_are_no_built_in_product_have_no_build():
    for other in (rv.Instrument("X"), rv.CallScheduleEntry("2030-06-15"), object()):
        with pytest.raises(TypeError, match="not a built-in product"):
            native.build_trade_dual(other)
    with pytest.raises(TypeError, match="no such build"):
        native.build_trade(swap())
    with pytest.raises(TypeError, match="no such build"):
        native.claims(futures())


def _raised(call):
    try:
        call()
    except BaseException as error:  # noqa: BLE001 - the error is the result
        return error
    return None
