/*
 * Gathers the terms of a deposit as optional settings and describes them to the shared maker frame
 * through a traits specialisation. The traits pair dates with tenors and list what must be
 * present; build relies on that list when it dereferences the settings. Unlike the fixed-rate
 * bond's maker, this one has a side and names no resolution settings, since it holds no calendar
 * or convention.
 */
#pragma once
// The deposit builder: one fixed-rate period from start to maturity, with no
// schedule settings, so the dates stay as given.

#include <optional>
#include <string>

#include "ad/dual.hpp"
#include "core/side.hpp"
#include "currencies/currency.hpp"
#include "indices/market_index.hpp"
#include "instruments/fixedincome/fixed_rate_deposit.hpp"
#include "instruments/make_frame.hpp"
#include "rates/rate_definition.hpp"
#include "time/date.hpp"
#include "time/period.hpp"

namespace ravelind {

// Numbers are plain in both forms; the differentiable form makes the rate a
// new input.
template <class T>
struct MakeFixedRateDeposit : maker::Frame<MakeFixedRateDeposit<T>> {
    // Required, and stored in the deposit as given.
    std::optional<std::string> identifier;
    std::optional<Date> start_date;
    // Stands in for start_date through date_slots; build itself reads the date.
    std::optional<Period> start_tenor;
    std::optional<Date> maturity_date;
    std::optional<Period> maturity_tenor;
    // Required; it becomes the notional of the leg, while the trade's notional is a separate
    // field.
    std::optional<double> notional;
    // The annual deposit rate.
    std::optional<double> rate;
    // Required with the rate, as build needs both to form the leg's InterestRate.
    std::optional<RateDefinition> rate_definition;
    std::optional<Currency> currency;
    // 100 when unset.
    std::optional<double> units;
    // May stay unset; otherwise the leg and the deposit receive the same index.
    std::optional<MarketIndex> discount_index;
    // LongReceive when unset.
    std::optional<Side> side;

    // Field and type must agree with the declarations above, so a changed type needs an edit in
    // both places.
    RAVELIND_MAKER_SETTING(MakeFixedRateDeposit, identifier, std::string)
    RAVELIND_MAKER_SETTING(MakeFixedRateDeposit, start_date, Date)
    RAVELIND_MAKER_SETTING(MakeFixedRateDeposit, start_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeFixedRateDeposit, maturity_date, Date)
    RAVELIND_MAKER_SETTING(MakeFixedRateDeposit, maturity_tenor, Period)
    RAVELIND_MAKER_SETTING(MakeFixedRateDeposit, notional, double)
    RAVELIND_MAKER_SETTING(MakeFixedRateDeposit, rate, double)
    RAVELIND_MAKER_SETTING(MakeFixedRateDeposit, rate_definition, RateDefinition)
    RAVELIND_MAKER_SETTING(MakeFixedRateDeposit, currency, Currency)
    RAVELIND_MAKER_SETTING(MakeFixedRateDeposit, units, double)
    RAVELIND_MAKER_SETTING(MakeFixedRateDeposit, discount_index, MarketIndex)
    RAVELIND_MAKER_SETTING(MakeFixedRateDeposit, side, Side)

    Result<FixedRateDeposit<T>> build() const;
};

// Gives the shared frame code its view of this maker through labels and member pointers.
template <class T>
struct maker::MakerTraits<MakeFixedRateDeposit<T>> {
    using M = MakeFixedRateDeposit<T>;
    static constexpr std::string_view name = "MakeFixedRateDeposit";
    // Two slots suffice, as a single period has no first coupon date to choose.
    static constexpr std::array date_slots{
        date_slot("Start date", &M::start_date, &M::start_tenor),
        date_slot("Maturity date", &M::maturity_date, &M::maturity_tenor),
    };
    // Covers the settings build dereferences. Units, discount index and side are absent because
    // build copes with them unset.
    static constexpr auto required = std::tuple{
        maker::notional(&M::notional),
        maker::required("Start date", &M::start_date),
        maker::required("Maturity date", &M::maturity_date),
        maker::required("Rate", &M::rate),
        maker::required("Rate definition", &M::rate_definition),
        maker::required("Currency", &M::currency),
        maker::required("Identifier", &M::identifier),
    };
};

// build has its body in make_fixed_rate_deposit.cpp, so a further T needs an instantiation there.
extern template struct MakeFixedRateDeposit<double>;
extern template struct MakeFixedRateDeposit<Dual>;

}  // namespace ravelind
