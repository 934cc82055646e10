#pragma once
// Dated events: one script text per date, parsed into its tree.

#include <string>
#include <vector>

#include "scripting/nodes/node.hpp"
#include "time/date.hpp"
#include "utils/error.hpp"

namespace ravelind {

struct CodedEvent {
    std::string code;
    Date date;
};

struct Event {
    Node node = Node::block();
    Date date;

    // Parses the code; a failure is labelled with the event's date.
    static Result<Event> try_from(const CodedEvent& coded);
};

// The events of one product, in the order given.
struct EventStream {
    std::vector<Event> events;

    static Result<EventStream> try_from(const std::vector<CodedEvent>& coded);
    std::size_t size() const { return events.size(); }
};

}  // namespace ravelind
