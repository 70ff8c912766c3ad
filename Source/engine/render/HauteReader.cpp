// The "Haute" interpolator's kernel table and its rows per stretch, made once per process.
#include "engine/render/HauteReader.h"

#include "engine/DrumProcessor.h"

#include <atomic>
#include <cmath>

namespace tavo::render::sinc
{
    namespace
    {
        std::atomic<int> rowsMade { 0 }; // for the tests: how many times rows were made
    }

    Table::Table()
    {
        // Sums the power series of the modified Bessel function I0; each term is the last times (x
        // / 2k)², so for x up to beta (6.8) the terms shrink from k = 4 on.
        auto bessel0 = [] (double x)
        {
            double sum = 1.0, term = 1.0;
            for (int k = 1; k < 40; ++k)
            {
                term *= (x / (2.0 * k)) * (x / (2.0 * k));
                sum += term;
            }
            return sum;
        };

        const double pi = juce::MathConstants<double>::pi;

        // Entry 0 comes out as 0 / 0 here, so the exact values must be set after this loop.
        for (int j = 0; j < tableSize; ++j)
        {
            const double u = (double) j / resolution;
            const double w = u / halfTaps;
            // The test on w also keeps the square root's argument from going negative, at j =
            // 6145.
            v[j] = w >= 1.0 ? 0.0f
                            : (float) (std::sin (pi * u) / (pi * u) * bessel0 (beta * std::sqrt (1.0 - w * w)) / bessel0 (beta));
        }

        // Exact at whole frames, so that a read on a frame returns that frame.
        v[0] = 1.0f;
        for (int j = resolution; j < tableSize; j += resolution)
            v[j] = 0.0f;
    }

    const Table& table()
    {
        static const Table t;
        return t;
    }

    // Needs s from 1 to 2: at 2, half is 48 and width 96, which fills rowLength.
    void Phases::make (float s) noexcept
    {
        ++rowsMade;
        const float* const kernel = table().v;
        const double step = (double) resolution / (double) s;
        const float gain = 1.0f / s;
        constexpr float end = (float) (halfTaps * resolution);

        stretch = s;
        half = (int) std::ceil (halfTaps * (double) s);
        width = (2 * half + 3) / 4 * 4;

        // One row beyond the last phase, because Reader::read blends row p with row p + 1.
        for (int p = 0; p <= phases; ++p)
        {
            for (int j = 0; j < rowLength; ++j)
            {
                // Distance from tap to position in table points: at s = 1, tap 23 and p = 128 give
                // 0.5 frames, u = 128.
                const float u = (float) (std::abs ((double) (j - (half - 1)) - (double) p / phases) * step);
                const int k = (int) u;
                rows[p * rowLength + j] = j >= width || ! (u < end) ? 0.0f
                                                                    : (kernel[k] + (u - (float) k) * (kernel[k + 1] - kernel[k])) * gain;
            }
        }
    }

    Grid::Grid()
    {
        // Both ends are set exactly; a hair above 2 would make half 49 and width 100, more than a
        // row holds.
        for (int k = 0; k < gridSize; ++k)
            rows[(size_t) k].make (k == 0 ? 1.0f : k == stepsPerOctave ? 2.0f : (float) std::exp2 ((double) k / stepsPerOctave));
    }

    const Grid& grid()
    {
        // Built on the first call, which also builds the table through make().
        static const Grid g;
        return g;
    }
} // namespace tavo::render::sinc

namespace tavo::render
{
// Counts stretches, not single rows: building the grid adds 33.
int interpolatorRowsMade() noexcept
{
    return sinc::rowsMade.load();
}
} // namespace tavo::render
