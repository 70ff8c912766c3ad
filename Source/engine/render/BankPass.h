// The filter bank's pass written once over the vector width: FilterBank.cpp includes it once
// per width, inside that width's namespace and after its `Ops`, so that each copy is
// compiled for its own target (no include guard, on purpose).
//
// `Ops` gives the vector type of `width` lanes (four or eight: one or two pairs of slots),
// the filter step and the mixing operations of that width, and how many frames of lane
// values it gathers before adding them to the slots' own outputs.

constexpr int pairsPerVector = Ops::width / 4;
constexpr int numVectors = (numPairs + pairsPerVector - 1) / pairsPerVector;

/** Every vector of the bank runs, or (`partial`) only those with a pair that runs, the others
    putting out their constant; and (`partial`) only the pairs that add something are mixed,
    the others' +0 left out, with the bank's `tidy` at the end. */
template <bool partial>
struct Every
{
    static constexpr bool constants = true;
    const Bank& bank;
    bool runs[numVectors];

    explicit Every (const Bank& b) noexcept : bank (b)
    {
        for (int i = 0; i < numVectors; ++i)
        {
            runs[i] = false;
            for (int pair = pairsPerVector * i; pair < juce::jmin (pairsPerVector * (i + 1), numPairs); ++pair)
                runs[i] = runs[i] || bank.running[pair];
        }
    }

    static constexpr bool loads (int) noexcept { return true; }
    static constexpr bool sounds (int) noexcept { return true; }
    bool computes (int i) const noexcept { return ! partial || runs[i]; }
    bool mixes (int pair) const noexcept { return ! partial || bank.mixed[pair]; }
    bool tidy() const noexcept { return partial && bank.tidy; }
};

/** Only the vectors in `groups` (one bit each) may be anything but at rest: the others are
    neither loaded nor computed nor mixed (their pairs add +0 each, which only turns a -0
    into +0, done once at the end when one of them comes after a vector that ran). */
template <int groups>
struct Some
{
    static_assert (groups > 0 && groups < (1 << numVectors) - 1, "at least one vector, not all of them");
    static constexpr bool constants = false;

    explicit Some (const Bank&) noexcept {}

    static constexpr bool loads (int i) noexcept { return (groups & (1 << i)) != 0; }
    static constexpr bool sounds (int i) noexcept { return loads (i); }
    static constexpr bool computes (int i) noexcept { return loads (i); }
    static constexpr bool mixes (int pair) noexcept { return loads (pair / pairsPerVector); }
    static constexpr bool tidy() noexcept { return (groups | (groups - 1)) != (1 << numVectors) - 1; } // a vector left out above the lowest run
};

/** The filter bank and the mix over m frames: each recursion is a long chain of dependent
    operations, and the bank's chains side by side take little longer than one. Each output
    frame starts from what the buffer holds and gets the ten slots in slot order, left and
    right side by side in one register (one channel: left, right, left, right... into the
    same sum). With a Route other than mix, each frame's lane values also go to the own
    outputs. */
template <bool oneChannel, bool settling, Route route, class Which>
TAVO_ALWAYS_INLINE inline void pass (const Bank& bank, float* left, float* right, int m) noexcept
{
    static_assert (route == Route::mix || ! oneChannel, "own outputs come with a stereo main pair");
    using Vector = typename Ops::Vector;
    constexpr int batch = Ops::ownFrames;

    const Which which (bank);
    BankVectors<Vector, numVectors> v;

    v.loadAll (bank, route == Route::split, [&] (int i) { return which.loads (i); });

    // Own outputs: the last frames' lanes, added to the own pairs `batch` frames at a time.
    alignas (32) float block[route == Route::mix ? 1 : batch * numLanes];

    for (int j = 0; j < m; ++j)
    {
        Vector c[numVectors];

        for (int i = 0; i < numVectors; ++i)
        {
            if (which.computes (i))
                c[i] = Ops::template step<settling> (Ops::load (v.x[i] + 8 * j), v, i);
            else if constexpr (Which::constants)
                c[i] = v.constants[i];
        }

        if constexpr (route != Route::mix)
        {
            float* const row = block + numLanes * (j % batch);

            for (int i = 0; i < numVectors; ++i)
            {
                if (! which.sounds (i))
                    continue;

                Ops::store (row + Ops::width * i, c[i]);
                if (route == Route::split)
                    c[i] = Ops::toMain (c[i], v.masks[i]);
            }

            if (j % batch == batch - 1)
                Ops::addOwn (*bank.sink, block, j - (batch - 1), batch);

            if (route == Route::own)
                continue;
        }

        // Slot order: lanes 0-1, 2-3 (one pair), 4-5, 6-7 (the next), vector after vector.
        if (oneChannel)
        {
            float out = left[j];

            for (int i = 0; i < numVectors; ++i)
                for (int q = 0; q < pairsPerVector; ++q)
                    if (const int pair = pairsPerVector * i + q; pair < numPairs && which.mixes (pair))
                        out = (((out + c[i][4 * q]) + c[i][4 * q + 1]) + c[i][4 * q + 2]) + c[i][4 * q + 3];

            left[j] = which.tidy() ? out + 0.0f : out;
        }
        else
        {
            auto out = Ops::start (left + j, right + j);

            for (int i = 0; i < numVectors; ++i)
                for (int q = 0; q < pairsPerVector; ++q)
                    if (const int pair = pairsPerVector * i + q; pair < numPairs && which.mixes (pair))
                        out = Ops::addPair (out, c[i], q);

            Ops::finish (which.tidy() ? Ops::tidy (out) : out, left + j, right + j);
        }
    }

    if constexpr (route != Route::mix)
        if (m % batch != 0)
            Ops::addOwn (*bank.sink, block, m - m % batch, m % batch);

    v.storeAll (bank, [&] (int i) { return which.loads (i); });
}

/** One pass over m frames for the vectors that `Which` runs. */
template <bool settling, Route route, class Which>
void mixPass (const Bank& bank, float* left, float* right, int m) noexcept
{
    if (route == Route::mix && left == right)
        pass<route == Route::mix, settling, route, Which> (bank, left, right, m);
    else
        pass<false, settling, route, Which> (bank, left, right, m);
}
