/*
 * Adds up each date's values over the paths, split by sign, then scales by one over the path
 * count.
 */
#include "xva/npv_cube.hpp"

#include <algorithm>
#include <cstdint>

namespace ravelind {

ExposureProfiles NpvCube::exposure_profiles() const {
    const std::size_t n = dates.size();
    ExposureProfiles out{std::vector<double>(n, 0.0), std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)};
    for (const auto& row : values) {
        // A row shorter than the dates adds nothing at its missing dates but still counts in the
        // divisor.
        for (std::size_t j = 0; j < n && j < row.size(); ++j) {
            const double v = row[j];
            out.epe[j] += std::max(v, 0.0);
            out.ene[j] += std::min(v, 0.0);
            out.ee[j] += v;
        }
    }
    if (values.empty()) return out;
    const double weight =
        1.0 / static_cast<double>(std::min<std::size_t>(values.size(), std::uint64_t{4294967295}));
    for (auto* profile : {&out.epe, &out.ene, &out.ee})
        for (double& x : *profile) x *= weight;
    return out;
}

}  // namespace ravelind
