/*
 * Walks a JSON tree for reading and builds one for writing, both through stacks of pointers into
 * the tree. The reader's getters act on the value entered last and rely on the caller having
 * looked at its kind first. The writer puts each value into the innermost open container, or makes
 * it the root when none is open, and keeps one pending key for each open map.
 */
#include "utils/json_record.hpp"

#include <cmath>

#include "utils/float_text.hpp"

namespace ravelind::record {

ValueKind JsonSource::kind() const {
    const Json& v = current();
    switch (v.type()) {
        case Json::value_t::null: return ValueKind::Null;
        case Json::value_t::boolean: return ValueKind::Bool;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return ValueKind::Integer;
        case Json::value_t::number_float: return ValueKind::Float;
        case Json::value_t::string: return ValueKind::String;
        case Json::value_t::array: return ValueKind::Sequence;
        case Json::value_t::object: return ValueKind::Map;
        default: return ValueKind::Other;
    }
}

bool JsonSource::bool_value() const { return current().get<bool>(); }

std::optional<std::int64_t> JsonSource::int_value() const {
    const Json& v = current();
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        // The library stores unsigned and signed integers apart: an unsigned 5 converts, while
        // 2^63 is one past the signed range and gives nullopt.
        if (!std::in_range<std::int64_t>(u)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    return v.get<std::int64_t>();
}

std::optional<std::uint64_t> JsonSource::uint_value() const {
    const Json& v = current();
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    const auto i = v.get<std::int64_t>();
    if (i < 0) return std::nullopt;
    return static_cast<std::uint64_t>(i);
}

// The reader keeps integers beyond 64 bits as floating point: an Integer fits.
std::string JsonSource::integer_text() const {
    const Json& v = current();
    if (v.is_number_unsigned()) return fmt::format("{}", v.get<std::uint64_t>());
    return fmt::format("{}", v.get<std::int64_t>());
}

double JsonSource::float_value() const { return current().get<double>(); }

std::string JsonSource::string_value() const { return current().get<std::string>(); }

std::size_t JsonSource::size() const { return current().size(); }

ReadResult<std::string> JsonSource::key(std::size_t i) {
    // Entries are counted in the object's own order, the same as in do_enter_value, so an index
    // names one entry in both.
    auto it = current().begin();
    std::advance(it, static_cast<std::ptrdiff_t>(i));
    return it.key();
}

void JsonSource::do_enter_item(std::size_t i) { stack_.push_back(&current()[i]); }

void JsonSource::do_enter_value(std::size_t i) {
    auto it = current().begin();
    std::advance(it, static_cast<std::ptrdiff_t>(i));
    // The address is that of the element in the tree, not of a copy, so the tree must outlive the
    // source and stay unchanged while it is read.
    stack_.push_back(&*it);
}

void JsonSource::do_leave() { stack_.pop_back(); }

void JsonSink::put(Json value) {
    if (open_.empty()) {
        root_ = std::move(value);
        return;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
        parent.push_back(std::move(value));
    } else {
        // The innermost container is a map here, so the last pending key is its own. Writing the
        // same key twice replaces the first value.
        parent[keys_.back()] = std::move(value);
    }
}

void JsonSink::null() { put(nullptr); }
void JsonSink::boolean(bool value) { put(value); }
void JsonSink::integer(std::int64_t value) { put(value); }
void JsonSink::unsigned_integer(std::uint64_t value) { put(value); }
void JsonSink::number(double value) {
    if (std::isfinite(value)) {
        put(value);
        return;
    }
    if (refuse_non_finite_ && !non_finite_) non_finite_.emplace(plain_double_text(value), current_path());
    // The null goes in even when the number has been noted, which keeps later array positions in
    // current_path right.
    put(nullptr);
}

// The path of the value written next.
std::string JsonSink::current_path() const {
    std::vector<PathSegment> path;
    std::size_t maps = 0;
    for (std::size_t i = 0; i < open_.size(); ++i) {
        const Json& container = *open_[i];
        if (container.is_array()) {
            const bool innermost = i + 1 == open_.size();
            // An outer array already holds its open child, while the innermost does not yet hold
            // the value to come. After [[1],[2,3 the sizes are 2 and 2, so the next value is at
            // [1][2].
            path.push_back({PathSegment::Kind::Index, {}, container.size() - (innermost ? 0 : 1)});
        } else {
            path.push_back({PathSegment::Kind::Key, keys_[maps++], 0});
        }
    }
    return path_text(path);
}
void JsonSink::string(std::string_view value) { put(std::string(value)); }

void JsonSink::begin_sequence() {
    put(Json::array());
    // The container was moved into its parent by put, so its address is taken there. It stays
    // valid because the parent gains no element until this child is closed.
    Json& parent = open_.empty() ? root_ : (open_.back()->is_array() ? open_.back()->back() : (*open_.back())[keys_.back()]);
    open_.push_back(&parent);
}

void JsonSink::end_sequence() { open_.pop_back(); }

void JsonSink::begin_map() {
    put(Json::object());
    Json& parent = open_.empty() ? root_ : (open_.back()->is_array() ? open_.back()->back() : (*open_.back())[keys_.back()]);
    open_.push_back(&parent);
    // An empty slot that key() must fill before each value of this map.
    keys_.emplace_back();
}

void JsonSink::key(std::string_view key) { keys_.back() = std::string(key); }

void JsonSink::end_map() {
    open_.pop_back();
    keys_.pop_back();
}

Result<Json> parse_json(std::string_view text) {
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        return std::unexpected(RVError::deserialization(e.what()));
    }
}

}  // namespace ravelind::record
