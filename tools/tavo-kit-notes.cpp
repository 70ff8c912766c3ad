// tavo-kit-notes: what an imported kit plays on each General MIDI drum note.
//
// For each kit given (a Hydrogen kit, its drumkit.xml, a .h2drumkit or an SFZ file), it
// imports the kit as "Importer un kit…" and tavo-render --kit do, then plays every General
// MIDI drum note 35-81 alone at velocity 100 through the plug-in's own engine and prints,
// as a Markdown table, the instrument that takes the note, its slot and the note's peak.
// Then it lists the silent notes, says which instruments the second crash (57) and the
// second ride (59) play, and measures the hi-hat choke: the open hat's level 100 ms after
// a closed, a pedal or a choke stroke, against the open hat left alone.

#include "KitRenderer.h"
#include "state/KitImport.h"
#include "state/KitKinds.h"

#include <cmath>
#include <iostream>
#include <map>
#include <string>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

/** Renders `frames` frames with the note-ons given at their frames, after silencing everything. */
juce::AudioBuffer<float> play (DrumProcessor& p, const std::vector<std::pair<int, int>>& notesAtFrames, int frames)
{
    juce::AudioBuffer<float> out (2, frames), part (2, block);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::allSoundOff (1), 0);
    part.clear();
    p.processBlock (part, midi);
    p.processBlock (part, midi);

    for (int start = 0; start < frames; start += block)
    {
        const int n = juce::jmin (block, frames - start);
        midi.clear();

        for (const auto& [note, frame] : notesAtFrames)
            if (frame >= start && frame < start + n)
                midi.addEvent (juce::MidiMessage::noteOn (10, note, (juce::uint8) 100), frame - start);

        juce::AudioBuffer<float> view (part.getArrayOfWritePointers(), 2, n);
        view.clear();
        p.processBlock (view, midi);

        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, start, view, c, 0, n);
    }

    return out;
}

float peakDb (const juce::AudioBuffer<float>& b)
{
    return juce::Decibels::gainToDecibels (juce::jmax (b.getMagnitude (0, 0, b.getNumSamples()), b.getMagnitude (1, 0, b.getNumSamples())), -200.0f);
}

/** The RMS level, in dB, of a − c over frames [from, to). */
float levelDb (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>* c, int from, int to)
{
    double sum = 0.0;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = from; i < to; ++i)
        {
            const double v = a.getSample (ch, i) - (c != nullptr ? c->getSample (ch, i) : 0.0f);
            sum += v * v;
        }

    return juce::Decibels::gainToDecibels ((float) std::sqrt (sum / (2.0 * (to - from))), -200.0f);
}

juce::String cell (const juce::String& text)
{
    return text.replace ("|", "\\|");
}

