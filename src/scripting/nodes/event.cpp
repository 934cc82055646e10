/*
 * Parses dated script texts into trees, one event per entry in input order. The first text that
 * fails ends the whole stream with an error naming its date.
 */
#include "scripting/nodes/event.hpp"

#include <fmt/format.h>

namespace ravelind {

Result<Event> Event::try_from(const CodedEvent& coded) {
    Node node = RV_TRY_CTX(fmt::format("parsing script event dated {}", coded.date.to_string()), Node::try_from(coded.code));
    return Event{std::move(node), coded.date};
}

Result<EventStream> EventStream::try_from(const std::vector<CodedEvent>& coded) {
    EventStream stream;
    stream.events.reserve(coded.size());
    for (const CodedEvent& c : coded) stream.events.push_back(RV_TRY(Event::try_from(c)));
    return stream;
}

}  // namespace ravelind
