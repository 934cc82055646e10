"""The user guides held to the module: every Python example of the README and
of docs/*.md runs and asserts what its guide states; every number a guide's
prose states is asserted by one of its examples; the key tables of the
records are the readers' own keys, defaults and treatment of other keys; the
variant tables are the readers' variants, and the bond anchor's checks what
its reader refuses; the compatibility table is what a
pricing context accepts; the request table of the products guide is what
valuation answers for the guide's own trades; the products guide shows each
class with its own signature, and its maker table is the makers' own rules;
and the column table of the results is what a result's tables hold."""

import ast
import functools
import inspect
import math
import pathlib
import re
from decimal import Decimal

import pytest

import ravelind as rv
import ravelind_testing as native

ROOT = pathlib.Path(__file__).resolve().parents[2]
GUIDES = sorted((ROOT / "docs").glob("*.md")) + [ROOT / "README.md"]
FENCE = re.compile(r"^```(.*)$")


def name_of(path):
    return str(path.relative_to(ROOT))


# ---------------------------------------------------------------- reading a guide

def fenced_blocks(path):
    """(first line, info string, code) of every fenced block, in order."""
    blocks, info, start, lines = [], None, 0, []
    for number, line in enumerate(path.read_text().splitlines(), 1):
        fence = FENCE.match(line)
        if info is None and fence:
            info, start, lines = fence.group(1).strip(), number + 1, []
        elif info is not None and line.startswith("```"):
            blocks.append((start, info, "\n".join(lines)))
            info = None
        elif info is not None:
            lines.append(line)
    assert info is None, f"{name_of(path)}: a fenced block is not closed"
    return blocks


def python_blocks(path):
    """The examples that run: blocks marked `python`; `python no-run` marks one that does not."""
    runs = []
    for start, info, code in fenced_blocks(path):
        words = info.split()
        if words[:1] == ["python"] and "no-run" not in words[1:]:
            runs.append((start, code))
    return runs


def prose_lines(path):
    """(line number, text) of the lines outside fenced blocks and HTML comments."""
    out, fenced, comment = [], False, False
    for number, line in enumerate(path.read_text().splitlines(), 1):
        if line.startswith("```"):
            fenced = not fenced
            continue
        if fenced:
            continue
        if comment or line.startswith("<!--"):
            comment = "-->" not in line
            continue
        out.append((number, line))
    return out


@functools.cache
def namespace_of(path):
    """Runs the guide's examples in order in one namespace, as a reader who
    follows the guide would, and returns the namespace."""
    namespace = {"__name__": "__guide__"}
    for start, code in python_blocks(path):
        # Blank lines first, so that a failure names the guide's own line.
        exec(compile("\n" * (start - 1) + code, str(path), "exec"), namespace)
    return namespace


def split_cells(line):
    return [cell.strip() for cell in line.strip().strip("|").split("|")]


def code_spans(cell):
    return re.findall(r"`([^`]*)`", cell)


def marked_tables(path, kind):
    """{name: (line, text between the marker and the table, header, rows, table
    line numbers)} of the tables after the markers `<!-- kind: name -->` (or
    `<!-- kind -->`)."""
    lines = path.read_text().splitlines()
    marker = re.compile(r"^<!-- " + kind + r"(?::\s*(\S+))? -->$")
    tables = {}
    for number, line in enumerate(lines):
        found = marker.match(line)
        if not found:
            continue
        name = found.group(1) or kind
        assert name not in tables, f"{name_of(path)}:{number + 1}: {name} is marked twice"
        between, rows, header, table_lines = [], [], None, set()
        for offset, following in enumerate(lines[number + 1:], number + 2):
            if following.startswith("|"):
                table_lines.add(offset)
                cells = split_cells(following)
                if header is None:
                    header = cells
                elif not set(following) <= set("|-: "):
                    assert len(cells) == len(header), f"{name_of(path)}: {name}: wrong number of cells in {following}"
                    rows.append(dict(zip(header, cells)))
            elif header is not None:
                break
            else:
                between.append(following)
        assert header is not None, f"{name_of(path)}:{number + 1}: no table after the marker of {name}"
        tables[name] = (number + 1, " ".join(between), header, rows, table_lines)
    return tables


# ---------------------------------------------------------------- the examples run

@pytest.mark.parametrize("path", GUIDES, ids=name_of)
def test_every_example_of_the_guide_runs(path):
    namespace_of(path)


