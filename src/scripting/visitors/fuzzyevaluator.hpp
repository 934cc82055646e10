#pragma once
// The smoothed evaluator: if conditions become weights in [0, 1] that move
// linearly across a small band, both branches run inside the band and the
// variables an if assigns end as the weighted mix of the two branches.

#include <cstddef>
#include <utility>
#include <vector>

#include "ad/dual.hpp"
#include "scripting/visitors/evaluator.hpp"

namespace ravelind {

class FuzzyEvaluator : public SingleScenarioEvaluator {
public:
    FuzzyEvaluator(std::size_t n_variables, std::size_t max_if_depth);

    // The number compared with zero and its smoothing width.
    Result<std::pair<Dual, double>> comparison_input(const Node& node);

    static Dual c_spr(const Dual& x, double width);
    static Dual bfly(const Dual& x, double width);
    static Dual c_spr_bounds(const Dual& x, double lower, double upper);
    static Dual bfly_bounds(const Dual& x, double lower, double upper);

    double default_width = 1e-12;

protected:
    Result<void> visit_if(const Node& node) override;
    Result<void> visit_comparison(const Node& node) override;
    Result<void> visit_statistic(const Node& node) override;
    const Dual* branch_weight() const override { return &branch_weight_; }

private:
    // The weight of an if condition; a condition that leaves a boolean is crisp.
    Result<Dual> condition_weight(const Node& node);
    Result<Dual> blendable(std::size_t slot);

    Dual branch_weight_ = Dual::constant(nested_constant(1.0));
    std::vector<std::vector<Dual>> saved_before_;
    std::vector<std::vector<Dual>> saved_then_;
    std::size_t depth_ = 0;
};

}  // namespace ravelind
