// tavo-render: plays a MIDI file (or the built-in demo groove) through a kit with the
// plug-in's own engine and writes a WAV file.

#include "state/DemoKit.h"
#include "KitRenderer.h"
#include "state/SoundFontKit.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace
{
// Exit codes, one per kind of bad input.
enum Exit
{
    ok = 0,
    failed = 1,
    usage = 2,
    badKit = 3,
    badMidi = 4,
    badOutput = 5,
    noSound = 6
};

const char* const usageText =
    "usage: tavo-render --kit KIT.tavokit [--midi FILE.mid] --out OUT.wav|-\n"
    "                   [--rate 48000] [--block 512] [--tail SECONDS] [--float]\n"
    "                   [--quality standard|high] [--preset N|BANK:PROGRAM|NAME]\n"
    "\n"
    "Plays FILE.mid through the kit with the drum machine's own engine, in blocks of\n"
    "--block frames at --rate Hz, and writes a stereo 24-bit WAV (32-bit float with\n"
    "--float). Without --midi it plays a built-in demo groove. After the MIDI file's\n"
    "end it renders --tail seconds, or by default until the last sound has died away.\n"
    "The kit may also be a Hydrogen kit (its folder, drumkit.xml or .h2drumkit) or an\n"
    "SFZ file, or a SoundFont (.sf2, .sf3, known by its content): it is imported as the\n"
    "window's \"Importer un kit...\" does, and what came in and what did not is printed.\n"
    "Of a SoundFont, --preset chooses the preset by program number (a drum kit first),\n"
    "bank:program or name; by default the first drum kit. The presets are listed when\n"
    "the one asked for is not there.\n"
    "The kit's own quality setting applies unless --quality gives one: standard\n"
    "(linear interpolation) or high (samples converted to --rate, band-limited pitch).\n"
    "A regular OUT.wav appears only once complete, replacing an old one; a device or a\n"
    "pipe (--out /dev/null to time a render) is written straight through, and --out -\n"
    "streams the WAV to standard output; a link is followed to its file and stays.\n"
    "Messages are in French, as in the plug-in's window.\n"
    "\n"
    "Exit codes: 0 done, 2 bad arguments, 3 kit unreadable or invalid,\n"
    "4 MIDI file unreadable, 5 output cannot be written, 6 no sound at all: every\n"
    "sample of the kit is missing (each is named; nothing is written).\n";

struct Options
{
    juce::File kit, midi, out;
    bool hasMidi = false, asFloat = false, help = false, toStandardOutput = false;
    double rate = 48000.0;
    int block = 512;
    double tail = -1.0;
    juce::String quality; // empty: the kit's own
    juce::String preset;  // a SoundFont's, empty: the first drum kit
};

// Both limits are inclusive, and result is written only on success.
bool parseNumber (const juce::String& text, double minimum, double maximum, double& result)
{
    const auto trimmed = text.trim();
    // strtod would also take "inf", "nan" and hexadecimal such as "0x10"; the character filter
    // refuses them first.
    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789.+-eE"))
        return false;

    char* end = nullptr;
    // The end pointer points into trimmed's own text, so trimmed must outlive the check. "12-3"
    // passes the filter, but strtod stops at the "-" and the text is refused; "1e999" overflows to
    // infinity and fails isfinite.
    const auto value = std::strtod (trimmed.toRawUTF8(), &end);
    if (end == nullptr || *end != 0 || ! std::isfinite (value) || value < minimum || value > maximum)
        return false;

    result = value;
    return true;
}

juce::File argumentFile (const juce::String& text)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (text);
}

