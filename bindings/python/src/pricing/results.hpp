#pragma once
// The Python `EvaluationResults`: what one evaluation returns, held as Python
// code supplied it or as converted from the library results, with the
// conversions both ways and the cashflow rows behind its tables.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/evaluation_results.hpp"
#include "lib/ref.hpp"

namespace ravelind::py {

// One cashflow as the Python class keeps it: dates and codes stay texts, so
// a malformed one fails only when converted to the library table.
struct CashflowRow {
    std::optional<CouponDetails> coupon_details;
    std::string payment_date;
    std::string type;
    double amount = 0.0;
    std::optional<double> fixing;
    double accrual_period = 0.0;
    std::string currency;
    std::optional<double> caplet_strike;
    std::optional<double> floorlet_strike;
    std::uint64_t leg_index = 0;
};

struct ResultsData {
    Date evaluation_date;
    std::string identifier;
    std::optional<double> price;
    std::optional<double> yield_to_maturity;
    std::optional<double> modified_duration;
    std::optional<double> z_spread;
    std::optional<double> oas;
    std::optional<double> fair_rate;
    // As reported: labels may repeat; empty differs from absent.
    std::optional<std::vector<std::pair<std::string, double>>> sensitivities;
    std::optional<std::vector<CashflowRow>> cashflows;
};

struct EvaluationResultsClass {
    static PyResult<PyObject*> type();
    // An instance of the class itself.
    static PyResult<Ref> from_rv(const EvaluationResults& results);
    // An instance of the class or of a subclass as the library results; the
    // first cashflow row that does not convert is the error.
    static PyResult<EvaluationResults> to_rv(PyObject* object);
    static bool is_instance(PyObject* object);
    static const ResultsData& value_of(PyObject* object);
};

}  // namespace ravelind::py

template <>
struct ravelind::record::RecordTraits<ravelind::py::CashflowRow> {
    static constexpr std::string_view name = "CashflowInput";
    static constexpr UnknownFields unknown = UnknownFields::Skip;
    static constexpr auto fields = std::tuple{
        field("coupon_details", &py::CashflowRow::coupon_details),
        field("payment_date", &py::CashflowRow::payment_date),
        field("type", &py::CashflowRow::type).also_named("cashflow_type"),
        field("amount", &py::CashflowRow::amount),
        field("fixing", &py::CashflowRow::fixing),
        defaulted("accrual_period", &py::CashflowRow::accrual_period),
        field("currency", &py::CashflowRow::currency),
        field("caplet_strike", &py::CashflowRow::caplet_strike),
        field("floorlet_strike", &py::CashflowRow::floorlet_strike),
        defaulted("leg_index", &py::CashflowRow::leg_index),
    };
};