def test_the_guides_have_examples_and_mark_few_as_not_run():
    for path in GUIDES:
        blocks = [info for _, info, _ in fenced_blocks(path) if info.split()[:1] == ["python"]]
        if name_of(path) in ("docs/configurations.md", "docs/scripting.md", "docs/products.md", "README.md"):
            assert python_blocks(path), f"{name_of(path)} has no example that runs"
        assert sum("no-run" in info for info in blocks) <= 1, f"{name_of(path)} marks too many examples not to run"


def test_the_first_hour_of_the_readme_is_short():
    lines = (ROOT / "README.md").read_text().splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("## The first hour"))
    end = next(i for i in range(start + 1, len(lines)) if lines[i].startswith("## "))
    section = lines[start:end]
    while section and not section[-1].strip():
        section.pop()
    assert len(section) <= 30, f"README.md: the first hour has {len(section)} lines"
    assert start < next(i for i, line in enumerate(lines) if line.startswith("## Using it"))


# A number in prose: not part of a word, an identifier, a date or a time; 1,000,000 is one number, and a
# comma, colon or full stop after a number ends it.
NUMBER = re.compile(r"(?<![\w.\-/:^,])-?\d{1,3}(?:,\d{3})+(?:\.\d+)?%?(?![\w\-/^%]|[.,:]\d)"
                    r"|(?<![\w.\-/:^,])-?\d+(?:\.\d+)?(?:e-?\d+)?%?(?![\w\-/^%]|[.,:]\d)")
MONTHS = "January|February|March|April|May|June|July|August|September|October|November|December"
DATE_WORDS = re.compile(r"\b(?:\d{1,2} )?(?:" + MONTHS + r")(?: \d{4})?\b")


def stated_numbers(line):
    """The numbers a prose line states, outside dates (its code spans and links blanked by `stated_lines`)."""
    numbers = []
    for n in NUMBER.findall(DATE_WORDS.sub(" ", line)):
        value = number_value(n)
        # 0 and 1 are every weight's bounds, and four digits from 1900 on a year.
        if value in (0, 1) or (n.isdigit() and 1900 <= value < 2100):
            continue
        numbers.append(n)
    return numbers


def number_value(number):
    """The exact value of a number as written (2.0000000000000013 is not 2)."""
    return Decimal(number.rstrip("%").replace(",", ""))


def values_of(number):
    """What a stated number may be written as in code: itself, and a percentage as a fraction."""
    value = number_value(number)
    return (value, value / 100) if number.endswith("%") else (value,)


# The columns of the marked tables that the tests below hold to the code.
CHECKED_COLUMNS = {"keys": {"Key", "Default"}, "variants": {"Variant"},
                   "compatibility": {"Instrument type", "Accepted pricers"}, "requests": None, "makers": None,
                   "columns": None}


def unchecked_text(path):
    """The prose lines, with the cells of the checked columns of marked tables blanked."""
    checked = {}
    for kind, columns in CHECKED_COLUMNS.items():
        for _, _, header, _, table_lines in marked_tables(path, kind).values():
            blank = [i for i, name in enumerate(header) if columns is None or name in columns]
            checked.update({line: blank for line in table_lines})
    for number, line in prose_lines(path):
        if number in checked:
            cells = split_cells(line)
            line = " | ".join("" if i in checked[number] else cell for i, cell in enumerate(cells))
        yield number, line


def stated_lines(path):
    """(line number, text) of the prose that states numbers: the unchecked text
    with its links and its code spans (which may run over lines) blanked,
    except a span that is one number."""
    numbered = list(unchecked_text(path))
    text = "\n".join(line for _, line in numbered)
    blank = lambda m: re.sub(r"[^\n]", " ", m.group(0))
    text = re.sub(r"`([^`]*)`", lambda m: m.group(1) if NUMBER.fullmatch(m.group(1)) else blank(m), text)
    text = re.sub(r"\[[^\]]*\]\([^)]*\)", blank, text)
    return [(number, line) for (number, _), line in zip(numbered, text.split("\n"))]


def asserted_numbers(path):
    """The numbers written in the `assert` statements of the guide's examples
    that run, a statement's continuation lines and comments included."""
    numbers = set()
    for _, code in python_blocks(path):
        lines = code.splitlines()
        for node in ast.walk(ast.parse(code)):
            if isinstance(node, ast.Assert):
                # 1_000_000 is one number.
                text = re.sub(r"(?<=\d)_(?=\d)", "", "\n".join(lines[node.lineno - 1:node.end_lineno]))
                numbers.update(number_value(n) for n in NUMBER.findall(text))
    return numbers


