/*
 * Lets Python compose, evaluate and serialise payoff expression trees. The two-operand builders,
 * the bound methods and the arithmetic operators all end in `binary`, which reads both operands
 * through PayoffOpsClass::extract, so expression objects, plain numbers and serialised records can
 * be mixed freely. The resulting tree is wrapped by make in a new object and the operands stay
 * untouched. The leaves come from Const and from a single Index object attached to the class when
 * the type is built.
 */
#include "instruments/coupons/payoff_ops_class.hpp"

#include "common/conversion.hpp"
#include "common/representation.hpp"
#include "instruments/coupons/coupon_numbers.hpp"
#include "lib/args.hpp"
#include "lib/value_class.hpp"

namespace ravelind::py {

namespace {

using Object = Native<PayoffOps>;
using Kind = PayoffOps::Kind;

// The left operand is read first, so its error wins when both are bad. Both are local copies,
// which is why they can be moved into the new node without changing the Python operands.
PyResult<Ref> binary(Kind kind, PyObject* left, PyObject* right) {
    PayoffOps a = RV_TRY(PayoffOpsClass::extract(left));
    PayoffOps b = RV_TRY(PayoffOpsClass::extract(right));
    return PayoffOpsClass::make(PayoffOps::binary(kind, std::move(a), std::move(b)));
}

// The argument formats name the method in binding errors.
constexpr char max_format[] = "OO:Max";
constexpr char min_format[] = "OO:Min";
constexpr char times_format[] = "OO:Times";
constexpr char plus_format[] = "OO:Plus";
constexpr char minus_format[] = "OO:Minus";
// Lower case belongs to the bound methods and upper case to the static builders, so an error names
// the one that was called.
constexpr char floor_format[] = "O:max";
constexpr char cap_format[] = "O:min";

// K picks the node kind and Format the name in errors. The first parameter is unused because the
// builders are static and both operands are passed explicitly.
template <Kind K, const char* Format>
PyResult<Ref> builder(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"left", "right", nullptr};
    const auto [left, right] = RV_TRY(bind<2>(args, kwargs, Format, keywords));
    return binary(K, left, right);
}

PyResult<Ref> const_method(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"value", nullptr};
    const auto [value] = RV_TRY(bind<1>(args, kwargs, "O:Const", keywords));
    // Stricter than extract: only a number is read here, not an expression or a record. NaN and
    // infinity are refused before they can enter a tree.
    const double number = RV_TRY(coupons::finite(RV_TRY(float_arg(value, "Const", "value"))));
    return PayoffOpsClass::make(PayoffOps::constant(number));
}

// `max` and `min`: the expression bounded below or above by `other`.
template <Kind K, const char* Format>
PyResult<Ref> bound_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"other", nullptr};
    const auto [other] = RV_TRY(bind<1>(args, kwargs, Format, keywords));
    // The other side may be a plain number: Index.max(0.02) becomes Max(Index, 0.02), which at a
    // fixing of 0.01 evaluates to 0.02.
    return binary(K, self, other);
}

PyResult<Ref> eval_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"index_fixing", nullptr};
    const auto [fixing] = RV_TRY(bind<1>(args, kwargs, "O:eval", keywords));
    // The fixing is a decimal, so three percent is 0.03. It must be finite, by the same rule as
    // the constants.
    const double x = RV_TRY(coupons::finite(RV_TRY(float_arg(fixing, "eval", "index_fixing"))));
    // Evaluation can fail even for a finite fixing; that native error is raised in Python. For
    // Times(Max(Index, 0.02), 2), a fixing of 0.015 gives 0.02 times 2, which is 0.04.
    auto value = Object::of(self).eval(x);
    if (!value) return PyFail(conversion::rv_err(value.error()));
    return checked(PyFloat_FromDouble(*value));
}

// The record as Python data; the Index leaf alone is {"Index": None}.
PyResult<Ref> to_dict_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {nullptr};
    RV_CHECK(bind<0>(args, kwargs, ":to_dict", keywords));
    const PayoffOps& payoff = Object::of(self);
    // The leaf has no operand to write, so None stands as its value. This applies only when Index
    // is the whole expression; inside a larger tree it is left to the shared conversion.
    if (payoff.kind() == Kind::Index) {
        auto out = RV_TRY(checked(PyDict_New()));
        RV_CHECK(checked_status(PyDict_SetItemString(out.get(), variant_name(Kind::Index).data(), Py_None)));
        return out;
    }
    return to_python(payoff);
}

PyResult<Ref> from_dict_method(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const keywords[] = {"obj", nullptr};
    const auto [obj] = RV_TRY(bind<1>(args, kwargs, "O:from_dict", keywords));
    // Accepts whatever extract accepts: beside the record, a number gives a constant and an
    // existing expression gives a copy.
    return PayoffOpsClass::make(RV_TRY(PayoffOpsClass::extract(obj)));
}

