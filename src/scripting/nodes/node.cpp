/*
 * Builds the nodes of a script's tree and guards access to them. The factories pair a kind with
 * the payload its accessor expects. Statements, operands and amounts are children, while a loop's
 * iterable and an index's position sit in the payload, so a pass that walks only the children does
 * not reach those two. Asking a node for something it does not hold stops the program instead of
 * returning an error.
 */
#include "scripting/nodes/node.hpp"

#include <array>

namespace ravelind {

namespace {

// Indexed by the enumerator's value, so the order must follow NodeKind. A missing name would
// compile and leave an empty one at the end.
constexpr std::array<std::string_view, node_kind_count> kind_names{
    "Block",  "Variable", "Constant",  "String",          "Spot",   "Df",     "RateIndex", "Pays",
    "Add",    "Sub",      "Mul",       "Div",             "Assign", "Min",    "Max",       "Exp",
    "Pow",    "Ln",       "Fif",       "Cvg",             "Append", "Mean",   "Std",       "Index",
    "UnaryPlus", "Neg",   "True",      "False",           "Equal",  "NotEqual", "Superior", "SuperiorOrEqual",
    "And",    "Or",       "Not",       "Inferior",        "InferiorOrEqual", "If", "For",  "Range",
    "Array",
};

// The leaf kinds and the word their messages use.
const char* leaf_word(NodeKind kind) {
    switch (kind) {
        case NodeKind::Constant: return "constant";
        case NodeKind::String: return "string";
        case NodeKind::Spot: return "spot";
        case NodeKind::Df: return "df";
        case NodeKind::RateIndex: return "rate index";
        case NodeKind::True: return "true";
        case NodeKind::False: return "false";
        // Null marks a kind whose children may be changed. Variable belongs here too, although its
        // factory gives it none.
        default: return nullptr;
    }
}

}  // namespace

std::string_view node_kind_name(NodeKind kind) { return kind_names[static_cast<std::size_t>(kind)]; }

// These members are defined here because creating and destroying the node needs the complete Node
// type, which the header declares only after NodeBox. A default box holds an empty block; a box is
// null only once it has been moved from.
NodeBox::NodeBox() : node_(std::make_unique<Node>(NodeKind::Block)) {}
NodeBox::NodeBox(Node node) : node_(std::make_unique<Node>(std::move(node))) {}
// Copying the node copies its children and the boxes in its payload in turn, so the two trees
// share nothing. The source must not be a moved-from box, as it is dereferenced.
NodeBox::NodeBox(const NodeBox& other) : node_(std::make_unique<Node>(*other.node_)) {}
NodeBox& NodeBox::operator=(const NodeBox& other) {
    // The copy is finished before the old node is released, so the source may lie inside the
    // subtree being replaced.
    if (this != &other) node_ = std::make_unique<Node>(*other.node_);
    return *this;
}
NodeBox::~NodeBox() = default;

// Nothing here checks that the payload fits the kind; a mismatch shows only when an accessor asks
// for another payload type.
Node::Node(NodeKind kind, Payload payload, std::vector<Node> children)
    : kind_(kind), children_(std::move(children)), payload_(std::move(payload)) {}

Node Node::block(std::vector<Node> statements) { return Node(NodeKind::Block, {}, std::move(statements)); }
Node Node::variable(std::string name) { return Node(NodeKind::Variable, VarData{std::nullopt, std::move(name), 0.0}); }
Node Node::constant(double value, std::string text) {
    return Node(NodeKind::Constant, VarData{std::nullopt, std::move(text), value});
}
Node Node::string(std::string text) { return Node(NodeKind::String, std::move(text)); }
Node Node::binary(NodeKind kind, Node left, Node right) {
    // Pushed one by one because an initializer list would deep-copy both subtrees. The left
    // operand comes first, which matters for kinds such as Sub and Div.
    std::vector<Node> children;
    children.reserve(2);
    children.push_back(std::move(left));
    children.push_back(std::move(right));
    return Node(kind, {}, std::move(children));
}
Node Node::unary(NodeKind kind, Node operand) {
    std::vector<Node> children;
    children.push_back(std::move(operand));
    return Node(kind, {}, std::move(children));
}
Node Node::spot(SpotData data) { return Node(NodeKind::Spot, std::move(data)); }
Node Node::df(DfData data) { return Node(NodeKind::Df, std::move(data)); }
Node Node::rate_index(RateIndexData data) { return Node(NodeKind::RateIndex, std::move(data)); }
Node Node::pays(PaysData data, std::vector<Node> amounts) { return Node(NodeKind::Pays, data, std::move(amounts)); }
Node Node::if_node(IfData data, std::vector<Node> children) {
    return Node(NodeKind::If, std::move(data), std::move(children));
}
Node Node::for_node(std::string name, Node iterable, std::vector<Node> body) {
    return Node(NodeKind::For, ForData{std::nullopt, std::move(name), NodeBox(std::move(iterable))}, std::move(body));
}
Node Node::index(Node base, Node position) {
    return Node(NodeKind::Index, IndexData{NodeBox(std::move(position))}, {std::move(base)});
}

std::vector<Node>& Node::children_mut() {
    if (const char* word = leaf_word(kind_)) stop("Cannot get children from {} node", word);
    // Pays, For and Index pass both checks, but their list holds just the amounts, the body or the
    // base.
    if (kind_ == NodeKind::If) stop("Cannot get children from if node directly");
    return children_;
}

std::vector<Node>& Node::if_children() {
    // Both branches share this list, so a caller that inserts or removes statements must keep
    // else_start in step.
    if (kind_ != NodeKind::If) stop("if children asked of a {} node", node_kind_name(kind_));
    return children_;
}

void Node::add_child(Node child) {
    // An If accepts a child here, unlike in children_mut: appending at the end leaves the index in
    // else_start unchanged.
    if (const char* word = leaf_word(kind_)) stop("Cannot add child to {} node", word);
    children_.push_back(std::move(child));
}

template <class T>
T& Node::payload_as(const char* what) {
    // The test is on the payload's type, not on the kind, which is why var() serves both Variable
    // and Constant. The `what` text is used for the message alone.
    if (T* p = std::get_if<T>(&payload_)) return *p;
    stop("{} payload asked of a {} node", what, node_kind_name(kind_));
}
template <class T>
const T& Node::payload_as(const char* what) const {
    if (const T* p = std::get_if<T>(&payload_)) return *p;
    stop("{} payload asked of a {} node", what, node_kind_name(kind_));
}

VarData& Node::var() { return payload_as<VarData>("variable"); }
const VarData& Node::var() const { return payload_as<VarData>("variable"); }
std::string& Node::text() { return payload_as<std::string>("string"); }
const std::string& Node::text() const { return payload_as<std::string>("string"); }
SpotData& Node::spot_data() { return payload_as<SpotData>("spot"); }
const SpotData& Node::spot_data() const { return payload_as<SpotData>("spot"); }
DfData& Node::df_data() { return payload_as<DfData>("df"); }
const DfData& Node::df_data() const { return payload_as<DfData>("df"); }
RateIndexData& Node::rate_index_data() { return payload_as<RateIndexData>("rate index"); }
const RateIndexData& Node::rate_index_data() const { return payload_as<RateIndexData>("rate index"); }
PaysData& Node::pays_data() { return payload_as<PaysData>("pays"); }
const PaysData& Node::pays_data() const { return payload_as<PaysData>("pays"); }
IfData& Node::if_data() { return payload_as<IfData>("if"); }
const IfData& Node::if_data() const { return payload_as<IfData>("if"); }
ForData& Node::for_data() { return payload_as<ForData>("for"); }
const ForData& Node::for_data() const { return payload_as<ForData>("for"); }
IndexData& Node::index_data() { return payload_as<IndexData>("index"); }
const IndexData& Node::index_data() const { return payload_as<IndexData>("index"); }

}  // namespace ravelind
