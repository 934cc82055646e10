/*
 * Rates are stored one per ordered pair, and rates for other pairs are worked out at lookup and
 * not kept. A lookup treats currencies as nodes and stored pairs as links that can be walked both
 * ways. The pillar functions expose the stored rates themselves, so sensitivities refer to the
 * quoted pairs and not to derived ones.
 */
#include "quotes/fx_store.hpp"

#include <cmath>
#include <deque>
#include <utility>

#include <fmt/format.h>

#include "utils/float_text.hpp"

namespace ravelind {

namespace {

std::string pair_label(const FxPair& pair) { return fmt::format("{}/{}", pair.base, pair.quote); }

}  // namespace

Result<FxStore> FxStore::from_records(const std::vector<FxRateRecord>& records) {
    FxStore store;
    // The first refused rate ends the build, and the partly filled store is dropped.
    for (const FxRateRecord& r : records) RV_CHECK(store.add_fx_rate(r.base, r.quote, Dual::constant(nested_constant(r.rate))));
    return store;
}

Result<void> FxStore::add_fx_rate(Currency base, Currency quote, const Dual& rate) {
    // A zero or infinite rate would come back through a chain as an infinite
    // or zero rate of some other pair.
    if (!std::isfinite(rate.value()) || !(rate.value() > 0.0))
        return Unexpected(RVError::invalid_value(fmt::format("FX rate {}/{} must be finite and positive, got {}", base,
                                                             quote, plain_double_text(rate.value()))));
    // The reverse pair is a separate entry and is left alone: storing EUR/USD does not update a
    // stored USD/EUR.
    rates_.insert_or_assign(FxPair{base, quote}, Dual::constant(rate.fwd()));
    return {};
}

Result<Dual> FxStore::get_fx_rate(Currency base, Currency quote) const {
    if (base == quote) return Dual::constant(nested_one);
    // Comes before the search so that a stored pair answers for itself, even if its reverse is
    // stored with a rate that is not its reciprocal.
    if (const auto direct = rates_.find(FxPair{base, quote}); direct != rates_.end()) return direct->second;

    // Breadth first from base, so the chain found has the fewest pairs.
    std::deque<std::pair<Currency, Dual>> queue;
    // Each queued amount is the worth of one unit of `base` in the queued currency.
    queue.emplace_back(base, Dual::constant(nested_one));
    std::array<bool, currency_table.size()> reached{};
    reached[static_cast<std::size_t>(base)] = true;
    while (!queue.empty()) {
        const auto [current, amount] = std::move(queue.front());
        queue.pop_front();
        for (const auto& [pair, rate] : rates_) {
            Currency next;
            Dual candidate;
            if (pair.base == current && !reached[static_cast<std::size_t>(pair.quote)]) {
                next = pair.quote;
                candidate = amount * rate;
            } else if (pair.quote == current && !reached[static_cast<std::size_t>(pair.base)]) {
                next = pair.base;
                // Walking a pair backwards divides. With EUR/USD 1.10 and GBP/USD 1.25, EUR to GBP
                // reaches USD with 1.10, then gives 1.10 / 1.25 = 0.88.
                candidate = amount / rate;
            } else {
                continue;
            }
            // Between chains of equal length the map's unspecified order decides which is
            // returned.
            if (next == quote) return candidate;
            // Marked when queued, not when taken out, so a currency is queued at most once and
            // circular pairs cannot loop forever.
            reached[static_cast<std::size_t>(next)] = true;
            queue.emplace_back(next, std::move(candidate));
        }
    }
    return Unexpected(RVError::not_found(fmt::format("No exchange rate path between {} and {}", base, quote)));
}

std::vector<FxRateRecord> FxStore::records() const {
    std::vector<FxRateRecord> out;
    out.reserve(rates_.size());
    for (const auto& [pair, rate] : rates_) out.push_back({pair.base, pair.quote, rate.value()});
    return out;
}

PillarList<Dual> FxStore::pillars() const {
    PillarList<Dual> out;
    out.reserve(rates_.size());
    // The pillars refer to the rates inside this store, so they must not be used after it is gone.
    for (const auto& [pair, rate] : rates_) out.emplace_back(pair_label(pair), std::cref(rate));
    return out;
}

std::vector<std::string> FxStore::pillar_labels() const {
    std::vector<std::string> out;
    out.reserve(rates_.size());
    for (const auto& entry : rates_) out.push_back(pair_label(entry.first));
    return out;
}

void FxStore::put_pillars_on_tape() {
    // Changes the stored rates in place. A rate added afterwards is a constant again until this is
    // called once more.
    for (auto& entry : rates_) entry.second.put_on_tape();
}

}  // namespace ravelind