// `+`, `-` and `*` with an expression on either side; `*` keeps the
// expression as its left operand.
template <Kind K>
PyObject* operator_slot(PyObject* a, PyObject* b) {
    return entry([&]() -> PyResult<Ref> {
        // Python calls the same slot for reflected operations, so the expression may be on either
        // side: in 2 - Index, `a` is the number.
        const bool left = PayoffOpsClass::is_instance(a);
        const bool right = PayoffOpsClass::is_instance(b);
        // NotImplemented hands the decision back to the interpreter, which can then raise its own
        // TypeError. The slot must return an owned reference, hence the borrow.
        if (!left && !right) return Ref::borrow(Py_NotImplemented);
        // 2 * Index is stored as Times(Index, 2), the same tree as Index * 2. The order must be
        // kept for Minus: 2 - Index at a fixing of 0.03 is 1.97, and swapped operands would give
        // -1.97.
        if (K == Kind::Times && !left) return binary(K, b, a);
        return binary(K, a, b);
    });
}

constexpr const char class_doc[] =
    "Payoff expression over one index fixing, for option-embedded coupons.\n\n"
    "Index and Const are the leaves; Max, Min, Times, Plus and Minus compose them. The operators +, - and *\n"
    "also build expressions, and the methods max and min apply a floor and a cap. An option-embedded coupon\n"
    "pays notional x accrual x (payoff evaluated at the fixing + spread).";

// Python names are case-sensitive, so the static builder Max and the bound method max stand side
// by side in one table.
PyMethodDef methods[] = {
    method<&const_method>("Const", "Const(value)\n--\n\nA constant payoff.", METH_STATIC),
    method<&builder<Kind::Max, max_format>>("Max", "Max(left, right)\n--\n\nThe larger of two payoffs.", METH_STATIC),
    method<&builder<Kind::Min, min_format>>("Min", "Min(left, right)\n--\n\nThe smaller of two payoffs.", METH_STATIC),
    method<&builder<Kind::Times, times_format>>("Times", "Times(left, right)\n--\n\nThe product of two payoffs.", METH_STATIC),
    method<&builder<Kind::Plus, plus_format>>("Plus", "Plus(left, right)\n--\n\nThe sum of two payoffs.", METH_STATIC),
    method<&builder<Kind::Minus, minus_format>>("Minus", "Minus(left, right)\n--\n\nThe difference of two payoffs.",
                                  METH_STATIC),
    method<&bound_method<Kind::Max, floor_format>>("max", "max($self, other)\n--\n\nThis payoff floored at `other`."),
    method<&bound_method<Kind::Min, cap_format>>("min", "min($self, other)\n--\n\nThis payoff capped at `other`."),
    method<&eval_method>("eval",
                         "eval($self, index_fixing)\n--\n\nEvaluates the native expression at a decimal index fixing."),
    method<&to_dict_method>("to_dict", "to_dict($self)\n--\n\nReturns the serialized expression tree."),
    method<&from_dict_method>(
        "from_dict", "from_dict(obj)\n--\n\nReconstructs the native expression tree from its serialized representation.",
        METH_STATIC),
    method<&representation::keys_method>("keys", representation::keys_doc),
    {},
};

}  // namespace

PyResult<PyObject*> PayoffOpsClass::type() {
    static ProcessOnce once;
    return once.get([]() -> PyResult<Ref> {
        // No constructor function is set in this spec; the objects are made by the builders, the
        // operators and the dict reader.
        ClassSpec spec;
        spec.name = "ravelind.PayoffOps";
        spec.doc = class_doc;
        spec.basicsize = sizeof(Object);
        spec.methods = methods;
        spec.slots = representation::mapping_slots(&Object::dealloc);
        // The operator slots are added to the mapping slots already in the list; assigning a new
        // list would lose those and the deallocator.
        spec.slots.push_back({Py_nb_add, reinterpret_cast<void*>(&operator_slot<Kind::Plus>)});
        spec.slots.push_back({Py_nb_subtract, reinterpret_cast<void*>(&operator_slot<Kind::Minus>)});
        spec.slots.push_back({Py_nb_multiply, reinterpret_cast<void*>(&operator_slot<Kind::Times>)});
        // Kept at hand to make the Index object below. PayoffOpsClass::make would call type()
        // again while this once is still running.
        auto cls = RV_TRY(build_type(spec));
        // One Index object for the life of the class.
        auto index = RV_TRY(Object::make(reinterpret_cast<PyTypeObject*>(cls.get()), PayoffOps::index()));
        // The attribute is set before the class is handed out, so no caller sees it without Index.
        // A failure here fails the whole type.
        RV_CHECK(checked_status(PyObject_SetAttrString(cls.get(), "Index", index.get())));
        return cls;
    });
}

PyResult<Ref> PayoffOpsClass::make(PayoffOps payoff) {
    PyObject* cls = RV_TRY(type());
    return Object::make(reinterpret_cast<PyTypeObject*>(cls), std::move(payoff));
}

bool PayoffOpsClass::is_instance(PyObject* object) { return instance_of(object, type()); }

// The object must already be known to be a PayoffOps; extract tests this before it calls here.
const PayoffOps& PayoffOpsClass::value_of(PyObject* object) { return Object::of(object); }

PyResult<PayoffOps> PayoffOpsClass::extract(PyObject* value) {
    if (is_instance(value)) return value_of(value);
    // Numbers are tried before the record. A bool counts as a number, so True becomes the constant
    // 1.0; NaN is refused, and an integer too large for a double keeps its overflow error. Text is
    // no number here and goes on to the record reader.
    if (auto number = RV_TRY(coupons::as_number(value))) return PayoffOps::constant(RV_TRY(coupons::finite(*number)));
    return conversion::from_py<PayoffOps>(value, "payoff operations");
}

}  // namespace ravelind::py
