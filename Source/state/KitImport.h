#pragma once

#include "engine/VoiceShape.h"

#include <juce_core/juce_core.h>

#include <array>
#include <map>
#include <set>
#include <vector>

namespace KitKinds
{
struct Reading;
}

//==============================================================================
/** A drum kit of another program (a Hydrogen kit or an SFZ file) read into a plain
    description, then placed onto the ten slots. Reading never writes anything but the
    folder a Hydrogen archive is unpacked into (KitArchive::unpack), and is safe on any file.
    Any thread but the audio thread.
*/
struct KitImport
{
    /** One recording of an instrument. */
    struct Layer
    {
        juce::File file;                          // resolved on disk
        int lowVelocity = 1, highVelocity = 127;  // the MIDI velocities it answers to
        float gainDb = 0.0f;
        float semitones = 0.0f;                   // pitch and tune together
        juce::int64 offset = 0, end = 0;          // in the file's frames; end 0: the file's end
        int sequence = 0;                         // round-robin position from 1, 0 when none
        bool random = false;                      // one of random alternates
        float pan = 0.0f;                         // -1 to 1, added to its instrument's (SoundFont zones)

        // Its loop (DrumProcessor::Loop), played while a note in "Gate" is held.
        juce::int64 loopStart = 0, loopEnd = 0;   // in the file's frames, the end the frame after the loop; equal: no loop
        bool loopSustain = false;                 // the loop ends at the note-off (else it goes on through the release)
        VoiceShape::Envelope envelope;            // the source's amplitude envelope; off: none

        // What the pedal and the other controllers do (SFZ's loccN/hiccN, on_loccN/on_hiccN,
        // sw_last, trigger, off_mode, *silence; Hydrogen's hi-hat pressure groups).
        struct Control
        {
            int number = -1;         // a MIDI controller 0 to 127, 128 the keyswitch; -1 none
            int low = 0, high = 127;
        };
        static constexpr int maxControls = 4;
        std::array<Control, maxControls> controls {}; // the ranges it needs at the note-on
        enum class Trigger { attack, release, controller } trigger = Trigger::attack;
        Control start;            // Trigger::controller: the controller entering its range
        bool silent = false;      // plays nothing, only chokes (`file` is then empty)
        float offMs = 0.0f;       // its own fade when choked, 0: the kit's
        int cut = 0;              // its class within its slot: a stroke ends the slot's others of it (DrumProcessor::Layer::cut)
        juce::String label;       // its own name (region_label, group_label), or empty
    };

    struct Instrument
    {
        juce::String name;
        bool named = true;          // false: the source gave it no name of its own (an unused row)
        int key = -1;               // the note the source gives it (SFZ), or -1
        int position = 0;           // its index in the source, for Hydrogen's default notes
        std::vector<Layer> layers;
        float volumeDb = 0.0f;
        float pan = 0.0f;           // -1 left to 1 right
        float velocityTracking = 1.0f; // 0 to 1: how much the velocity sets the level
        bool squaredCurve = false;     // the level follows SFZ's default curve, (velocity / 127)^2
        std::vector<std::pair<int, float>> curvePoints; // or these (velocity, amplitude 0 to 1), ascending
        int chokeGroup = 0;         // 0: none, else 1 to maxChokeGroups
        float cutoff = 0.0f;        // low-pass in Hz, 0 when the source has none
        float resonance = 0.0f;     // 0 to 1 as the source means it, when `cutoff` is set
        bool muted = false;

        // How each stroke is shaped, all but the amplitude envelope, which the layers hold:
        // the import gives it to the slot when all the slot's layers share it.
        VoiceShape shape;
        float startVelocityFrames = 0.0f; // velocity -> start as the source counts it, in frames of
                                          // its files at velocity 0 (made milliseconds once they are read)

        int slot = -1, note = -1;   // where place() put it; -1 when it has no place
        std::vector<int> moreNotes; // the further notes it answers to, on the same slot: General
                                    // MIDI notes of its kind or a close one that no other instrument plays
    };

    static constexpr int maxChokeGroups = 8;

    // The kit's controllers: values before any message (set_ccN; 128: the keyswitch's,
    // sw_default) and the keyswitch notes (sw_lokey to sw_hikey), which play nothing.
    std::map<int, int> initialControllers;
    std::set<int> keyswitches;