// Returns "" or what is wrong with the arguments.
juce::String parse (const juce::StringArray& args, Options& o)
{
    for (int i = 0; i < args.size(); ++i)
    {
        auto name = args[i];
        juce::String value;
        const bool inlineValue = name.startsWith ("--") && name.containsChar ('=');

        if (inlineValue)
        {
            value = name.fromFirstOccurrenceOf ("=", false, false);
            name = name.upToFirstOccurrenceOf ("=", false, false);
        }

        if (name == "--help" || name == "-h")
        {
            o.help = true;
            continue;
        }

        if (name == "--float")
        {
            o.asFloat = true;
            continue;
        }

        static const juce::StringArray withValue { "--kit", "--midi", "--out", "--rate", "--block", "--tail", "--quality", "--preset" };
        if (! withValue.contains (name))
            return "option inconnue " + args[i];

        if (! inlineValue)
        {
            if (i + 1 >= args.size())
                return name + " demande une valeur";
            value = args[++i];
        }

        if (value.isEmpty())
            return name + " demande une valeur";

        double number = 0.0;

        if (name == "--kit")
            o.kit = argumentFile (value);
        else if (name == "--midi")
            o.midi = argumentFile (value), o.hasMidi = true;
        else if (name == "--out")
            o.out = argumentFile (value), o.toStandardOutput = value == "-";
        else if (name == "--rate")
        {
            if (! parseNumber (value, 8000.0, 384000.0, number) || number != std::floor (number))
                return juce::String::fromUTF8 ("--rate attend un nombre entier de hertz de 8000 \xc3\xa0 384000, pas ") + value;
            o.rate = number;
        }
        else if (name == "--block")
        {
            if (! parseNumber (value, 1.0, 65536.0, number) || number != std::floor (number))
                return juce::String::fromUTF8 ("--block attend un nombre entier de trames de 1 \xc3\xa0 65536, pas ") + value;
            o.block = (int) number;
        }
        else if (name == "--tail")
        {
            if (! parseNumber (value, 0.0, 3600.0, number))
                return juce::String::fromUTF8 ("--tail attend un nombre de secondes de 0 \xc3\xa0 3600, pas ") + value;
            o.tail = number;
        }
        else if (name == "--preset")
            o.preset = value;
        else if (name == "--quality")
        {
            if (value != "standard" && value != "high")
                return "--quality attend standard ou high, pas " + value;
            o.quality = value;
        }
    }

    if (o.help)
        return {};
    if (o.kit == juce::File())
        return "--kit est obligatoire";
    if (o.out == juce::File())
        return "--out est obligatoire";
    return {};
}

// Zero has no logarithm, hence the separate text. A linear 0.5 gives "-6.0".
juce::String decibels (float linear)
{
    return linear > 0.0f ? juce::String (20.0 * std::log10 ((double) linear), 1) : juce::String ("-inf");
}

// Prints only; the caller decides whether to stop. main also uses it for notes after which the
// render goes on.
void fail (const juce::String& line)
{
    std::cerr << "tavo-render: " << line.toRawUTF8() << std::endl;
}

// A one-line bar on the terminal, redrawn at most ten times a second.
struct ProgressBar
{
    explicit ProgressBar (bool shown) : enabled (shown) {}

    void operator() (juce::int64 done, juce::int64 total)
    {
        // The total is 0 when an empty sequence is rendered without --tail, and the division below
        // needs it positive.
        if (! enabled || total <= 0)
            return;

        const auto now = juce::Time::getMillisecondCounterHiRes();
        // The last step skips the time limit, so the full bar is drawn even if the previous
        // drawing was under 100 ms ago.
        if (done < total && now - lastDraw < 100.0)
            return;

        lastDraw = now;
        const auto fraction = juce::jlimit (0.0, 1.0, (double) done / (double) total);
        const int width = 40;
        // With 24000 of 96000 frames done, the fraction 0.25 gives 10 "#", 30 "-" and " 25%". The
        // line keeps one width, so each "\r" redraw covers the one before.
        const int filled = (int) std::lround (fraction * width);
        std::fprintf (stderr, "\r[%s%s] %3d%%", juce::String::repeatedString ("#", filled).toRawUTF8(),
                      juce::String::repeatedString ("-", width - filled).toRawUTF8(), (int) std::lround (fraction * 100.0));
        std::fflush (stderr);
        drawn = true;
    }

    void clear()
    {
        // The escape sequence is sent only if a bar was drawn, which keeps it out of redirected
        // output.
        if (drawn)
        {
            std::fprintf (stderr, "\r\033[K");
            std::fflush (stderr);
        }
    }

