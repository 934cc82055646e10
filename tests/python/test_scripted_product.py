"""ScriptedProduct: reading its dict (keys, second names, defaults, failures and their
order), the dict it writes, the mapping protocol, and its named maker."""

import dataclasses
import threading

import pytest

import ravelind as rv

EVENT = {"date": "2030-01-01", "code": "x = 1;"}
LGM = {"market_index": "SOFR",
       "model": {"Lgm": {"lambda": 0.0, "parameter_source": {"Fixed": {"sigma": 0.01}}}}}
HULL_WHITE = {"market_index": "ESTR",
              "model": {"HullWhite": {"alpha": 0.03, "parameter_source": {"Fixed": {"sigma": 0.02}}}}}
BROWNIAN = {"market_index": {"Equity": "ABC"},
            "model": {"BrownianMotion": {"dividend_rate": 0.01, "parameter_source": {"Fixed": {"volatility": 0.2}}}}}
PRODUCT_KEYS = "one of `identifier`, `name`, `events`, `currency`, `discount_index`, `result_variable`, `models`"
EVENT_KEYS = "one of `date`, `event_date`, `code`, `script`"


def base(**changes):
    record = {"events": [EVENT], "currency": "USD"}
    record.update(changes)
    return record


def read(record):
    return rv.ScriptedProduct.from_dict(record).to_dict()


# What a record reads to: the entries of to_dict that differ from the defaults.
DEFAULTS = {"name": "script", "events": [EVENT], "currency": "USD", "discount_index": None,
            "result_variable": None, "models": []}
READS = [
    ("minimal", base(), {}),
    ("identifier alone", base(identifier="Swap10"), {"name": "Swap10"}),
    ("name", base(name="Swap10"), {"name": "Swap10"}),
    ("second names of an event", base(events=[{"event_date": "2030-01-01", "script": "x = 1;"}]), {}),
    ("event keys in any order", base(events=[{"code": "x = 1;", "event_date": rv.Date(2030, 1, 1)}]), {}),
    ("event date as a Date", base(events=[{"date": rv.Date(2030, 1, 1), "code": "x = 1;"}]), {}),
    ("currency object", base(currency=rv.Currency.EUR), {"currency": "EUR"}),
    ("discount index None", base(discount_index=None), {}),
    ("discount index name", base(discount_index="ESTR"), {"discount_index": "ESTR"}),
    ("discount index object", base(discount_index=rv.MarketIndex.SOFR), {"discount_index": "SOFR"}),
    ("discount index with data", base(discount_index={"Other": "OIS"}), {"discount_index": {"Other": "OIS"}}),
    ("result variable None", base(result_variable=None), {}),
    ("result variable", base(result_variable="x"), {"result_variable": "x"}),
    ("models in the given order", base(models=(LGM, HULL_WHITE)), {"models": [LGM, HULL_WHITE]}),
    ("events as a tuple, out of date order",
     base(events=({"date": "2031-01-01", "code": "y = 2;"}, EVENT)),
     {"events": [{"date": "2031-01-01", "code": "y = 2;"}, EVENT]}),
]


@pytest.mark.parametrize("name, record, differs", READS, ids=[r[0] for r in READS])
def test_records_read(name, record, differs):
    assert read(record) == dict(DEFAULTS, **differs)


@dataclasses.dataclass
class EventData:
    event_date: str
    script: str


@dataclasses.dataclass
class ProductData:
    identifier: str
    events: list
    currency: str


def test_dataclass_instances_read_like_their_dicts():
    product = ProductData("D", [EventData("2030-01-01", "x = 1;")], "USD")
    assert read(product) == dict(DEFAULTS, name="D")


