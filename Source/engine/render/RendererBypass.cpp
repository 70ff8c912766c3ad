// "Haute" at the cutoff's maximum: the slots' sums past their filters, straight into the mix.
#include "engine/render/Renderer.h"

using namespace tavo::render;

//==============================================================================
// Before the bank: each slot that is out of its filter, or on its way in or out, adds
// d × its sum to its pair (side × (volume × d x), as the bank mixes) and leaves the bank
// (1 - d) × its sum; a slot out for the whole span leaves it nothing, and its filter
// comes to rest. `left` is null when the buffer has no channel, `right` is `left` with one.
void DrumProcessor::Renderer::passFiltersBy (const DrumProcessor& p, const Routes* routes, float* left, float* right, int m, bool anySolo) noexcept
{
    const float step = 1.0f / (float) dryFrames;

    for (int s = 0; s < numSlots; ++s)
    {
        const int from = dryCount[s], target = dryTarget[s];

        if (from == 0 && target == 0)
            continue;

        const int direction = from < target ? 1 : from > target ? -1 : 0;
        dryCount[s] = direction > 0 ? juce::jmin (target, from + m) : juce::jmax (target, from - m);

        if (! fed[s])
            continue;

        readMixing (p, s / 2, anySolo);
        const bool own = routes != nullptr && routes->own[s][0] != nullptr;
        float* const l = own ? routes->own[s][0] : left;
        float* const r = own ? routes->own[s][1] : right;
        const float sideLeft = side[2 * s], sideRight = side[2 * s + 1], gain = volume[2 * s];
        float* const xl = sums (s, 0);
        float* const xr = sums (s, 1);

        for (int j = 0; j < m; ++j)
        {
            const int n = direction > 0 ? juce::jmin (target, from + j + 1) : direction < 0 ? juce::jmax (target, from - j - 1) : from;
            const float d = (float) n * step;
            const float dl = d * xl[j], dr = d * xr[j];
            xl[j] -= dl;
            xr[j] -= dr;

            if (l == nullptr)
                continue;

            if (l == r)
            {
                l[j] = (l[j] + sideLeft * (gain * dl)) + sideRight * (gain * dr);
            }
            else
            {
                l[j] += sideLeft * (gain * dl);
                r[j] += sideRight * (gain * dr);
            }
        }

        if (from == dryFrames && target == dryFrames)
            fed[s] = false;
    }
}
