/*
 * Renders a node recursively as its kind name, then any payload in parentheses, then its children
 * in brackets. The switch adds the payload: three kinds return from inside it and so never show
 * children, while the others fall through to the shared bracket loop. A node without a payload or
 * children is just its bare name.
 */
#pragma once
// A compact text of a syntax tree for comparing shapes in tests:
// Add[Constant(1), Mul[Variable(x), Constant(2)]].

#include <string>

#include <fmt/format.h>

#include "scripting/nodes/node.hpp"

namespace ravelind::testing_support {

inline std::string tree_text(const Node& node) {
    std::string out(node_kind_name(node.kind()));
    switch (node.kind()) {
        case NodeKind::Variable: out += fmt::format("({})", node.var().name); break;
        case NodeKind::Constant: out += fmt::format("({})", node.var().name); break;
        case NodeKind::String: out += fmt::format("(\"{}\")", node.text()); break;
        case NodeKind::Spot: {
            const SpotData& s = node.spot_data();
            if (const auto* pair = std::get_if<CurrencyPair>(&s.target))
                out += fmt::format("({}/{}", pair->first, pair->second);
            else
                out += fmt::format("({}", std::get<std::string>(s.target));
            // Closes the parenthesis that either branch above left open, so an empty date adds
            // nothing and a set one follows after a comma.
            out += s.date.is_empty() ? ")" : fmt::format(", {})", s.date.to_string());
            return out;
        }
        case NodeKind::Df: {
            const DfData& d = node.df_data();
            return out + fmt::format("({}{})", d.date.to_string(), d.index ? ", " + *d.index : "");
        }
        case NodeKind::RateIndex: {
            const RateIndexData& r = node.rate_index_data();
            return out + fmt::format("({}, {}, {})", r.index, r.start.to_string(), r.end.to_string());
        }
        // The iterable is rendered from the loop's own data, ahead of the bracketed children.
        case NodeKind::For: out += fmt::format("({} in {})", node.for_data().name, tree_text(*node.for_data().iterable)); break;
        case NodeKind::Index: out += fmt::format("(at {})", tree_text(*node.index_data().position)); break;
        // Without an else_start the text has no parentheses, which keeps the two shapes distinct.
        case NodeKind::If:
            if (node.if_data().else_start) out += fmt::format("(else {})", *node.if_data().else_start);
            break;
        default: break;
    }
    if (node.children().empty()) return out;
    out += "[";
    for (std::size_t i = 0; i < node.children().size(); ++i) {
        if (i > 0) out += ", ";
        out += tree_text(node.children()[i]);
    }
    return out + "]";
}

}  // namespace ravelind::testing_support
