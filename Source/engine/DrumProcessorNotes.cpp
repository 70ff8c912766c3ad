#include "DrumProcessor.h"

// The drum notes of the General MIDI table, for the note map (NoteMap).

namespace
{
enum Slot { kick, snare, rim, clap, hatClosed, hatOpen, tom1, tom2, tom3, perc };
} // namespace

// The General MIDI drum notes by what they sound like: kicks, snares, the clap and the
// side stick have their own slots; short noises (closed and pedal hi-hat, shakers, a short
// scrape, a muted triangle) go to the closed hi-hat and long ones to the open hi-hat;
// wooden clicks to the rim; toms and hand drums to the three toms by register (Tom 1 the
// highest, as the default notes have it); cymbals, bells and everything else that rings
// to Perc, which the default map already gives the crash.
const int DrumProcessor::generalMidiSlots[numGeneralMidiNotes] = {
    kick,      // 35 Acoustic Bass Drum
    kick,      // 36 Bass Drum 1
    rim,       // 37 Side Stick
    snare,     // 38 Acoustic Snare
    clap,      // 39 Hand Clap
    snare,     // 40 Electric Snare
    tom3,      // 41 Low Floor Tom
    hatClosed, // 42 Closed Hi-Hat
    tom3,      // 43 High Floor Tom
    hatClosed, // 44 Pedal Hi-Hat
    tom2,      // 45 Low Tom
    hatOpen,   // 46 Open Hi-Hat
    tom2,      // 47 Low-Mid Tom
    tom1,      // 48 Hi-Mid Tom
    perc,      // 49 Crash Cymbal 1
    tom1,      // 50 High Tom
    perc,      // 51 Ride Cymbal 1
    perc,      // 52 Chinese Cymbal
    perc,      // 53 Ride Bell
    perc,      // 54 Tambourine
    perc,      // 55 Splash Cymbal
    perc,      // 56 Cowbell
    perc,      // 57 Crash Cymbal 2
    perc,      // 58 Vibraslap
    perc,      // 59 Ride Cymbal 2
    tom1,      // 60 Hi Bongo
    tom2,      // 61 Low Bongo
    tom1,      // 62 Mute Hi Conga
    tom2,      // 63 Open Hi Conga
    tom3,      // 64 Low Conga
    tom1,      // 65 High Timbale
    tom2,      // 66 Low Timbale
    perc,      // 67 High Agogo
    perc,      // 68 Low Agogo
    hatClosed, // 69 Cabasa
    hatClosed, // 70 Maracas
    perc,      // 71 Short Whistle
    perc,      // 72 Long Whistle
    hatClosed, // 73 Short Guiro
    hatOpen,   // 74 Long Guiro
    rim,       // 75 Claves
    rim,       // 76 Hi Wood Block
    rim,       // 77 Low Wood Block
    perc,      // 78 Mute Cuica
    perc,      // 79 Open Cuica
    hatClosed, // 80 Mute Triangle
    perc,      // 81 Open Triangle
};