    juce::String name;
    std::vector<Instrument> instruments;
    VoiceShape::Humanizer humanizer;   // the kit's, where the source has one
    juce::StringArray missingFiles;  // samples, includes and archive members not found or refused, by name
    juce::StringArray silent;          // instruments without a single sample found
    int empty = 0;                     // unnamed instruments without sound: counted, not listed
    juce::StringArray unplaced;        // instruments with sound but no slot
    int unknownOpcodes = 0;            // SFZ opcodes outside the subset read here
    juce::StringArray skippedOpcodes;  // their names, each once, in the order met
    juce::StringArray leftOut;         // what the source holds that the kit does not play, said once each
    juce::String error;                // set when nothing at all could be read
    bool ownKeyMap = false;            // the source says which keys play what and which choke
                                       // (a SoundFont preset): place() adds no notes or chokes of its own

    /** Reads a kit folder (holding drumkit.xml), a drumkit.xml, a .h2drumkit archive, an
        .sfz file or a SoundFont (.sf2, .sf3, known by its content: then `preset` chooses
        which, as SoundFont::findPreset reads it), and places it. A file of another kind or an
        unreadable one sets `error`. */
    static KitImport read (const juce::File& source, const juce::String& preset = {});

    /** read, of a SoundFont leaving the disk to finish its samples later (SoundFontKit::read
        `later`): for an import that plays them at once. */
    static KitImport readToPlay (const juce::File& source, const juce::String& preset = {});

    /** Whether `read` takes this file or folder, by its name (folders: by holding drumkit.xml),
        or for a SoundFont by its first bytes whatever its name. */
    static bool canRead (const juce::File& source);

    /** Gives every instrument with sound a slot and a note, and lists those that have no
        sound or no place. An instrument with a key keeps it; the others take the General
        MIDI note of their kind (KitKinds), toms spread high to low over the six tom notes,
        on the slot that note's General MIDI map gives; when its kind's notes are taken,
        a free General MIDI note that its kind may play, else one beyond them (82 up).
        Then, unless the kit has its own key map (`ownKeyMap`), every General MIDI note
        still free goes to the closest kind the kit has (`moreNotes`), and hi-hats that the
        kit puts in no choke group of its own go into one. */
    void place();

    /** A decay that falls by a constant factor per second, as an analog envelope's and the
        SoundFont and SFZ formats' do: `nepers` (natural logarithms of the factor) over each
        `time` seconds, from full level until it reaches `sustain` (0 to 1). As the envelope's
        decay time and curve (VoiceShape::curved is that fall, normalised to its segment):
        exact while the fall to the sustain level is at most 8 nepers (-69 dB); a longer one
        falls as the source's down to -69 dB, then to the sustain level at once. */
    static void fallTo (float sustain, float time, float nepers, float& decay, float& curve) noexcept;

    /** The General MIDI note an instrument's name says it is (36 for "Kick"), or -1. */
    static int noteOfName (const juce::String& name);

    /** The status line after an import: how many instruments and samples came in, and
        what did not, by name. */
    juce::String summary() const;

    /** Adds a name to missingFiles unless it is there, in time that does not grow with the list. */
    void addMissing (const juce::String& file);

    /** The number of samples of the placed instruments. */
    int placedSamples() const;

    /** A file named by a kit made elsewhere: backslashes taken as separators, each part
        found in any letter case when the exact one is not on disk; an absolute path that
        leads nowhere is looked for by its file name in `folder`. The empty file when not found. */
    static juce::File resolve (const juce::File& folder, const juce::String& path);

    /** resolve, keeping the names it reads of each folder, for a kit that names many files:
        a name in another letter case than on disk, or not there at all, then costs a look-up
        instead of a reading of the folder. */
    class Resolver
    {
    public:
        juce::File operator() (const juce::File& folder, const juce::String& path);

    private:
        std::map<juce::String, std::map<juce::String, juce::File>> folders; // path → lower-case name → entry
    };

private:
    std::set<juce::String> missingNames; // missingFiles, for addMissing

    static KitImport read (const juce::File& source, const juce::String& preset, bool later);

    void coverFreeNotes (const std::vector<KitKinds::Reading>&, std::array<bool, 128>& taken);
    void chokeHats (const std::vector<KitKinds::Reading>&);
};
