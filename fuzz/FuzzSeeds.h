#pragma once

#include "DrumProcessor.h"
#include "../tools/AudioWriter.h"
#include "TarWriter.h"

#include <sndfile.h>

// Valid inputs made by code: the starting corpora of the fuzzers, and the sample files
// that the state and kit seeds name.
namespace tavo::fuzz
{
/** Where the samples named by state and kit seeds live; a fixed path, so that the
    seeds stay meaningful from one run to the next. */
inline juce::File seedSampleFolder()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tavo-fuzz-samples");
}

/** A short decaying tone, so that every codec has something to encode. */
inline juce::AudioBuffer<float> seedSignal (int channels, int frames)
{
    juce::AudioBuffer<float> b (channels, frames);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            b.setSample (c, i, 0.8f * std::exp (-0.01f * (float) i) * std::sin (0.2f * (float) i * (float) (c + 1)));

    return b;
}

/** Writes an audio file with the framework's writer for the file's extension. */
inline bool writeSeedAudio (const juce::File& file, int channels, int frames, double rate, int bits,
                            const juce::StringPairArray& metadata = {}, int quality = 0)
{
    std::unique_ptr<juce::AudioFormat> format;
    const auto ext = file.getFileExtension().toLowerCase();

    if (ext == ".wav")
        format = std::make_unique<juce::WavAudioFormat>();
    else if (ext == ".aiff" || ext == ".aif")
        format = std::make_unique<juce::AiffAudioFormat>();
    else if (ext == ".flac")
        format = std::make_unique<juce::FlacAudioFormat>();
    else if (ext == ".ogg")
        format = std::make_unique<juce::OggVorbisAudioFormat>();
    else
        return false;

    file.deleteFile();
    std::unique_ptr<juce::OutputStream> out (file.createOutputStream());

    if (out == nullptr)
        return false;

    const auto writer = tavo::writerFor (*format, out, rate, channels, bits, quality, metadata);

    if (writer == nullptr)
        return false;

    return writer->writeFromAudioSampleBuffer (seedSignal (channels, frames), 0, frames);
}

/** Writes an audio file with libsndfile, in encodings the framework cannot write. */
inline bool writeSndfileSeed (const juce::File& file, int format, int channels, int frames, int rate)
{
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    auto* sound = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);

    if (sound == nullptr)
        return false;

    const auto signal = seedSignal (channels, frames);
    std::vector<float> interleaved ((size_t) (channels * frames));

    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            interleaved[(size_t) (i * channels + c)] = signal.getSample (c, i);

    const bool written = sf_writef_float (sound, interleaved.data(), frames) == frames;
    return sf_close (sound) == 0 && written;
}

/** The samples that state and kit seeds name, one per format. */
inline juce::StringArray writeSeedSamples()
{
    const auto folder = seedSampleFolder();
    folder.createDirectory();
    juce::StringArray paths;

    struct Spec { const char* name; int channels, frames, bits; double rate; };
    const Spec specs[] = { { "kick.wav", 1, 400, 16, 44100.0 }, { "snare.aiff", 2, 300, 24, 48000.0 },
                           { "hat.flac", 1, 500, 16, 22050.0 }, { "perc.ogg", 2, 2000, 16, 44100.0 } };

    for (const auto& s : specs)
    {
        const auto file = folder.getChildFile (s.name);

        if (! file.existsAsFile())
            writeSeedAudio (file, s.channels, s.frames, s.rate, s.bits);

        paths.add (file.getFullPathName());
    }

    return paths;
}

/** Host state blocks: a fresh one, one with samples, folders, kit properties and changed
    parameters, one from before the newer parameters existed, and one with a foreign root. */
