/*
 * Exposes the IMM date and code functions to Python as static methods of a class without instance
 * data. Each method binds its arguments, converts them, checks them against the ranges the date
 * arithmetic needs, calls `IMM`, and wraps the answer as a date, text or bool. The two predicates
 * answer False for a date or code that does not qualify, while the encoding and resolving methods
 * raise a value error. The next-date and next-code methods come in pairs that share one helper and
 * differ only in how the resulting date is wrapped.
 */
#include "time/imm_class.hpp"

#include "common/conversion.hpp"
#include "lib/args.hpp"
#include "lib/value_class.hpp"
#include "time/date_class.hpp"
#include "time/imm.hpp"

namespace ravelind::py {

namespace {

// Works on bytes, so every multibyte UTF-8 character fails. The cast matters because plain char
// may be signed, and a byte such as 0xC3 would then compare as a negative number and pass. Empty
// text passes here and is left to the IMM code check.
bool is_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Months 3, 6, 9 and 12 leave no remainder; May gives 5 % 3 = 2 and is outside the cycle.
bool in_main_cycle(const Date& date) { return date.month() % 3 == 0; }

bool is_imm_date_in(const Date& date, bool main_cycle) {
    return IMM::is_imm_date(date) && (!main_cycle || in_main_cycle(date));
}

// The result is a view and not a copy, so the Python argument has to outlive its use. Passing
// false for the main cycle accepts codes of all twelve months.
PyResult<std::string_view> checked_code(PyObject* value, std::string_view function, std::string_view argument) {
    const auto code = RV_TRY(text_arg(value, function, argument));
    // The ASCII test comes first, so the library check sees only single-byte characters.
    if (!is_ascii(code) || !IMM::is_imm_code(code, false))
        return PyFail(errors::invalid_value("invalid IMM code: expected a month letter and one ASCII year digit"));
    return code;
}

// The reference date, nonempty and in years 1..last_year, so that the
// library's decade and next-date arithmetic stays representable.
PyResult<Date> checked_reference(PyObject* value, std::int32_t last_year) {
    const Date date = RV_TRY(conversion::extract_date(value));
    // The emptiness test short-circuits, so the year is read only from a real date.
    if (date.is_empty() || date.year() < 1 || date.year() > last_year)
        return PyFail(errors::invalid_value(
            fmt::format("reference_date must be nonempty and have a year in 1..{}", last_year)));
    return date;
}

// A null pointer means that the optional argument was left out, which selects true. An explicit
// None is not treated as missing and goes to `bool_arg`.
PyResult<bool> main_cycle_arg(PyObject* value, std::string_view function) {
    if (!value) return true;
    return bool_arg(value, function, "main_cycle");
}

// Serves both a caller's date and a computed next date, so both pass the same check. The code
// keeps only the last digit of the year: dates in the same month ten years apart share a code,
// which is why decoding needs a reference date.
PyResult<Ref> code_of(const Date& date) {
    if (!IMM::is_imm_date(date) || date.year() < 1 || date.year() > 9999)
        return PyFail(errors::invalid_value("expected an IMM date with year in 1..9999"));
    return text(IMM::code(date));
}

PyResult<Ref> is_imm_date_method(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"date", "main_cycle", nullptr};
    const auto [date_arg, cycle_arg] = RV_TRY(bind<2>(args, kwargs, "O|O:is_imm_date", keywords));
    const bool main_cycle = RV_TRY(main_cycle_arg(cycle_arg, "is_imm_date"));
    const Date date = RV_TRY(conversion::extract_date(date_arg));
    return boolean(is_imm_date_in(date, main_cycle));
}

PyResult<Ref> is_imm_code_method(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"code", "main_cycle", nullptr};
    const auto [code_arg, cycle_arg] = RV_TRY(bind<2>(args, kwargs, "O|O:is_imm_code", keywords));
    const auto code = RV_TRY(text_arg(code_arg, "is_imm_code", "code"));
    const bool main_cycle = RV_TRY(main_cycle_arg(cycle_arg, "is_imm_code"));
    // Text that is no IMM code gives False instead of an error; only arguments of a wrong type
    // fail.
    return boolean(is_ascii(code) && IMM::is_imm_code(code, main_cycle));
}

PyResult<Ref> code_method(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"imm_date", nullptr};
    const auto [date_arg] = RV_TRY(bind<1>(args, kwargs, "O:code", keywords));
    return code_of(RV_TRY(conversion::extract_date(date_arg)));
}

PyResult<Ref> date_method(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"imm_code", "reference_date", nullptr};
    const auto [code_arg, reference_arg] = RV_TRY(bind<2>(args, kwargs, "OO:date", keywords));
    const auto code = RV_TRY(checked_code(code_arg, "date", "imm_code"));
    // A year digit recurs after ten years, so the match can lie ten years past the reference. With
    // code Z9 and a reference of 31 December 9989 the match is in December 9999, the last year
    // allowed.
    const Date reference = RV_TRY(checked_reference(reference_arg, 9989));
    return DateClass::make(IMM::date(code, reference));
}