DESERIALIZATION = "deserialization"
FAILURES = [
    # The record reader: unknown, duplicate, missing keys (at the record that holds them), wrong values.
    ("capital N", base(Name="x"), DESERIALIZATION, None, f"unknown field `Name`, expected {PRODUCT_KEYS}"),
    ("notes", base(notes="x"), DESERIALIZATION, None, f"unknown field `notes`, expected {PRODUCT_KEYS}"),
    ("name twice", base(name="a", identifier="a"), DESERIALIZATION, None, "duplicate field `name`"),
    ("identifier then name", {"identifier": "a", "name": "b", "events": [EVENT], "currency": "USD"},
     DESERIALIZATION, None, "duplicate field `name`"),
    ("neither events nor currency", {}, DESERIALIZATION, None, "missing field `events`"),
    ("no currency", {"events": [EVENT]}, DESERIALIZATION, None, "missing field `currency`"),
    ("lower-case currency", base(currency="usd"), DESERIALIZATION, "currency", "unknown variant `usd`"),
    ("name None", base(name=None), DESERIALIZATION, "name", "unexpected type: NoneType"),
    ("currency None", base(currency=None), DESERIALIZATION, "currency", "expected either a str or dict for enum"),
    ("models None", base(models=None), DESERIALIZATION, "models", "unexpected type: NoneType"),
    ("events None", base(events=None), DESERIALIZATION, "events", "unexpected type: NoneType"),
    ("events a dict", base(events={"date": "2030-01-01"}), DESERIALIZATION, "events", "unexpected type: dict"),
    ("event key unknown", base(events=[EVENT, dict(EVENT, when=1)]), DESERIALIZATION, "events[1]",
     f"unknown field `when`, expected {EVENT_KEYS}"),
    ("event date twice", base(events=[dict(EVENT, event_date="2030-01-01")]), DESERIALIZATION, "events[0]",
     "duplicate field `date`"),
    ("code twice", base(events=[dict(EVENT, script="y = 1;")]), DESERIALIZATION, "events[0]",
     "duplicate field `code`"),
    ("event without keys", base(events=[{}]), DESERIALIZATION, "events[0]", "missing field `date`"),
    ("event without code", base(events=[{"date": "2030-01-01"}]), DESERIALIZATION, "events[0]",
     "missing field `code`"),
    ("bad second date, as written", base(events=[EVENT, {"event_date": "2030-02-30", "code": "x"}]),
     DESERIALIZATION, "events[1].event_date", "Date parsing error"),
    ("code a number", base(events=[{"date": "2030-01-01", "code": 5}]), DESERIALIZATION, "events[0].code",
     "unexpected type: int"),
    ("malformed model", base(models=[{"market_index": "SOFR"}]), DESERIALIZATION, "models[0]",
     "missing field `model`"),
    # The class's own rules, after the record.
    ("no events", base(events=[]), "invalid_value", None, "a script must contain at least one event"),
    ("a script that does not parse", base(events=[EVENT, {"date": "2031-06-30", "code": "x = ;"}]), "parsing", None,
     "parsing script event dated 2031-06-30: Parsing error: "),
    ("two models for SOFR", base(models=[LGM, HULL_WHITE, LGM]), "invalid_value", None,
     "duplicate script model for 'SOFR'"),
    # The checks run in order: record, events, models.
    ("record before events", base(events=[], Name=1), DESERIALIZATION, None, "unknown field `Name`"),
    ("events before models", base(events=[], models=[LGM, LGM]), "invalid_value", None,
     "a script must contain at least one event"),
]


@pytest.mark.parametrize("name, record, code, path, message", FAILURES, ids=[f[0] for f in FAILURES])
def test_reading_failures(name, record, code, path, message):
    with pytest.raises(rv.RavelindError) as caught:
        rv.ScriptedProduct.from_dict(record)
    error = caught.value
    assert (error.code, error.path, error.operation) == (code, path, "ScriptedProduct.from_dict")
    assert message in error.message
    if code == DESERIALIZATION:
        assert isinstance(error, rv.RavelindValueError)
        assert error.message.startswith("Deserialization error: invalid scripted product: ")
    if code == "invalid_value":
        assert error.message == message  # a plain ValueError, reported as invalid_value


def test_identical_models_for_one_index_are_still_two():
    with pytest.raises(rv.RavelindValueError, match="duplicate script model for 'ESTR'"):
        rv.ScriptedProduct.from_dict(base(models=[HULL_WHITE, HULL_WHITE]))


