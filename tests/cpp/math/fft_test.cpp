/*
 * Checks the fast Fourier transform against known spectra, a directly written sum and its own
 * inverse. The one-off routine works in place and a reusable plan must match it bit for bit;
 * neither direction scales, so dividing by the length is left to the inverse routine. Bad lengths
 * come back as errors and leave the data as it was, while applying a plan to a span of the wrong
 * length throws. The differentiable tests share one tape and rewind it when they finish.
 */
#include "math/fft.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ravelind {
namespace {

using Signal = std::vector<Complex<double>>;

// A failed size check leaves only this helper, not the calling test, but it does prevent reading
// past the end of the shorter signal.
void expect_near(const Signal& got, const Signal& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].re, expected[i].re, 1e-12) << "entry " << i;
        EXPECT_NEAR(got[i].im, expected[i].im, 1e-12) << "entry " << i;
    }
}

TEST(Fft, KnownTransforms) {
    struct Case {
        const char* name;
        Signal input;
        bool forward;
        Signal expected;
    };
    // The shifted impulse fixes the sign convention: forward turns clockwise through 1, -i, -1, i,
    // and backward the other way. The constant signal shows the missing scale factor, since eight
    // times (2.5, -1) gives (20, -8) in the first entry.
    const Case cases[] = {
        {"impulse", {{1, 0}, {0, 0}, {0, 0}, {0, 0}}, true, {{1, 0}, {1, 0}, {1, 0}, {1, 0}}},
        {"shifted impulse forward", {{0, 0}, {1, 0}, {0, 0}, {0, 0}}, true, {{1, 0}, {0, -1}, {-1, 0}, {0, 1}}},
        {"shifted impulse backward", {{0, 0}, {1, 0}, {0, 0}, {0, 0}}, false, {{1, 0}, {0, 1}, {-1, 0}, {0, -1}}},
        {"constant", Signal(8, {2.5, -1}), true, {{20, -8}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
        {"single", {{3, 4}}, true, {{3, 4}}},
        {"empty", {}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The transform overwrites its argument, so it works on a copy of the table's input.
        Signal s = c.input;
        ASSERT_TRUE(fft_core<double>(s, c.forward));
        expect_near(s, c.expected);
    }
}

// A plan's transforms are those of the one-off routine to the last bit, in
// both directions and however often it is applied, and match the transform
// written out as a sum.
TEST(Fft, APlanGivesTheNumbersOfTheOneOffTransform) {
    constexpr double two_pi = 6.283185307179586;
    // Length 1 is the case with nothing to combine; the others are larger powers of two.
    for (const std::size_t n : {1u, 2u, 8u, 64u}) {
        SCOPED_TRACE(n);
        Signal input;
        for (std::size_t i = 0; i < n; ++i) input.push_back({std::sin(1.0 + 0.7 * i), std::cos(0.3 * i * i)});
        const FftPlan plan = FftPlan::make(n).value();
        for (const bool forward : {true, false}) {
            Signal once = input;
            ASSERT_TRUE(fft_core<double>(once, forward));
            // The second use would show if the first had changed something inside the plan.
            for (int use = 0; use < 2; ++use) {
                Signal planned = input;
                plan.transform(std::span<Complex<double>>(planned), forward);
                for (std::size_t i = 0; i < n; ++i) {
                    // Equality is exact on purpose: switching between the plan and the one-off
                    // routine must not move a result even in its last bit.
                    EXPECT_EQ(planned[i].re, once[i].re) << i;
                    EXPECT_EQ(planned[i].im, once[i].im) << i;
                }
            }
            Signal sum(n, {0.0, 0.0});
            for (std::size_t k = 0; k < n; ++k)
                for (std::size_t j = 0; j < n; ++j) {
                    // Taking j * k modulo n drops whole turns, which leave the sine and cosine
                    // unchanged. For n = 64 the product reaches 3969, and a small angle keeps
                    // rounding well inside the tolerance.
                    const double angle = (forward ? -two_pi : two_pi) * static_cast<double>(j * k % n) / n;
                    sum[k].re += input[j].re * std::cos(angle) - input[j].im * std::sin(angle);
                    sum[k].im += input[j].re * std::sin(angle) + input[j].im * std::cos(angle);
                }
            expect_near(once, sum);
        }
    }
    EXPECT_EQ(FftPlan::make(12).error().to_string(), "Invalid value error: FFT length must be a power of two");
    Signal wrong(4, {1, 0});
    // A span that does not fit the plan raises an exception instead of returning an error.
    EXPECT_THROW(FftPlan::make(8)->transform(std::span<Complex<double>>(wrong), true), InternalFault);
}

TEST(Fft, LengthMustBeAPowerOfTwo) {
    for (std::size_t n : {3u, 6u, 12u}) {
        SCOPED_TRACE(n);
        Signal s(n, {1, 2});
        EXPECT_EQ(fft_core<double>(s, true).error().to_string(), "Invalid value error: FFT length must be a power of two");
        // The length is checked before anything is written, so a refused signal keeps its values.
        for (const auto& z : s) EXPECT_EQ(z.re, 1.0);
        std::vector<Complex<Dual>> d(n, {Dual(1.0), Dual(2.0)});
        EXPECT_EQ(ifft(d).error().to_string(), "Invalid value error: IFFT length must be a power of two");
        EXPECT_EQ(d[0].re.value(), 1.0);
    }
}

TEST(Fft, InverseUndoesTheForwardTransformAndCarriesDerivatives) {
    start_recording_fwd();
    std::vector<Complex<Dual>> signal;
    const double re[] = {0.5, -1.25, 2.0, 0.75, 3.0, -0.5, 1.0, 0.25};
    for (double r : re) signal.push_back({Dual(r), Dual(r / 2)});
    // The transforms replace the entries of signal with their results. This copy keeps hold of the
    // input numbers, whose adjoints are read at the end.
    const std::vector<Complex<Dual>> inputs = signal;
    ASSERT_TRUE(fft_core<Dual>(signal, true));
    // The inverse also divides by the length, here 8; without that the round trip would return
    // eight times the input.
    ASSERT_TRUE(ifft(signal));
    for (std::size_t i = 0; i < signal.size(); ++i) {
        EXPECT_NEAR(signal[i].re.value(), re[i], 1e-14);
        EXPECT_NEAR(signal[i].im.value(), re[i] / 2, 1e-14);
    }
    // The round trip is the identity, so each output depends on its own input only.
    ASSERT_TRUE(signal[3].re.backward_to_mark());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_NEAR(inputs[i].re.adjoint()->val.val, i == 3 ? 1.0 : 0.0, 1e-14) << "input " << i;
        // The real part of output 3 must not depend on an imaginary input, not even on that of
        // entry 3.
        EXPECT_NEAR(inputs[i].im.adjoint()->val.val, 0.0, 1e-14) << "input " << i;
    }
    stop_recording_fwd();
    rewind_to_init_fwd();
}

TEST(Fft, InverseOfOneElementRecordsNothing) {
    start_recording_fwd();
    std::vector<Complex<Dual>> one{{Dual(2.0), Dual(1.0)}};
    const std::size_t before = TapeHolder::with_tape([](Tape& t) { return t.len(); });
    // For one element the transform and the division by 1 change nothing, so the tape must not
    // grow. An empty signal also succeeds.
    ASSERT_TRUE(ifft(one));
    EXPECT_EQ(TapeHolder::with_tape([](Tape& t) { return t.len(); }), before);
    EXPECT_EQ(one[0].re.value(), 2.0);
    std::vector<Complex<Dual>> none;
    EXPECT_TRUE(ifft(none));
    stop_recording_fwd();
    rewind_to_init_fwd();
}

}  // namespace
}  // namespace ravelind