// The format string carries the Python function name for binding errors, and `function` carries it
// for conversion errors, so both must name the same method.
PyResult<Date> next_date_of(PyObject* args, PyObject* kwargs, const char* format, const char* function) {
    static const char* const keywords[] = {"reference_date", "main_cycle", nullptr};
    const auto [reference_arg, cycle_arg] = RV_TRY(bind<2>(args, kwargs, format, keywords));
    const bool main_cycle = RV_TRY(main_cycle_arg(cycle_arg, function));
    // The next IMM date can fall in the following year: a reference late in December 9998 leads
    // into 9999. A reference late in December 9999 would lead into year 10000.
    const Date reference = RV_TRY(checked_reference(reference_arg, 9998));
    return IMM::next_date(reference, main_cycle);
}

PyResult<Ref> next_date_method(PyObject*, PyObject* args, PyObject* kwargs) {
    return DateClass::make(RV_TRY(next_date_of(args, kwargs, "O|O:next_date", "next_date")));
}

PyResult<Ref> next_code_method(PyObject*, PyObject* args, PyObject* kwargs) {
    return code_of(RV_TRY(next_date_of(args, kwargs, "O|O:next_code", "next_code")));
}

// The code resolved against the reference date, then stepped to the next IMM date.
PyResult<Date> checked_next_with_code(PyObject* args, PyObject* kwargs, const char* format, const char* function) {
    static const char* const keywords[] = {"imm_code", "reference_date", "main_cycle", nullptr};
    const auto [code_arg, reference_arg, cycle_arg] = RV_TRY(bind<3>(args, kwargs, format, keywords));
    const auto code_text = RV_TRY(text_arg(code_arg, function, "imm_code"));
    // The type of the flag is checked before the content of the code, so a wrong `main_cycle` is
    // reported ahead of a malformed code.
    const bool main_cycle = RV_TRY(main_cycle_arg(cycle_arg, function));
    if (!is_ascii(code_text) || !IMM::is_imm_code(code_text, false))
        return PyFail(errors::invalid_value("invalid IMM code: expected a month letter and one ASCII year digit"));
    const Date reference = RV_TRY(checked_reference(reference_arg, 9989));
    const Date next = IMM::next_date_with_code(code_text, main_cycle, reference);
    // The reference limit does not cover the extra step. Code Z9 with a reference late in December
    // 9989 resolves to December 9999, and the IMM date after that is in year 10000.
    if (next.year() > 9999) return PyFail(errors::invalid_value("next IMM date exceeds year 9999"));
    return next;
}

PyResult<Ref> next_date_with_code_method(PyObject*, PyObject* args, PyObject* kwargs) {
    return DateClass::make(RV_TRY(checked_next_with_code(args, kwargs, "OO|O:next_date_with_code", "next_date_with_code")));
}

PyResult<Ref> next_code_with_code_method(PyObject*, PyObject* args, PyObject* kwargs) {
    return code_of(RV_TRY(checked_next_with_code(args, kwargs, "OO|O:next_code_with_code", "next_code_with_code")));
}

// The empty last entry ends the table. In each text, the part before `--` is the signature that
// Python splits off for introspection, so it has to agree with the keywords and defaults in the
// method.
PyMethodDef methods[] = {
    method<&is_imm_date_method>(
        "is_imm_date",
        "is_imm_date(date, main_cycle=True)\n--\n\nWhether `date` is a third Wednesday; main_cycle restricts to quarterly months.",
        METH_STATIC),
    method<&is_imm_code_method>(
        "is_imm_code",
        "is_imm_code(code, main_cycle=True)\n--\n\nWhether `code` is a case-insensitive two-character ASCII IMM code.",
        METH_STATIC),
    method<&code_method>(
        "code", "code(imm_date)\n--\n\nEncodes any monthly IMM date, rejecting non-IMM dates and years outside 1..9999.",
        METH_STATIC),
    method<&date_method>(
        "date",
        "date(imm_code, reference_date)\n--\n\nResolves a code to the first matching IMM date on or after reference_date.",
        METH_STATIC),
    method<&next_date_method>("next_date",
                              "next_date(reference_date, main_cycle=True)\n--\n\nReturns the first IMM date strictly after reference_date.",
                              METH_STATIC),
    method<&next_date_with_code_method>(
        "next_date_with_code",
        "next_date_with_code(imm_code, reference_date, main_cycle=True)\n--\n\n"
        "Returns the next IMM date after resolving imm_code against reference_date.",
        METH_STATIC),
    method<&next_code_method>("next_code",
                              "next_code(reference_date, main_cycle=True)\n--\n\nEncodes the first IMM date strictly after reference_date.",
                              METH_STATIC),
    method<&next_code_with_code_method>(
        "next_code_with_code",
        "next_code_with_code(imm_code, reference_date, main_cycle=True)\n--\n\n"
        "Encodes the next IMM date after resolving imm_code against reference_date.",
        METH_STATIC),
    {},
};

}  // namespace

// The instance size is a bare object header because there is nothing to store, and no constructor
// function is supplied.
PyResult<PyObject*> IMMClass::type() {
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        ClassSpec spec;
        spec.name = "ravelind.IMM";
        spec.doc = "Static IMM date/code utilities. Main-cycle months are March, June, September and December.";
        spec.basicsize = sizeof(PyObject);
        spec.methods = methods;
        return build_type(spec);
    });
}

}  // namespace ravelind::py
