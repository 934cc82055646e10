#pragma once
// The syntax tree of one script and the interfaces of the passes over it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "currencies/currency.hpp"
#include "time/date.hpp"
#include "utils/error.hpp"

namespace ravelind {

// The tags are fixed (0 to 40); the passes dispatch on them.
enum class NodeKind : std::uint8_t {
    Block,
    Variable,
    Constant,
    String,
    Spot,
    Df,
    RateIndex,
    Pays,
    Add,
    Sub,
    Mul,
    Div,
    Assign,
    Min,
    Max,
    Exp,
    Pow,
    Ln,
    Fif,
    Cvg,
    Append,
    Mean,
    Std,
    Index,
    UnaryPlus,
    Neg,
    True,
    False,
    Equal,
    NotEqual,
    Superior,
    SuperiorOrEqual,
    And,
    Or,
    Not,
    Inferior,
    InferiorOrEqual,
    If,
    For,
    Range,
    Array,
};

inline constexpr std::size_t node_kind_count = 41;
std::string_view node_kind_name(NodeKind kind);

class Node;

// An owned node that copies deeply: the separate position of an index and
// iterable of a loop.
class NodeBox {
public:
    NodeBox();
    explicit NodeBox(Node node);
    NodeBox(const NodeBox& other);
    NodeBox& operator=(const NodeBox& other);
    NodeBox(NodeBox&&) noexcept = default;
    NodeBox& operator=(NodeBox&&) noexcept = default;
    ~NodeBox();
    Node& operator*() const { return *node_; }
    Node* operator->() const { return node_.get(); }

private:
    std::unique_ptr<Node> node_;
};

// Variable and constant payload. A constant's name is its number's text.
struct VarData {
    std::optional<std::size_t> slot;
    std::string name;
    double value = 0.0;
};

using CurrencyPair = std::pair<Currency, Currency>;

// The empty date in the date fields below means "the event's date" (or no
// date at all for a payment's own date when the event has none).
struct SpotData {
    std::optional<std::size_t> slot;
    // An observable name, or the pair (first, second): first in units of second.
    std::variant<std::string, CurrencyPair> target;
    Date date;
};

struct DfData {
    std::optional<std::size_t> slot;
    // Absent: the script's own discount index.
    std::optional<std::string> index;
    Date date;
};

struct RateIndexData {
    std::optional<std::size_t> slot;
    std::string index;
    Date start;
    Date end;
};

struct PaysData {
    std::optional<std::size_t> payment;
    std::optional<std::size_t> discount_slot;
    std::optional<std::size_t> fx_slot;
    Date date;
    std::optional<Currency> currency;
};

struct IfData {
    // Position of the first else statement among the children.
    std::optional<std::size_t> else_start;
    // Sorted slots of the variables assigned in either branch.
    std::vector<std::size_t> assigned;
};

struct ForData {
    std::optional<std::size_t> slot;
    std::string name;
    NodeBox iterable;
};

struct IndexData {
    NodeBox position;
};

// One node of a script's tree. It owns its children and payload by value:
// a copy is a deep copy of the whole subtree.
class Node {
public:
    using Payload =
        std::variant<std::monostate, VarData, std::string, SpotData, DfData, RateIndexData, PaysData, IfData, ForData,
                     IndexData>;

    explicit Node(NodeKind kind, Payload payload = {}, std::vector<Node> children = {});

    static Node block(std::vector<Node> statements = {});
    static Node variable(std::string name);
    static Node constant(double value, std::string text);
    static Node string(std::string text);
    static Node binary(NodeKind kind, Node left, Node right);
    static Node unary(NodeKind kind, Node operand);
    static Node spot(SpotData data);
    static Node df(DfData data);
    static Node rate_index(RateIndexData data);
    static Node pays(PaysData data, std::vector<Node> amounts);
    static Node if_node(IfData data, std::vector<Node> children);
    static Node for_node(std::string name, Node iterable, std::vector<Node> body);
    static Node index(Node base, Node position);

    // A script text to its block (tokenizer, then parser).
    static Result<Node> try_from(std::string_view text);

    NodeKind kind() const { return kind_; }
    bool is(NodeKind k) const { return kind_ == k; }

    // The children list; leaves and `If` stop the program (an if's children
    // are reached only by the passes that know its layout, `if_children`).
    std::vector<Node>& children_mut();
    std::vector<Node>& if_children();
    // Read access to the children of every kind (empty for leaves).
    const std::vector<Node>& children() const { return children_; }
    void add_child(Node child);

    // Payload access; the wrong kind is a broken invariant and stops.
    VarData& var();
    const VarData& var() const;
    std::string& text();
    const std::string& text() const;
    SpotData& spot_data();
    const SpotData& spot_data() const;
    DfData& df_data();
    const DfData& df_data() const;
    RateIndexData& rate_index_data();
    const RateIndexData& rate_index_data() const;
    PaysData& pays_data();
    const PaysData& pays_data() const;
    IfData& if_data();
    const IfData& if_data() const;
    ForData& for_data();
    const ForData& for_data() const;
    IndexData& index_data();
    const IndexData& index_data() const;

private:
    template <class T>
    T& payload_as(const char* what);
    template <class T>
    const T& payload_as(const char* what) const;

    NodeKind kind_;
    std::vector<Node> children_;
    Payload payload_;
};

// A pass that may rewrite or annotate the tree.
template <class R>
class NodeVisitor {
public:
    virtual ~NodeVisitor() = default;
    virtual R visit(Node& node) = 0;
};

// A pass that only reads the tree.
class NodeConstVisitor {
public:
    virtual ~NodeConstVisitor() = default;
    virtual Result<void> const_visit(const Node& node) = 0;
};

}  // namespace ravelind