int report (const juce::File& source)
{
    const auto kit = KitImport::read (source);

    if (kit.error.isNotEmpty())
    {
        std::cout << "## " << source.getFileName() << "\n\n" << kit.error << "\n\n";
        return 1;
    }

    KitRenderer renderer (rate, block);
    auto& p = renderer.processor;

    if (const auto problem = renderer.loadKit (source); problem.isNotEmpty())
    {
        std::cout << "## " << kit.name << "\n\n" << problem << "\n\n";
        return 1;
    }

    std::map<int, const KitImport::Instrument*> byNote;

    for (const auto& i : kit.instruments)
        if (i.slot >= 0)
        {
            byNote[i.note] = &i;

            for (const auto n : i.moreNotes)
                byNote[n] = &i;
        }

    std::cout << "## " << kit.name << "\n\n" << renderer.importStatus << "\n\n";
    std::cout << "| note | General MIDI | instrument | its kind | slot | peak dB |\n|---|---|---|---|---|---|\n";
    juce::StringArray silent, silentCoverable;

    for (int note = DrumProcessor::firstGeneralMidiNote; note < DrumProcessor::firstGeneralMidiNote + DrumProcessor::numGeneralMidiNotes; ++note)
    {
        const auto out = play (p, { { note, 0 } }, (int) rate);
        const auto peak = peakDb (out);
        const auto it = byNote.find (note);
        const auto* instrument = it != byNote.end() ? it->second : nullptr;
        const auto reading = instrument != nullptr ? KitKinds::read (instrument->name) : KitKinds::Reading {};
        const bool isSilent = peak < -90.0f;

        std::cout << "| " << note << " | " << KitKinds::generalMidiName (note) << " | "
                  << (instrument != nullptr ? cell (instrument->name) + (instrument->note == note ? "" : " (also)") : juce::String ("-")) << " | "
                  << (instrument != nullptr ? juce::String (KitKinds::nameOf (reading.kind)) + (reading.variant ? " (variant)" : "") : juce::String()) << " | "
                  << (p.slotOfNote (note) >= 0 ? DrumProcessor::slotNames[p.slotOfNote (note)] : juce::String ("-")) << " | "
                  << (isSilent ? juce::String ("silent") : juce::String (peak, 1)) << " |\n";

        if (isSilent)
        {
            silent.add (juce::String (note));

            // Could a kind of the kit have played it?
            for (const auto kind : KitKinds::playersOf (note))
                for (const auto& i : kit.instruments)
                    if (! i.layers.empty() && KitKinds::read (i.name).kind == kind && ! silentCoverable.contains (juce::String (note)))
                        silentCoverable.add (juce::String (note));
        }
    }

    std::cout << "\nSilent notes: " << (silent.isEmpty() ? juce::String ("none") : silent.joinIntoString (", "))
              << "; of them a kind of the kit could play: " << (silentCoverable.isEmpty() ? juce::String ("none") : silentCoverable.joinIntoString (", ")) << "\n";

    auto who = [&] (int note)
    {
        const auto it = byNote.find (note);
        return it != byNote.end() ? juce::String ("\"") + it->second->name + "\" (" + KitKinds::nameOf (KitKinds::read (it->second->name).kind) + ")"
                                  : juce::String ("nothing");
    };

    std::cout << "Crash 2 (57): " << who (57) << "; ride 2 (59): " << who (59) << "\n";

    // The hat choke: the open hat at 0, a closing stroke at 50 ms; the open hat's share
    // (the mix less the closing stroke alone) 100 to 150 ms after it, against the open hat alone.
    if (p.slotOfNote (46) >= 0)
    {
        const int at = (int) (0.05 * rate), from = at + (int) (0.1 * rate), to = at + (int) (0.15 * rate);
        const auto open = play (p, { { 46, 0 } }, (int) rate);
        const auto alone = levelDb (open, nullptr, from, to);
        juce::StringArray figures;

        std::vector<int> closers { 42, 44 };

        for (const auto& i : kit.instruments)
            if (i.slot >= 0 && KitKinds::read (i.name).kind == KitKinds::Kind::hatChoke && i.note != 42 && i.note != 44)
                closers.push_back (i.note);

        for (const int closer : closers)
        {
            if (p.slotOfNote (closer) < 0)
                continue;

            const auto both = play (p, { { 46, 0 }, { closer, at } }, (int) rate);
            const auto closing = play (p, { { closer, at } }, (int) rate);
            figures.add ("after " + juce::String (closer) + ": " + juce::String (levelDb (both, &closing, from, to) - alone, 1) + " dB");
        }

        if (alone < -100.0f)
            figures = { "the open hat alone is silent by then" };

        // The other way: a closed hat cut by an open stroke 30 ms after it, 20 to 70 ms after
        // the open stroke, against its own peak level.
        if (p.slotOfNote (42) >= 0)
        {
            const int open = (int) (0.03 * rate), from2 = open + (int) (0.02 * rate), to2 = open + (int) (0.07 * rate);
            const auto closed = play (p, { { 42, 0 } }, (int) rate / 2);
            const auto both = play (p, { { 42, 0 }, { 46, open } }, (int) rate / 2);
            const auto openAlone = play (p, { { 46, open } }, (int) rate / 2);
            const auto peak = peakDb (closed);
            figures.add ("the other way, a closed hat 20-70 ms after an open stroke 30 ms after it, against the closed hat's peak: "
                         + juce::String (levelDb (closed, nullptr, from2, to2) - peak, 1) + " dB alone, "
                         + juce::String (levelDb (both, &openAlone, from2, to2) - peak, 1) + " dB cut, beside the open hat at "
                         + juce::String (levelDb (openAlone, nullptr, from2, to2) - peak, 1) + " dB");
        }

        std::cout << "Hat choke (open hat 100-150 ms after the stroke, against the open hat alone, "
                  << juce::String (alone, 1) << " dB RMS): " << figures.joinIntoString (", ") << "\n";
    }

    std::cout << "\n";
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    if (argc < 2)
    {
        std::cerr << "usage: tavo-kit-notes KIT [KIT...]\n"
                     "       tavo-kit-notes --kinds < NAMES\n"
                     "Imports each kit (Hydrogen or SFZ) and prints, for every General MIDI drum note, what plays it.\n";
        return 2;
    }

    // --kinds: what each name read from the standard input, one a line, says.
    if (juce::String (argv[1]) == "--kinds")
    {
        for (std::string line; std::getline (std::cin, line);)
        {
            const auto reading = KitKinds::read (juce::String::fromUTF8 (line.c_str()));
            std::cout << KitKinds::nameOf (reading.kind) << (reading.variant ? " (variant)" : "") << "\t" << line << "\n";
        }

        return 0;
    }

    int failures = 0;

    for (int i = 1; i < argc; ++i)
        failures += report (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[i])));

    return failures == 0 ? 0 : 3;
}