    bool enabled, drawn = false;
    // Far enough in the past that the first call draws even if the millisecond counter is near
    // zero.
    double lastDraw = -1000.0;
};
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    Options o;
    if (const auto problem = parse (args, o); problem.isNotEmpty())
    {
        fail (problem + " (tavo-render --help)");
        return usage;
    }

    if (o.help)
    {
        std::cout << usageText;
        return ok;
    }

    KitRenderer renderer (o.rate, o.block);

    if (const auto problem = renderer.loadKit (o.kit, o.preset); problem.isNotEmpty())
    {
        fail (problem + " : " + o.kit.getFullPathName());

        // A preset not found: what the SoundFont holds, to choose from.
        if (problem.startsWith ("Preset introuvable"))
        {
            juce::String ignored;

            for (const auto& p : SoundFontKit::presets (o.kit, ignored))
                fail ("  " + p.choice + "  " + p.label + (p.drums ? " (batterie)" : ""));
        }

        return badKit;
    }

    if (o.quality.isNotEmpty())
        renderer.processor.setHighQuality (o.quality == "high");

    if (renderer.importStatus.isNotEmpty())
        fail (renderer.importStatus);

    // As the window says it, and where: beside the kit.
    if (const auto found = renderer.foundSamples; found > 0)
        fail (juce::String (found) + juce::String::fromUTF8 (found == 1 ? " sample retrouv\xc3\xa9 pr\xc3\xa8s du kit"
                                                                         : " samples retrouv\xc3\xa9s pr\xc3\xa8s du kit"));

    const auto missing = renderer.missingSamples();

    for (const auto& slot : missing)
        fail (slot); // "Snare : <path> (Sample introuvable : snare.wav)": that slot stays silent

    // A render of a kit none of whose samples is there would be silence that looks like a
    // result: refused, with the samples named above.
    if (! missing.isEmpty() && ! renderer.hasSound())
    {
        fail (juce::String::fromUTF8 ("aucun son : aucun sample du kit n'est l\xc3\xa0, rien n'est \xc3\xa9" "crit"));
        return noSound;
    }

    std::vector<KitRenderer::Event> events;
    juce::int64 endFrame = 0;

    if (o.hasMidi)
    {
        if (! KitRenderer::readMidi (o.midi, o.rate, events, endFrame))
        {
            fail ("Fichier MIDI illisible : " + o.midi.getFullPathName());
            return badMidi;
        }
    }
    else
    {
        events = KitRenderer::atFrames (DemoKit::groove(), o.rate);
        endFrame = (juce::int64) std::llround (DemoKit::grooveSeconds() * o.rate);
    }

    const auto tailFrames = o.tail < 0.0 ? KitRenderer::untilSilent : (juce::int64) std::llround (o.tail * o.rate);
    const auto expectedFrames = endFrame + juce::jmax ((juce::int64) 0, tailFrames);
    ProgressBar bar (isatty (STDERR_FILENO) != 0 && (double) expectedFrames > o.rate);

    KitRenderer::Figures figures;
    const auto progress = [&bar] (juce::int64 done, juce::int64 total) { bar (done, total); };
    const auto problem = o.toStandardOutput ? renderer.renderToStandardOutput (events, endFrame, tailFrames, o.asFloat, progress, figures)
                                            : renderer.renderToWav (events, endFrame, tailFrames, o.out, o.asFloat, progress, figures);
    bar.clear();

    if (problem.isNotEmpty())
    {
        fail (problem);
        return badOutput;
    }

    // On standard output when that is free; beside the progress bar when the WAV is there.
    const bool clipped = ! o.asFloat && figures.peak > 1.0f;
    const auto summary = (o.toStandardOutput ? juce::String ("-") : o.out.getFullPathName()) + " : "
                       + juce::String (figures.seconds (o.rate), 3) + juce::String::fromUTF8 (" s \xc3\xa0 ") + juce::String ((int) o.rate)
                       + " Hz, " + (o.asFloat ? "32 bits flottants" : "24 bits") + juce::String::fromUTF8 (", cr\xc3\xaate ")
                       + decibels (figures.peak) + " dBFS" + juce::String::fromUTF8 (clipped ? " (\xc3\xa9" "cr\xc3\xaat\xc3\xa9)" : "")
                       + ", RMS " + decibels ((float) figures.rms) + " dBFS, " + juce::String (figures.realtimeFactor (o.rate), 1)
                       + juce::String::fromUTF8 ("x le temps r\xc3\xa9" "el");
    (o.toStandardOutput ? std::cerr : std::cout) << summary.toRawUTF8() << std::endl;
    return ok;
}
