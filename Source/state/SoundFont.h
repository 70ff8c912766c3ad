#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <bitset>
#include <vector>

//==============================================================================
/** The structure of a SoundFont 2 file (versions 2.01 to 2.04, and version 3, whose samples
    are Ogg Vorbis streams), read from its bytes: a RIFF form of type "sfbk" with the lists
    INFO (version and name), sdta (the 16-bit samples `smpl`, and `sm24` holding their
    lower 8 bits) and pdta, the "hydra" of nine tables (presets, their zones, modulators
    and generators; instruments, the same; sample headers).

    Every size and index is checked against the bytes before it is used: a chunk past its
    list or the file, a table whose size is not a whole number of records, indices that go
    backwards or past their table (a generator list without its terminal record among
    them) refuse the whole file with a French message in `error`. What lies within a
    well-formed hydra is taken as it is: whether a sample's bounds fit the sample data is
    for the caller to judge, sample by sample (sampleProblem).

    Nothing is copied but the small tables: the sample data stays in the caller's bytes,
    known by its offsets. Any thread; safe on any bytes.
*/
class SoundFont
{
public:
    /** The generators of the format, by number. */
    enum Generator
    {
        startAddrsOffset = 0, endAddrsOffset = 1, startloopAddrsOffset = 2, endloopAddrsOffset = 3,
        startAddrsCoarseOffset = 4, modLfoToPitch = 5, vibLfoToPitch = 6, modEnvToPitch = 7,
        initialFilterFc = 8, initialFilterQ = 9, modLfoToFilterFc = 10, modEnvToFilterFc = 11,
        endAddrsCoarseOffset = 12, modLfoToVolume = 13, chorusEffectsSend = 15, reverbEffectsSend = 16,
        pan = 17, delayModLFO = 21, freqModLFO = 22, delayVibLFO = 23, freqVibLFO = 24,
        delayModEnv = 25, attackModEnv = 26, holdModEnv = 27, decayModEnv = 28, sustainModEnv = 29,
        releaseModEnv = 30, keynumToModEnvHold = 31, keynumToModEnvDecay = 32,
        delayVolEnv = 33, attackVolEnv = 34, holdVolEnv = 35, decayVolEnv = 36, sustainVolEnv = 37,
        releaseVolEnv = 38, keynumToVolEnvHold = 39, keynumToVolEnvDecay = 40,
        instrument = 41, keyRange = 43, velRange = 44, startloopAddrsCoarseOffset = 45,
        keynum = 46, velocity = 47, initialAttenuation = 48, endloopAddrsCoarseOffset = 50,
        coarseTune = 51, fineTune = 52, sampleID = 53, sampleModes = 54, scaleTuning = 56,
        exclusiveClass = 57, overridingRootKey = 58,
        numGenerators = 61
    };

    /** A generator's value when no zone sets it. */
    static int defaultValue (int generator) noexcept;

    /** A modulator record, as the file holds it. */
    struct Modulator
    {
        juce::uint16 source = 0, destination = 0;
        juce::int16 amount = 0;
        juce::uint16 amountSource = 0, transform = 0;

        bool sameAs (const Modulator& o) const noexcept
        {
            return source == o.source && destination == o.destination && amountSource == o.amountSource;
        }
    };

    /** The default modulator velocity -> initialAttenuation (concave, negative, 960 cB):
        the level's velocity curve, which a zone's own modulator of the same kind replaces. */
    static constexpr juce::uint16 velocityToAttenuationSource = 0x0502;

    /** The default modulator velocity -> initialFilterFc (linear, negative, -2400 cents: two
        octaves darker at velocity 0 than at 127), which a zone's own of the same source and
        destination replaces. */
    static constexpr juce::uint16 velocityToFilterSource = 0x0102;

    /** A zone: its generators (set or not) and modulators, and what it plays, an instrument
        (in a preset) or a sample (in an instrument), or nothing (-1): a global zone. */
    struct Zone
    {
        std::array<juce::int16, numGenerators> values {};
        std::bitset<numGenerators> set;
        std::vector<Modulator> modulators;
        int target = -1;

        bool has (int g) const noexcept { return set.test ((size_t) g); }
        int value (int g) const noexcept { return values[(size_t) g]; }
        int low (int g) const noexcept { return values[(size_t) g] & 0xff; }   // of a range
        int high (int g) const noexcept { return (values[(size_t) g] >> 8) & 0xff; }
    };

    struct Preset
    {
        juce::String name;
        int program = 0, bank = 0;
        Zone global;                 // no generator set when the preset has no global zone
        std::vector<Zone> zones;     // each with its instrument
    };

    struct Instrument
    {
        juce::String name;
        Zone global;
        std::vector<Zone> zones;     // each with its sample
    };

    /** A sample header. In version 2, start and end are frames of `smpl` and the loop
        points too; in version 3 a compressed sample's start and end are bytes of `smpl`
        (its Ogg stream) and its loop points frames from its own start. */
    struct Sample
    {
        juce::String name;
        juce::uint32 start = 0, end = 0, loopStart = 0, loopEnd = 0, rate = 0;
        int originalPitch = 60, pitchCorrection = 0;
        int link = 0, type = 1;

        static constexpr int mono = 1, right = 2, left = 4, linked = 8, compressed = 16, rom = 0x8000;
        bool isCompressed() const noexcept { return (type & compressed) != 0; }
    };

    juce::String error;            // French, when the file was refused; everything else is then empty
    juce::String name;             // INAM
    int majorVersion = 0, minorVersion = 0;
    std::vector<Preset> presets;   // in file order, without the terminal record
    std::vector<Instrument> instruments;
    std::vector<Sample> samples;
    juce::int64 sampleDataOffset = 0, sampleDataBytes = 0; // smpl's body in the bytes
    juce::int64 lowBytesOffset = 0, lowBytesSize = 0;      // sm24's body, 0 bytes when absent or unusable
    juce::int64 hydraOffset = 0, hydraBytes = 0;           // the pdta list's body

    /** Reads the structure of `size` bytes. */
    static SoundFont parse (const void* data, size_t size);

    /** Whether these first bytes (at least 12) are those of a SoundFont: "RIFF", a size, "sfbk". */
    static bool isSoundFont (const void* data, size_t size) noexcept;

    /** Why a sample cannot be played (French), or "": its bounds inside the sample data,
        at least 2 frames and at most 120 seconds at its rate, not in a ROM. For a version 3
        sample only its bytes are checked here; its frames are known once decoded. */
    juce::String sampleProblem (int index) const;

    /** Whether a preset is a drum kit: in bank 128 (the General MIDI percussion bank), or
        every one of its zones plays one key. */
    bool isDrumPreset (int index) const;

    /** The presets' indices, drum kits first, each group by bank and program. */
    std::vector<int> presetOrder() const;

    /** "Standard (128:0)". */
    juce::String presetLabel (int index) const;

    /** The preset a choice names: "bank:program", a program number (a drum kit first), or a
        name in any letter case; the empty choice is the first in presetOrder. -1 if none. */
    int findPreset (const juce::String& choice) const;

    static constexpr int maxModulatorsPerZone = 64; // more are counted, not kept
};
