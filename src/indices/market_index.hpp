#pragma once
// The name of an observable: a rate index with known conventions, VIX, an
// equity, an FX pair, a collateral discount curve, a credit entity or any
// other named index. The key of every market-data map.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "currencies/currency.hpp"
#include "currencies/fx_pair.hpp"
#include "utils/error.hpp"
#include "utils/record.hpp"

namespace ravelind {

class RateIndexDetails;

class MarketIndex {
public:
    // Declaration order; the 49 rate indices come first, then VIX, then the
    // variants with data.
    enum class Kind : std::uint8_t {
        FedFunds, CDI, DESTR, KOFR, ZARONIA,
        BBSW1m, BBSW2m, BBSW3m, BBSW4m, BBSW6m,
        BKBM1m, BKBM2m, BKBM3m, BKBM4m, BKBM6m,
        NIBOR1m, NIBOR3m, NIBOR6m, NIBOR12m,
        SHIBOR1d, SHIBOR1w, SHIBOR2w, SHIBOR1m, SHIBOR3m, SHIBOR6m, SHIBOR12m,
        EURIBOR1w, SOFR, SOFRCompounded, TermSOFR1m, TermSOFR3m, TermSOFR6m, TermSOFR12m,
        ESTR, EURIBOR1m, EURIBOR3m, EURIBOR6m, EURIBOR12m,
        SONIA, TONAR, TIBOR3m, TIBOR6m, SARON, CORRA, AONIA, NZONIA, NOWA, SWESTR, ICP,
        VIX,
        Equity, FxPair, Collateral, Credit, Other,
    };
    static constexpr std::size_t rate_index_count = 49;
    static constexpr std::size_t plain_count = 50;
    static constexpr std::size_t variant_count = 55;

    // A plain index (a rate index or VIX); stops for a kind that carries data.
    MarketIndex(Kind plain);  // NOLINT: plain kinds convert implicitly
    static MarketIndex equity(std::string name);
    static MarketIndex fx_pair(const ravelind::FxPair& pair);
    static MarketIndex collateral(Currency currency, Currency collateral_currency);
    static MarketIndex credit(std::string name);
    static MarketIndex other(std::string name);

    // Never fails: plain names in any ASCII case, "€STR", and the forms
    // FxPair(...), Credit(...) and Collateral(.../...); anything else is Other.
    static MarketIndex from_str(std::string_view text);

    Kind kind() const { return kind_; }
    bool is_plain() const { return kind_ <= Kind::VIX; }
    bool is_rate_index() const { return kind_ < Kind::VIX; }
    // The name of Equity, Credit and Other (empty for the other variants).
    const std::string& name() const { return name_; }
    // The pair of FxPair.
    const ravelind::FxPair& pair() const { return pair_; }
    // The currencies of Collateral.
    Currency currency() const { return currency_; }
    Currency collateral_currency() const { return collateral_currency_; }

    // "SOFR", "EQ:ABC", "FxPair(USDEUR)", "COLL:USD/EUR", "CREDIT:ABC", or Other's name.
    std::string to_string() const;
    // "SOFR", Equity("ABC"), Collateral(USD, EUR), FxPair(FxPair { base: USD, quote: EUR }).
    std::string debug() const;

    // The conventions of a rate index; InvalidValue "Index is not rate index" otherwise.
    Result<RateIndexDetails> rate_index_details() const;

    friend bool operator==(const MarketIndex&, const MarketIndex&) = default;

private:
    explicit MarketIndex(Kind kind, int) : kind_(kind) {}

    Kind kind_;
    std::string name_;
    ravelind::FxPair pair_;
    Currency currency_ = Currency::USD;
    Currency collateral_currency_ = Currency::USD;
};

// The variant name of a kind, as records write it ("EURIBOR6m", "Collateral").
std::string_view variant_name(MarketIndex::Kind kind);

template <>
struct record::Codec<MarketIndex> {
    static ReadResult<MarketIndex> read(Source& s);
    static void write(Sink& sink, const MarketIndex& index);
};

}  // namespace ravelind

template <>
struct std::hash<ravelind::MarketIndex> {
    std::size_t operator()(const ravelind::MarketIndex& index) const noexcept;
};

template <>
struct fmt::formatter<ravelind::MarketIndex> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(const ravelind::MarketIndex& index, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(index.to_string(), ctx);
    }
};
