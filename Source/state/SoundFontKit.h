#pragma once

#include "state/KitImport.h"
#include "state/SoundFont.h"

//==============================================================================
/** One preset of a SoundFont (SoundFont) as a kit description, its samples written out
    as files the kit can name.

    The preset's zones are combined as the format says: an instrument zone's generators
    set a value (its instrument's global zone gives the others), a preset zone's add to it
    (the preset's global zone likewise), and the key and velocity ranges of both meet.
    Every key the preset plays becomes an instrument with that key, its zones the layers,
    by velocity range: attenuation as the layer's gain, pan, the pitch the key plays at
    (root key, scale tuning, coarse and fine tune, the sample's correction), the part of
    the sample the address offsets leave; the exclusive class becomes a choke group; the
    filter is the instrument's where its zones agree; the default velocity modulator
    (velocity -> attenuation, concave, 960 cB) is the velocity curve, (velocity / 127)^2,
    as a zone's own modulator of that kind reshapes it; the default velocity -> filter cutoff
    modulator (-2400 cents at velocity 0) is the slot's velocity -> cutoff, two octaves;
    a zone's volume envelope is its layer's, in "Gate". The two halves of a stereo sample
    (a left and a right linked to each other, on the same keys and velocities) become one
    stereo file. What the engine does not play is listed in `leftOut`: loops, envelopes
    that follow the key, other modulators and generators.

    Only the samples the preset uses are written, into a folder of their own among the
    imports (KitArchive::importsFolder), made whole in a hidden folder first and known by
    the content it came from: importing the same preset of the same file again takes that
    folder, so that a kit saved from it keeps playing. Any thread but the audio thread.
*/
class SoundFontKit
{
public:
    /** Whether the file is a SoundFont by its first bytes, whatever its name. */
    static bool isSoundFont (const juce::File& file);

    struct PresetChoice
    {
        juce::String label;  // "Standard (128:0)"
        juce::String choice; // "128:0", for read
        bool drums = false;
    };

    /** The presets of a SoundFont, drum kits first (SoundFont::presetOrder); empty with
        `error` set when the file is refused. */
    static std::vector<PresetChoice> presets (const juce::File& file, juce::String& error);

    /** Reads one preset (SoundFont::findPreset's choice; by default the first drum kit),
        named "<file> – <preset>". The samples it writes are on the disk when it returns;
        with `later`, they are only written into the system's cache by then, and made whole
        on the disk on a thread of their own, which gives the folder its name at the end: a
        crash meanwhile leaves no file under that name. Until then every decode of one of
        them takes it from memory (SampleCache::writing), decoded here from the font's bytes,
        and whatever names them on the disk (a saved kit, a host's saved state) first calls
        finishWrites. */
    static void read (const juce::File& file, const juce::String& preset, KitImport& kit, bool later = false);

    /** Returns once the samples of every import read `later` are whole on the disk (or,
        where the disk refused them, gone). */
    static void finishWrites();

    /** Once, after the disk refused the samples of an import read `later` (the kit plays
        from memory, but nothing on the disk holds them): what to tell the user; else empty. */
    static juce::String lateFailure();

    /** A preset's zones beyond this many (preset zones times their instruments' zones) are
        left out: eight thousand is 128 keys of 32 stereo velocity layers. */
    static constexpr int maxZones = 8192;

    /** Files larger than this are not read. */
    static constexpr juce::int64 maxFileBytes = juce::int64 (2) << 30;
};
