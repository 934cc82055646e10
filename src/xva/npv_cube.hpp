#pragma once
// The simulated values of one netting set before collateral, path by path and
// date by date, and its exposure profiles.

#include <string>
#include <vector>

#include "time/date.hpp"

namespace ravelind {

struct ExposureProfiles {
    std::vector<double> epe;
    std::vector<double> ene;
    std::vector<double> ee;
};

struct NpvCube {
    std::string netting_set;
    std::vector<Date> dates;
    // One row per path in path order, one value per date in base currency.
    std::vector<std::vector<double>> values;

    // Mean positive part, mean negative part and mean value at every date;
    // zeros when there is no path.
    ExposureProfiles exposure_profiles() const;
    std::vector<double> epe() const { return exposure_profiles().epe; }
    std::vector<double> ene() const { return exposure_profiles().ene; }
    std::vector<double> ee() const { return exposure_profiles().ee; }
};

}  // namespace ravelind