@pytest.mark.parametrize("path", [p for p in GUIDES if name_of(p) in ("docs/configurations.md", "docs/scripting.md",
                                                                       "docs/products.md", "docs/README.md")],
                         ids=name_of)
def test_every_number_a_guide_states_is_asserted_by_its_examples(path):
    asserted = asserted_numbers(path)
    missing = [f"{name_of(path)}:{number}: {n}" for number, line in stated_lines(path)
               for n in stated_numbers(line) if not asserted.intersection(values_of(n))]
    assert not missing, "numbers stated but asserted by no example:\n" + "\n".join(missing)


# ---------------------------------------------------------------- key and variant tables

RECORD_GUIDES = [ROOT / "docs" / "configurations.md", ROOT / "docs" / "scripting.md"]


def shown(value):
    """A default as the guides write it: the Python value, texts in double quotes."""
    if isinstance(value, str):
        return f'"{value}"'
    if isinstance(value, dict):
        return "{" + ", ".join(f'"{k}": {shown(v)}' for k, v in value.items()) + "}"
    if isinstance(value, list):
        return "[" + ", ".join(shown(v) for v in value) + "]"
    return repr(value)


def all_marked(kind):
    tables = {}
    for path in RECORD_GUIDES:
        for name, table in marked_tables(path, kind).items():
            assert name not in tables, f"{name} has two {kind} tables"
            tables[name] = (path, *table)
    return tables


def test_every_record_the_module_reads_has_its_table():
    # The compatibility table lists the instrument types.
    covered = set(all_marked("keys")) | set(all_marked("variants")) | {"InstrumentType"}
    assert sorted(set(native.record_names()) - covered) == []
    assert sorted(covered - set(native.record_names())) == []


@pytest.mark.parametrize("name", sorted(all_marked("keys")))
def test_a_key_table_lists_exactly_the_keys_of_its_reader(name):
    path, start, between, header, rows, _ = all_marked("keys")[name]
    where = f"{name_of(path)}:{start}: {name}"
    layout = native.record_layout(name)
    assert "keys" in layout, f"{where} is a tagged record: give it a variants table"
    assert header[:3] == ["Key", "Value", "Default"], where
    policy = {"refused": "Other keys are refused.", "ignored": "Other keys are ignored."}[layout["unknown"]]
    assert policy in between, f"{where}: the text before the table must say: {policy}"
    fields = []
    for key, field, presence, default in layout["keys"]:
        if not fields or fields[-1][0] != field:
            fields.append((field, set(), presence, default))
        fields[-1][1].add(key)
    assert [sorted(code_spans(row["Key"])) for row in rows] == [sorted(keys) for _, keys, _, _ in fields], \
        f"{where}: the reader's keys, in order, are {[sorted(k) for _, k, _, _ in fields]}"
    for row, (field, _, presence, default) in zip(rows, fields):
        cell = row["Default"]
        if presence == "required":
            assert cell == "required", f"{where}: {field} is required"
        else:
            assert code_spans(cell)[:1] == [shown(default)], f"{where}: {field} defaults to `{shown(default)}`"


@pytest.mark.parametrize("name", sorted(all_marked("variants")))
def test_a_variant_table_lists_exactly_the_variants_of_its_reader(name):
    path, start, _, header, rows, _ = all_marked("variants")[name]
    where = f"{name_of(path)}:{start}: {name}"
    variants = native.record_layout(name)["variants"]
    assert header[0] == "Variant", where
    assert [code_spans(row["Variant"])[0] for row in rows] == [v for v, _ in variants], where
    if "Data" in header:
        for row, (variant, shape) in zip(rows, variants):
            assert (row["Data"] == "none") == (shape == "unit"), f"{where}: {variant} carries data: {shape}"


# What a bond's anchor may hold: what the Checked column says of a kind, as
# the numbers its reader refuses.
ANCHOR_NUMBERS = {"NaN": math.nan, "infinity": math.inf, "minus infinity": -math.inf, "zero": 0.0,
                  "minus one": -1.0, "the least double above zero": 5e-324}
NOT_FINITE = {"NaN", "infinity", "minus infinity"}
REFUSED_BY = {"finite": NOT_FINITE, "finite and above zero": NOT_FINITE | {"zero", "minus one"}}


@pytest.mark.parametrize("row", all_marked("variants")["BondPricingAnchor"][4],
                         ids=lambda row: "".join(code_spans(row["Variant"])[:1]))
