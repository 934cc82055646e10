/*
 * Walks the events in order and numbers variables, payments and market requests. Each event opens
 * its own request set and its nodes add to the last set, so request positions start over with each
 * event, while variable and payment numbers run on across events. A node that already holds a slot
 * keeps it and adds no request for it.
 */
#include "scripting/visitors/var_indexer.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace ravelind {

VarIndexer VarIndexer::with_local_market_index(MarketIndex index) && {
    local_market_index = std::move(index);
    return std::move(*this);
}

Result<void> VarIndexer::visit_events(EventStream& stream) {
    for (Event& event : stream.events) {
        // Date and request set must be in place before the visit, because the nodes read the one
        // and add to the other.
        event_date = event.date;
        requests.emplace_back();
        if (auto r = visit(event.node); !r)
            return Unexpected(std::move(r).error().context(fmt::format("indexing script event dated {}", event.date.to_string())));
    }
    return {};
}

// The pointer goes into the vector, so it holds just until the next event appends a set.
Result<SimulationDataRequest*> VarIndexer::current_requests() {
    if (requests.empty()) return Unexpected(RVError::not_found("No market requests found"));
    return &requests.back();
}

Result<Date> VarIndexer::require_event_date() const {
    if (!event_date) return Unexpected(RVError::value_not_set("Event date is not set"));
    return *event_date;
}

Result<MarketIndex> VarIndexer::require_local_index() const {
    if (!local_market_index) return Unexpected(RVError::value_not_set("Local market index is not set"));
    return *local_market_index;
}

// Gives equal names equal numbers. A slot already in the node wins and is written to the map;
// otherwise the map's slot is reused, or a new name takes the map's size. From an empty map, the
// first two new names get 0 and 1.
void VarIndexer::index_variable(std::optional<std::size_t>& slot, const std::string& name) {
    if (slot) {
        variables[name] = *slot;
        return;
    }
    if (auto it = variables.find(name); it != variables.end()) {
        slot = it->second;
        return;
    }
    slot = variables.size();
    variables.emplace(name, *slot);
}

Result<void> VarIndexer::visit_all(std::vector<Node>& nodes) {
    for (Node& n : nodes) RV_CHECK(visit(n));
    return {};
}

Result<void> VarIndexer::visit(Node& node) {
    switch (node.kind()) {
        case NodeKind::Variable: {
            RV_CHECK(visit_all(node.children_mut()));
            VarData& v = node.var();
            index_variable(v.slot, v.name);
            return {};
        }
        case NodeKind::For: {
            ForData& f = node.for_data();
            // The iterable comes before the loop variable, so new names in it get the lower slots;
            // the body comes last and finds the loop variable in the map.
            RV_CHECK(visit(*f.iterable));
            index_variable(f.slot, f.name);
            return visit_all(node.children_mut());
        }
        case NodeKind::Constant:
        case NodeKind::String:
        case NodeKind::True:
        case NodeKind::False:
            return {};
        case NodeKind::Spot: {
            SpotData& s = node.spot_data();
            if (s.slot) return {};
            // An event date is needed even when the node has a date of its own.
            const Date event = RV_TRY(require_event_date());
            SimulationDataRequest* r = RV_TRY(current_requests());
            const Date date = s.date.is_empty() ? event : s.date;
            if (const auto* pair = std::get_if<CurrencyPair>(&s.target)) {
                // The size is read before the push, so it is the position of the request about to
                // be added.
                s.slot = r->fx_requests.size();
                r->push_fx(FxRequest{date, pair->second, pair->first});
            } else {
                s.slot = r->spot_requests.size();
                r->push_spot(SpotRequest{MarketIndex::equity(std::get<std::string>(s.target)), date});
            }
            return {};
        }
        case NodeKind::Df: {
            DfData& d = node.df_data();
            if (d.slot) return {};
            SimulationDataRequest* r = RV_TRY(current_requests());
            // A node without its own index discounts on the local market index.
            MarketIndex index = d.index ? MarketIndex::from_str(*d.index) : RV_TRY(require_local_index());
            d.slot = r->discount_requests.size();
            r->push_df(DiscountRequest{std::move(index), d.date});
            return {};
        }
        case NodeKind::RateIndex: {
            RateIndexData& f = node.rate_index_data();
            if (f.slot) return {};
            SimulationDataRequest* r = RV_TRY(current_requests());
            f.slot = r->forward_requests.size();
            r->push_fwd(ForwardRateRequest{MarketIndex::from_str(f.index), f.start, f.start, f.end});
            return {};
        }
        case NodeKind::Pays: {
            RV_CHECK(visit_all(node.children_mut()));
            PaysData& p = node.pays_data();
            // A number already given lifts the counter past it: payment 4 leaves the counter at 5
            // or more, so the next unnumbered payment cannot reuse 4.
            if (p.payment) payments = std::max(payments, *p.payment + 1);
            else p.payment = payments++;
            SimulationDataRequest* r = RV_TRY(current_requests());
            r->has_payment = true;
            // The event date stands in for an empty payment date. It is asked for just when a
            // request is made, so a dated payment does not need it.
            const auto payment_date = [&]() -> Result<Date> {
                if (!p.date.is_empty()) return p.date;
                return require_event_date();
            };
            if (!p.discount_slot) {
                const Date date = RV_TRY(payment_date());
                MarketIndex index = RV_TRY(require_local_index());
                p.discount_slot = r->discount_requests.size();
                r->push_df(DiscountRequest{std::move(index), date});
            }
            // A payment with a currency also asks for a rate against the local currency, which the
            // caller must have set.
            if (p.currency && !p.fx_slot) {
                if (!local_currency) return Unexpected(RVError::value_not_set("Local currency is not set"));
                const Date date = RV_TRY(payment_date());
                p.fx_slot = r->fx_requests.size();
                r->push_fx(FxRequest{date, *local_currency, *p.currency});
            }
            return {};
        }
        case NodeKind::Index:
            RV_CHECK(visit_all(node.children_mut()));
            return visit(*node.index_data().position);
        case NodeKind::If:
            // The condition is visited with the branches, as it can read variables and market data
            // too.
            return visit_all(node.if_children());
        default:
            return visit_all(node.children_mut());
    }
}

}  // namespace ravelind
