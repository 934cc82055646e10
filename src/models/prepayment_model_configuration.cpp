#include "models/prepayment_model_configuration.hpp"

namespace ravelind {

record::ReadResult<CprPoint> record::Codec<CprPoint>::read(Source& s) {
    constexpr std::string_view expected = "a tuple of size 2";
    if (s.kind() != ValueKind::Sequence) return std::unexpected(s.invalid_type(expected));
    if (const std::size_t n = s.size(); n != 2) return std::unexpected(detail::invalid_length(s, n, expected));
    auto date = read_item<Date>(s, 0);
    if (!date) return std::unexpected(std::move(date).error());
    auto cpr = read_item<double>(s, 1);
    if (!cpr) return std::unexpected(std::move(cpr).error());
    return CprPoint{*date, *cpr};
}

void record::Codec<CprPoint>::write(Sink& sink, const CprPoint& point) {
    sink.begin_sequence();
    Codec<Date>::write(sink, point.date);
    sink.number(point.cpr);
    sink.end_sequence();
}

}  // namespace ravelind
