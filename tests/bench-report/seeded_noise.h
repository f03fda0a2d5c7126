// Normal noise from a fixed seed, so that every series is the same on every
// run: the engine's sequence is fixed by the standard, the distributions of
// <random> are not.  The tests' expected answers rest on these very numbers.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

namespace bench_report {

class Noise {
public:
    explicit Noise(std::uint64_t seed) : engine_(seed) {}
    // Box-Muller on two draws, the first for the radius.
    double normal() {
        double u = uniform(), v = uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }

private:
    // In (0, 1), never 0, so that the logarithm stays finite.
    double uniform() { return (static_cast<double>(engine_() >> 11) + 0.5) / 9007199254740992.0; }
    std::mt19937_64 engine_;
};

}  // namespace bench_report