def test_the_anchor_table_gives_each_kind_its_example_and_its_checks(row):
    kind = code_spans(row["Variant"])[0]
    example = ast.literal_eval(code_spans(row["Example"])[0])
    assert list(example) == [kind] and rv.BondPricingAnchor.from_dict(example).to_dict() == example
    refused = set()
    for name, number in ANCHOR_NUMBERS.items():
        try:
            rv.BondPricingAnchor.from_dict({kind: number})
        except rv.RavelindValueError:
            refused.add(name)
    assert refused == REFUSED_BY[row["Checked"]], f"{kind} refuses {sorted(refused)}"


# ---------------------------------------------------------------- compatibility

CONFIGURATIONS = ROOT / "docs" / "configurations.md"
IMPLEMENTATIONS = [name for name, _ in native.record_layout("PricerImplementation")["variants"]]
INSTRUMENT_TYPES = [name for name, _ in native.record_layout("InstrumentType")["variants"]]


def accepted(instrument_type, pricer):
    """Whether a pricing context accepts the configuration when it is entered."""
    configuration = rv.PricerConfiguration.from_dict({"instrument_type": instrument_type, "pricer": pricer})
    quotes = rv.QuoteStore.from_dict({"reference_date": "2024-01-02", "quotes": []})
    context = rv.PricingContext(quotes, [], pricer_configurations=[configuration])
    try:
        with context:
            return True
    except rv.RavelindValueError as refused:
        assert "is incompatible with instrument type" in refused.message
        return False


def test_the_compatibility_table_is_what_a_context_accepts():
    _, _, header, rows, _ = marked_tables(CONFIGURATIONS, "compatibility")["compatibility"]
    table = {code_spans(row["Instrument type"])[0]: code_spans(row["Accepted pricers"]) for row in rows}
    assert list(table) == INSTRUMENT_TYPES
    for instrument_type, pricers in table.items():
        found = [p for p in IMPLEMENTATIONS if accepted(instrument_type, p if p not in ("Loan", "TreeBased",
                                                                                       "BackwardFourierEvolution")
                                                        else {p: {}})]
        assert pricers == found, f"{instrument_type} accepts {found}"


# ---------------------------------------------------------------- what each product answers

PRODUCTS = ROOT / "docs" / "products.md"
RESULT_OF = {"Value": "price", "Sensitivities": "sensitivities", "FairRate": "fair_rate", "Cashflows": "cashflows",
             "YieldToMaturity": "yield_to_maturity", "ModifiedDuration": "modified_duration", "ZSpread": "z_spread",
             "OAS": "oas"}


def test_the_request_table_covers_every_product_class_and_request():
    _, _, header, rows, _ = marked_tables(PRODUCTS, "requests")["requests"]
    assert header[1:] == list(RESULT_OF)
    classes = [code_spans(row["Class"])[0] for row in rows]
    products = [name for name in dir(rv) if isinstance(getattr(rv, name), type)
                and issubclass(getattr(rv, name), rv.Instrument) and name != "Instrument"]
    assert sorted(classes) == sorted(products)


@pytest.mark.parametrize("row", marked_tables(PRODUCTS, "requests")["requests"][3],
                         ids=lambda row: "".join(code_spans(row["Class"])[:1]))
def test_each_request_the_table_answers_gives_a_result_and_each_other_none(row):
    namespace = namespace_of(PRODUCTS)
    name = code_spans(row["Class"])[0]
    trade, context = namespace["trades"][name], namespace["context"]
    assert type(trade.instrument).__name__ == name
    with context:
        for request, attribute in RESULT_OF.items():
            cell = row[request]
            if cell.startswith("refused"):
                with pytest.raises(rv.RavelindValueError) as refused:
                    context.evaluate(trade, [request])
                assert refused.value.message.endswith(code_spans(cell)[0]), f"{name}: {request}"
                continue
            result = getattr(context.evaluate(trade, [request]), attribute)
            if cell == "yes":
                assert result is not None, f"{name} answers no {request}"
            else:
                assert cell == "—", f"{name}: {request}: a cell is yes, — or refused with its message"
                assert result is None, f"{name} answers {request}"


# ---------------------------------------------------------------- signatures and makers

PRODUCT_CLASSES = sorted(name for name in dir(rv) if isinstance(getattr(rv, name), type)
                         and issubclass(getattr(rv, name), rv.Instrument) and name != "Instrument")