inline std::vector<juce::MemoryBlock> seedStates()
{
    std::vector<juce::MemoryBlock> blocks;
    DrumProcessor p;

    juce::MemoryBlock fresh;
    p.getStateInformation (fresh);
    blocks.push_back (fresh);

    const auto samples = writeSeedSamples();

    for (int s = 0; s < DrumProcessor::numSlots; ++s)
        p.load (s, juce::File (samples[s % samples.size()]));

    p.setSampleFolder (seedSampleFolder(), -1);
    p.parameters.state.setProperty ("kitName", "Seed Kit", nullptr);
    p.parameters.state.setProperty ("kitFolder", seedSampleFolder().getFullPathName(), nullptr);

    for (auto* param : p.getParameters())
        param->setValueNotifyingHost (std::fmod (param->getValue() + 0.37f, 1.0f));

    juce::MemoryBlock full;
    p.getStateInformation (full);
    blocks.push_back (full);

    // Layers: velocity ranges, notes, gains and alternates on two slots, their modes, velocity
    // responses and choke groups, and the kit's choke time.
    {
        auto zone = [] (int low, int high, int note)
        {
            DrumProcessor::Zone z;
            z.low = low;
            z.high = high;
            if (note >= 0)
                z.notes.set ((size_t) note);
            return z;
        };
        const juce::File kick (samples[0]), snare (samples[1]), hat (samples[2]), perc (samples[3]);
        p.loadLayers (1, { { kick, zone (1, 40, -1), -6.0f }, { snare, zone (41, 127, -1), 0.0f }, { hat, zone (41, 127, -1), 1.5f } });
        p.loadLayers (4, { { hat, zone (1, 127, 42), 0.0f, { -0.4f, 2.5f, 3, 30 } }, { perc, zone (1, 127, 44), -3.0f, { 0.6f, -7.0f, 0, 0 } },
                           { kick, zone (100, 127, -1), 0.0f, { 0.0f, 0.0f, 10, 0 } } });
        p.setVelocityCurve (4, DrumProcessor::VelocityCurve::fromText ("1:0.5 64:0.7"));
        p.setVelocityCurve (5, DrumProcessor::VelocityCurve::fromText ("squared"));
        p.setAlternates (1, DrumProcessor::Alternates::random);
        p.setVelocityResponse (1, 0.3f);
        p.setChokeGroup (4, 1);
        p.setChokeGroup (5, 1);
        p.setChokeTime (45.0f);

        juce::MemoryBlock layered;
        p.getStateInformation (layered);
        blocks.push_back (layered);
    }

    // A document from before per-slot reverse and pitch and the choke switches.
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (full.getData(), (int) full.getSize()))
    {
        for (auto* child = xml->getFirstChildElement(); child != nullptr;)
        {
            auto* next = child->getNextElement();
            const auto id = child->getStringAttribute ("id");

            if (id.endsWith ("_reverse") || id.endsWith ("_pitch") || id.startsWith ("choke"))
                xml->removeChildElement (child, true);

            child = next;
        }

        juce::MemoryBlock old;
        juce::AudioProcessor::copyXmlToBinary (*xml, old);
        blocks.push_back (old);

        xml->setTagName ("OTHER_PLUGIN");
        juce::MemoryBlock foreign;
        juce::AudioProcessor::copyXmlToBinary (*xml, foreign);
        blocks.push_back (foreign);
    }

    return blocks;
}

/** Hydrogen kits in each layout, naming the seed samples by their names beside the kit:
    layers under the instrument, layers in a component, the oldest single file. */
inline juce::StringArray seedHydrogenKits()
{
    const juce::String head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<drumkit_info><name>Seed</name><instrumentList>";
    const juce::String tail = "</instrumentList></drumkit_info>\n";
    return {
        head + "<instrument><id>0</id><name>Kick</name><volume>0.8</volume><gain>1.2</gain><pan_L>1</pan_L><pan_R>0.6</pan_R>"
               "<muteGroup>-1</muteGroup><filterActive>true</filterActive><filterCutoff>0.4</filterCutoff><filterResonance>0.3</filterResonance>"
               "<layer><filename>kick.wav</filename><min>0</min><max>0.6</max><gain>0.7</gain><pitch>-2</pitch></layer>"
               "<layer><filename>snare.aiff</filename><min>0.55</min><max>1</max><gain>1</gain><pitch>0</pitch></layer></instrument>"
               "<instrument><id>1</id><name>Hat Closed</name><muteGroup>1</muteGroup><filename>hat.flac</filename></instrument>"
               "<instrument><id>2</id><name>Hat Open</name><muteGroup>1</muteGroup><isMuted>true</isMuted><filename>HAT.FLAC</filename></instrument>"
               "<instrument><id>3</id><name>Zap</name><filename>perc.ogg</filename></instrument>" + tail,
        head + "<instrument><id>0</id><name>Ride</name><pan>-0.3</pan><instrumentComponent><component_id>0</component_id><gain>1</gain>"
               "<layer><filename>perc.ogg</filename><min>0</min><max>1</max><gain>1</gain><pitch>0</pitch></layer></instrumentComponent></instrument>"
               "<instrument><id>1</id><name>Ride Bell</name><instrumentComponent><layer><filename>sub\\..\\kick.wav</filename></layer></instrumentComponent></instrument>"
               "<instrument><id>2</id><name>17</name></instrument>" + tail,
    };
}

