#pragma once
// Market objects whose inputs are labelled pillars: curves and their elements,
// surfaces, cubes, the FX store, simulations. Sensitivities are reported
// against the labels.

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ravelind {

// (label, the pillar's number), in the object's pillar order.
template <class T>
using PillarList = std::vector<std::pair<std::string, std::reference_wrapper<const T>>>;

template <class T>
class Pillars {
public:
    virtual ~Pillars() = default;
    virtual PillarList<T> pillars() const = 0;
    virtual std::vector<std::string> pillar_labels() const = 0;
    // Makes the pillar numbers fresh inputs of the calling thread's tape, so a
    // later sweep gives each an adjoint. Objects carrying sensitivities to the
    // quotes they were built from place the quotes and re-express the pillars.
    virtual void put_pillars_on_tape() = 0;
};

}  // namespace ravelind