def prose_code_spans(path):
    """The code spans of the prose, a span running over lines joined by single spaces."""
    text = "\n".join(line for _, line in prose_lines(path))
    return [" ".join(span.split()) for span in re.findall(r"`([^`]*)`", text)]


@pytest.mark.parametrize("name", PRODUCT_CLASSES + ["Trade"])
def test_the_products_guide_shows_each_class_with_its_own_signature(name):
    shown = [span for span in prose_code_spans(PRODUCTS) if span.startswith(name + "(")]
    assert shown, f"docs/products.md shows no signature of {name}"
    assert shown[0] == f"{name}{inspect.signature(getattr(rv, name))}", f"docs/products.md: {name}"


# One entry of the dates cell: a date, the tenor that may stand for it, what the tenor counts from, and
# whether the date may be left out.
DATE_ENTRY = re.compile(r"^`(\w+)` or `(\w+)` from (?:the reference date|`(\w+)`)(, optional)?$")
# What the last cell says of each flag of a kind's rules.
MAKER_FLAGS = {"dates_default_to_anchors": "an optional date left out is its anchor",
               "from_dict": "built by `ScriptedProduct.from_dict`, without `reference_date`",
               "initial_observation": "the first floating coupon's observation from the context"}


def maker_dates(cell):
    if cell == "none":
        return []
    out = []
    for entry in cell.split("; "):
        found = DATE_ENTRY.match(entry)
        assert found, f"docs/products.md: a dates entry reads `date` or `tenor` from ..., not {entry}"
        date, tenor, anchor, optional = found.groups()
        out.append((date, tenor, anchor or "reference", bool(optional)))
    return out


MAKER_ROWS = marked_tables(PRODUCTS, "makers")["makers"][3]


def test_the_maker_table_lists_every_maker():
    makers = sorted(name for name in dir(rv) if name.startswith("Make") and isinstance(getattr(rv, name), type))
    assert sorted(code_spans(row["Maker"])[0] for row in MAKER_ROWS) == makers


@pytest.mark.parametrize("row", MAKER_ROWS, ids=lambda row: code_spans(row["Maker"])[0])
def test_a_maker_row_is_the_rules_of_its_product_kind(row):
    maker = code_spans(row["Maker"])[0]
    rules = native.maker_rules()
    if maker == "MakeInstrument":
        assert row["Builds"] == "any other class"
        kind = rules[""]
    else:
        product = code_spans(row["Builds"])[0]
        assert getattr(rv, maker).__doc__.startswith(f"Reusable maker for {product};"), maker
        kind = rules[product]
    assert maker_dates(row["Dates, or their tenors"]) == kind["dates"], maker
    calendar = {"index": "the `calendar` given, else the index's", "none": "the `calendar` given, else none"}
    assert row["Tenors move on"] == f"{calendar[kind['calendar']]}; `{kind['convention']}`", maker
    said = [flag for flag, text in MAKER_FLAGS.items() if kind[flag]]
    assert row["Also"] == ("; ".join(MAKER_FLAGS[flag] for flag in said) if said else "—"), maker


# ---------------------------------------------------------------- the tables of a result

DOCS_README = ROOT / "docs" / "README.md"


def test_the_column_table_is_what_the_guides_results_hold():
    rows = marked_tables(DOCS_README, "columns")["columns"][3]
    table = {code_spans(row["Table"])[0]: row["Columns"] for row in rows}
    results = namespace_of(DOCS_README)["results"]
    assert list(table) == ["cashflows", "coupons", "cashflow_summary", "sensitivities"]
    plain = list(results.cashflows.columns)
    assert code_spans(table["cashflows"]) == plain
    coupons = list(results.coupons.columns)
    assert table["coupons"].startswith("the columns of `cashflows`, then ") and coupons[:len(plain)] == plain
    assert code_spans(table["coupons"])[1:] == coupons[len(plain):]
    assert code_spans(table["cashflow_summary"]) == list(results.cashflow_summary.columns)
    assert code_spans(table["sensitivities"]) == list(results.sensitivities.columns)


def test_each_table_of_a_result_names_in_its_docstring_the_columns_of_the_column_table():
    rows = marked_tables(DOCS_README, "columns")["columns"][3]
    for row in rows:
        name = code_spans(row["Table"])[0]
        doc = getattr(rv.EvaluationResults, name).__doc__
        assert doc.count("Columns:") == 1, f"EvaluationResults.{name}: its docstring lists its columns once"
        assert code_spans(doc.split("Columns:")[1]) == code_spans(row["Columns"]), f"EvaluationResults.{name}"