/** SFZ files with every header and opcode the reader takes, and some it skips. */
inline juce::StringArray seedSfzKits()
{
    return {
        "// seed\n#define $KICK 36\n<control> default_path=./\n<global> amp_veltrack=60 volume=-2\n<master> pan=10\n"
        "<group> key=$KICK\n<region> sample=kick.wav hivel=63\n<region> sample=SNARE.AIFF lovel=64 tune=-30 transpose=1\n"
        "<group> lokey=c#3 hikey=d3 pitch_keycenter=49 group=2 off_by=3\n<region> sample=hat.flac seq_length=2 seq_position=1 offset=10 end=300\n"
        "<region> sample=perc.ogg seq_length=2 seq_position=2\n<group> key=46 group=3 off_by=2\n"
        "<region> sample=hat.flac lorand=0 hirand=0.5 loop_mode=one_shot\n<region> sample=perc.ogg lorand=0.5 hirand=1\n"
        "/* a comment */ #include \"missing.sfz\"\n<curve> v000=0\n",
        "<region> sample=perc.ogg lokey=0 hikey=127 pitch_keycenter=60 pitch_keytrack=50\n<region> key=g9 sample=kick.wav\n",
    };
}

/** Hydrogen archives (their tar, before compression): the first kit, with members the
    reader refuses. */
inline std::vector<juce::MemoryBlock> seedArchives()
{
    const auto kit = seedHydrogenKits()[0];
    const juce::MemoryBlock xml (kit.toRawUTF8(), kit.getNumBytesAsUTF8());
    juce::MemoryBlock sample;
    seedSampleFolder().getChildFile ("kick.wav").loadFileAsData (sample);

    TarWriter plain;
    plain.add ("Seed/drumkit.xml", xml);
    plain.add ("Seed/kick.wav", sample);

    TarWriter odd;
    odd.add ("Seed/", {}, '5');
    odd.addLongName ("Seed/" + juce::String::repeatedString ("long", 30) + ".wav", sample);
    odd.add ("Seed/link.wav", {}, '2');
    odd.add ("../out.wav", sample);
    odd.add ("Seed/drumkit.xml", xml);
    return { plain.bytes(), odd.bytes (false) };
}