def test_the_written_dict():
    product = rv.ScriptedProduct.from_dict(
        {"models": [HULL_WHITE, BROWNIAN], "currency": "EUR", "result_variable": "v", "discount_index": "ESTR",
         "events": [{"script": "v = 0; v pays 1;", "event_date": "2031-01-01"}], "identifier": "P"})
    written = product.to_dict()
    assert list(written) == ["name", "events", "currency", "discount_index", "result_variable", "models"]
    assert list(written["events"][0]) == ["date", "code"]
    # The model records are library record dicts: keys sorted at every level.
    assert list(written["models"][0]) == ["market_index", "model"]
    assert list(written["models"][1]["model"]["BrownianMotion"]) == ["dividend_rate", "parameter_source"]
    assert written == {"name": "P", "events": [{"date": "2031-01-01", "code": "v = 0; v pays 1;"}], "currency": "EUR",
                       "discount_index": "ESTR", "result_variable": "v", "models": [HULL_WHITE, BROWNIAN]}
    again = rv.ScriptedProduct.from_dict(written)
    assert type(again) is rv.ScriptedProduct and again.to_dict() == written
    assert product.to_dict() is not product.to_dict()
    assert product.keys() == list(written)
    assert dict(product) == written
    assert product["currency"] == "EUR"
    with pytest.raises(KeyError):
        product["identifier"]
    assert repr(product) == "ScriptedProduct(" + ", ".join(f"{k}={v!r}" for k, v in written.items()) + ")"
    assert (product.name, product.identifier) == ("P", "P")


def test_the_class_has_no_constructor_and_from_dict_makes_this_class():
    with pytest.raises(TypeError):
        rv.ScriptedProduct()
    with pytest.raises(TypeError):
        rv.ScriptedProduct(events=[EVENT], currency="USD")
    assert type(rv.ScriptedProduct.from_dict(base())) is rv.ScriptedProduct


def test_docstrings():
    assert rv.ScriptedProduct.from_dict.__doc__ == (
        "Builds a script from events [{date, code}], currency, and optional model assignments.")
    assert rv.ScriptedProduct.to_dict.__doc__ == "Returns the script specification, including its native model schemas."
    assert rv.ScriptedProduct.name.__doc__ == "Product name."
    assert rv.ScriptedProduct.identifier.__doc__ == "Product identifier (an alias for name)."
    assert rv.ScriptedProduct.keys.__doc__ == "Keys in the serialized dictionary; supports dict(obj)."


def test_products_are_immutable_and_usable_from_any_thread():
    product = rv.ScriptedProduct.from_dict(base(name="T"))
    with pytest.raises(AttributeError):
        product.name = "U"
    seen = []
    worker = threading.Thread(target=lambda: seen.append((product.to_dict(), product.name)))
    worker.start()
    worker.join()
    assert seen == [(dict(DEFAULTS, name="T"), "T")]


# ---------------------------------------------------------------- the named maker

def test_make_scripted_product_counts_event_tenors_from_the_reference_date(sofr):
    maker = rv.MakeScriptedProduct(identifier="M", currency="USD", result_variable="v",
                                   event_tenors=[("1Y", "v = 0; v pays 1;"), ("6M", "w = 2;")])
    assert type(maker) is rv.MakeScriptedProduct and issubclass(rv.MakeScriptedProduct, rv.MakeInstrument)
    assert rv.MakeScriptedProduct.__doc__.startswith("Reusable maker for ScriptedProduct;")
    with pytest.raises(rv.UnresolvedProductErr, match="ScriptedProduct requires explicit events instead of event_tenors"):
        maker.build()
    with sofr.context() as context:
        product = maker.build_using(context)
    assert type(product) is rv.ScriptedProduct
    assert product.to_dict() == {"name": "M", "events": [{"date": "2025-01-02", "code": "v = 0; v pays 1;"},
                                                         {"date": "2024-07-02", "code": "w = 2;"}],
                                 "currency": "USD", "discount_index": None, "result_variable": "v", "models": []}
    # from_dict receives no reference date: the maker's own is used for the tenors only.
    own = rv.MakeScriptedProduct(currency="USD", reference_date="2025-03-03", event_tenors=[("1M", "x = 1;")])
    with sofr.context() as context:
        assert own.build_using(context).to_dict()["events"] == [{"date": "2025-04-03", "code": "x = 1;"}]
    explicit = rv.MakeScriptedProduct(currency="USD", events=[EVENT])
    assert explicit.build().to_dict() == DEFAULTS
    with pytest.raises(rv.RavelindValueError, match="a script must contain at least one event"):
        rv.MakeScriptedProduct(currency="USD", events=[]).build()
