#pragma once
// What a pricer asks of the market, and the small request records the
// simulated market models also speak.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ad/dual.hpp"
#include "core/instrument_type.hpp"
#include "core/model_calibration_configuration.hpp"
#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "time/date.hpp"
#include "utils/error.hpp"

namespace ravelind {

struct MarketData;

// One constructed element, by market index.
struct ConstructedElementRequest {
    enum class Kind : std::uint8_t {
        DiscountCurve,
        DividendCurve,
        // A dividend curve if one is supplied; left out of the answer otherwise.
        OptionalDividendCurve,
        CreditCurve,
        VolatilitySurface,
        VolatilityCube,
        Simulation,
    };

    Kind kind;
    MarketIndex market_index;

    static ConstructedElementRequest discount_curve(MarketIndex i) { return {Kind::DiscountCurve, std::move(i)}; }
    static ConstructedElementRequest dividend_curve(MarketIndex i) { return {Kind::DividendCurve, std::move(i)}; }
    static ConstructedElementRequest optional_dividend_curve(MarketIndex i) {
        return {Kind::OptionalDividendCurve, std::move(i)};
    }
    static ConstructedElementRequest credit_curve(MarketIndex i) { return {Kind::CreditCurve, std::move(i)}; }
    static ConstructedElementRequest volatility_surface(MarketIndex i) {
        return {Kind::VolatilitySurface, std::move(i)};
    }
    static ConstructedElementRequest volatility_cube(MarketIndex i) { return {Kind::VolatilityCube, std::move(i)}; }
    static ConstructedElementRequest simulation(MarketIndex i) { return {Kind::Simulation, std::move(i)}; }

    friend bool operator==(const ConstructedElementRequest&, const ConstructedElementRequest&) = default;
};

struct FixingRequest {
    MarketIndex market_index;
    Date date;
    // A fixing the pricer can do without: missing, it is left out of the answer.
    bool optional = false;

    friend bool operator==(const FixingRequest&, const FixingRequest&) = default;
};

// The conversion of `currency` into `counter_currency` (absent: the base
// currency of the context). Answers deal in spot rates; `date` is not used.
struct FxRequest {
    std::optional<Date> date;
    std::optional<Currency> counter_currency;
    Currency currency;

    friend bool operator==(const FxRequest&, const FxRequest&) = default;
};

// A rate index fixed on `fixing_date`, accruing from `start` to `end`.
struct ForwardRateRequest {
    MarketIndex market_index;
    Date fixing_date;
    std::optional<Date> start;
    std::optional<Date> end;

    // The rate of the observation from an answer: a stored fixing when
    // anchoring and the fixing date is before the evaluation date, else
    // projected from the index's curve over start to end.
    Result<Dual> resolve_index_rate(const MarketData& answer, const Date& evaluation_date, bool anchor_fixings) const;

    friend bool operator==(const ForwardRateRequest&, const ForwardRateRequest&) = default;
};

// The spot value of an index on a date.
struct SpotRequest {
    MarketIndex market_index;
    Date date;

    friend bool operator==(const SpotRequest&, const SpotRequest&) = default;
};

// A discount factor of the index's curve to a date; answered by the simulated
// market models, never part of a market-data request.
struct DiscountRequest {
    MarketIndex market_index;
    Date date;

    friend bool operator==(const DiscountRequest&, const DiscountRequest&) = default;
};

// Five independent parts, each absent until set; each `with_` replaces its part.
class MarketDataRequest {
public:
    MarketDataRequest with_calibration_request(ModelCalibrationConfiguration calibration) && {
        calibration_ = std::move(calibration);
        return std::move(*this);
    }
    MarketDataRequest with_constructed_elements_request(std::vector<ConstructedElementRequest> elements) && {
        constructed_elements_ = std::move(elements);
        return std::move(*this);
    }
    MarketDataRequest with_fixings_request(std::vector<FixingRequest> fixings) && {
        fixings_ = std::move(fixings);
        return std::move(*this);
    }
    MarketDataRequest with_fx_request(std::vector<FxRequest> fx) && {
        fx_ = std::move(fx);
        return std::move(*this);
    }
    MarketDataRequest with_pricer_configuration_request(std::vector<InstrumentType> types) && {
        pricer_configurations_ = std::move(types);
        return std::move(*this);
    }

    const std::optional<ModelCalibrationConfiguration>& calibration() const { return calibration_; }
    const std::optional<std::vector<ConstructedElementRequest>>& constructed_elements() const {
        return constructed_elements_;
    }
    const std::optional<std::vector<FixingRequest>>& fixings() const { return fixings_; }
    const std::optional<std::vector<FxRequest>>& fx() const { return fx_; }
    const std::optional<std::vector<InstrumentType>>& pricer_configurations() const { return pricer_configurations_; }

    friend bool operator==(const MarketDataRequest&, const MarketDataRequest&) = default;

private:
    std::optional<ModelCalibrationConfiguration> calibration_;
    std::optional<std::vector<ConstructedElementRequest>> constructed_elements_;
    std::optional<std::vector<FixingRequest>> fixings_;
    std::optional<std::vector<FxRequest>> fx_;
    std::optional<std::vector<InstrumentType>> pricer_configurations_;
};

}  // namespace ravelind