/** Writes every corpus below `root`: wav, aiff, flac, ogg, state, kit, hydrogen, sfz and archive. */
inline bool writeSeedCorpora (const juce::File& root)
{
    bool ok = true;
    auto dir = [&] (const char* name)
    {
        auto d = root.getChildFile (name);
        ok = d.createDirectory().wasOk() && ok;
        return d;
    };

    juce::StringPairArray wavMeta;
    wavMeta.set (juce::WavAudioFormat::bwavDescription, "seed");
    wavMeta.set (juce::WavAudioFormat::bwavOriginator, "tavo");
    wavMeta.set ("NumCuePoints", "1");
    wavMeta.set ("Cue0Identifier", "1");
    wavMeta.set ("Cue0Offset", "10");
    wavMeta.set ("NumCueLabels", "1");
    wavMeta.set ("CueLabel0Identifier", "1");
    wavMeta.set ("CueLabel0Text", "hit");

    juce::StringPairArray aiffMeta;
    aiffMeta.set ("NumCuePoints", "1");
    aiffMeta.set ("Cue0Identifier", "1");
    aiffMeta.set ("Cue0Offset", "10");
    aiffMeta.set ("Cue0Text", "hit");

    const auto wav = dir ("wav"), aiff = dir ("aiff"), flac = dir ("flac"), ogg = dir ("ogg");
    struct Spec { int channels, frames, bits; double rate; };

    for (const auto& s : { Spec { 1, 64, 16, 44100.0 }, Spec { 2, 48, 24, 48000.0 }, Spec { 2, 32, 32, 96000.0 },
                           Spec { 1, 2, 8, 8000.0 }, Spec { 6, 16, 16, 48000.0 } })
    {
        const auto name = juce::String (s.channels) + "ch-" + juce::String (s.bits) + "bit-" + juce::String (s.frames);
        ok = writeSeedAudio (wav.getChildFile (name + ".wav"), s.channels, s.frames, s.rate, s.bits) && ok;

        if (s.bits <= 24)
        {
            ok = writeSeedAudio (aiff.getChildFile (name + ".aiff"), s.channels, s.frames, s.rate, s.bits) && ok;
            ok = writeSeedAudio (flac.getChildFile (name + ".flac"), s.channels, s.frames, s.rate, juce::jmax (16, s.bits)) && ok;
        }
    }

    ok = writeSeedAudio (wav.getChildFile ("meta.wav"), 2, 40, 44100.0, 16, wavMeta) && ok;
    ok = writeSeedAudio (aiff.getChildFile ("meta.aiff"), 1, 40, 44100.0, 16, aiffMeta) && ok;

    // The encodings only libsndfile writes here: companded, ADPCM, GSM, 64-bit float, RF64,
    // WAVE_FORMAT_EXTENSIBLE, little-endian and float AIFC, 8-bit FLAC.
    struct Variant { const juce::File& dir; const char* name; int format, channels; };
    const Variant variants[] = {
        { wav, "ulaw.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 1 },
        { wav, "alaw.wav", SF_FORMAT_WAV | SF_FORMAT_ALAW, 2 },
        { wav, "ima.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2 },
        { wav, "msadpcm.wav", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 1 },
        { wav, "gsm.wav", SF_FORMAT_WAV | SF_FORMAT_GSM610, 1 },
        { wav, "double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 2 },
        { wav, "rf64.wav", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 2 },
        { wav, "extensible.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 4 },
        { aiff, "sowt.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, 2 },
        { aiff, "fl32.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 1 },
        { aiff, "fl64.aiff", SF_FORMAT_AIFF | SF_FORMAT_DOUBLE, 2 },
        { aiff, "ulaw.aiff", SF_FORMAT_AIFF | SF_FORMAT_ULAW, 1 },
        { flac, "8bit.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_S8, 2 },
        { ogg, "sndfile.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2 },
    };

    for (const auto& v : variants)
        ok = writeSndfileSeed (v.dir.getChildFile (v.name), v.format, v.channels, 600, 16000) && ok;

    // Vorbis needs a few hundred frames before it writes audio pages at all.
    ok = writeSeedAudio (ogg.getChildFile ("mono.ogg"), 1, 600, 44100.0, 16, {}, 0) && ok;
    ok = writeSeedAudio (ogg.getChildFile ("stereo.ogg"), 2, 600, 22050.0, 16, {}, 5) && ok;

    const auto states = seedStates();
    const auto state = dir ("state"), kit = dir ("kit");

    for (size_t i = 0; i < states.size(); ++i)
    {
        ok = state.getChildFile ("state" + juce::String ((int) i)).replaceWithData (states[i].getData(), states[i].getSize()) && ok;
        ok = kit.getChildFile ("kit" + juce::String ((int) i)).replaceWithData (states[i].getData(), states[i].getSize()) && ok;
    }

    const auto hydrogen = dir ("hydrogen"), sfz = dir ("sfz"), archive = dir ("archive");

    for (int i = 0; i < seedHydrogenKits().size(); ++i)
        ok = hydrogen.getChildFile ("kit" + juce::String (i)).replaceWithText (seedHydrogenKits()[i]) && ok;

    for (int i = 0; i < seedSfzKits().size(); ++i)
        ok = sfz.getChildFile ("kit" + juce::String (i)).replaceWithText (seedSfzKits()[i]) && ok;

    const auto archives = seedArchives();

    for (size_t i = 0; i < archives.size(); ++i)
        ok = archive.getChildFile ("kit" + juce::String ((int) i)).replaceWithData (archives[i].getData(), archives[i].getSize()) && ok;

    return ok;
}
} // namespace tavo::fuzz
