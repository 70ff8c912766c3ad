#pragma once

#include "DrumProcessor.h"
#include "../tools/AudioWriter.h"
#include "SoundFontWriter.h"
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
    // The tone stays within 0.8 of full scale, so integer formats never clip. The envelope falls
    // by a factor of e every 100 frames: 0.8 at the start, about 0.29 at frame 100. Channel c runs
    // at c + 1 times the base frequency, so the channels differ and a swap or a downmix would
    // show.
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

    // The extension includes its dot and is already in lower case here. An unknown one returns
    // before the delete below, so an existing file of that name is left untouched.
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

    // A JUCE file stream opens an existing file at its end, so without this delete the new audio
    // would be appended to the old.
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
    // Zeroed first, because only three of the fields are filled in. Opening for writing truncates
    // an existing file, so no delete is needed as in writeSeedAudio.
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    // libsndfile gives null when it cannot open the path or does not support this mix of encoding
    // and channel count, such as stereo GSM 6.10.
    auto* sound = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);

    if (sound == nullptr)
        return false;

    const auto signal = seedSignal (channels, frames);
    // libsndfile takes the channels interleaved, while the JUCE buffer keeps them apart. In
    // stereo, channel 1 of frame 3 lands at index 3 * 2 + 1 = 7.
    std::vector<float> interleaved ((size_t) (channels * frames));

    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            interleaved[(size_t) (i * channels + c)] = signal.getSample (c, i);

    // The count passed and returned is in frames, not single samples, so it is compared with
    // frames whatever the channel count.
    const bool written = sf_writef_float (sound, interleaved.data(), frames) == frames;
    // The close stands first in the condition so that it runs even after a short write; the other
    // way round, the handle would stay open.
    return sf_close (sound) == 0 && written;
}

/** The samples that state and kit seeds name, one per format. */
inline juce::StringArray writeSeedSamples()
{
    const auto folder = seedSampleFolder();
    folder.createDirectory();
    juce::StringArray paths;

    // The order is part of the contract: seedStates takes kick, snare, hat and perc by index. The
    // names appear again in the Hydrogen and SFZ texts, and FuzzImport expects exactly these four
    // files plus the kit in its folder, so a new row changes that count too.
    struct Spec { const char* name; int channels, frames, bits; double rate; };
    const Spec specs[] = { { "kick.wav", 1, 400, 16, 44100.0 }, { "snare.aiff", 2, 300, 24, 48000.0 },
                           { "hat.flac", 1, 500, 16, 22050.0 }, { "perc.ogg", 2, 2000, 16, 44100.0 } };

    for (const auto& s : specs)
    {
        const auto file = folder.getChildFile (s.name);

        // A file already there is kept, so a changed row takes effect only once the old file has
        // been removed. The path is added either way, which keeps the indexes in step with the
        // table.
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

        // The pedal: controller ranges, a keyswitch, a stroke the controller starts, a
        // release stroke, one that only chokes, a choke fade of its own, the kit's controllers.
        auto pedal = zone (1, 127, -1);
        pedal.controls[0] = { 4, 0, 63 };
        pedal.controls[1] = { DrumProcessor::keyswitchController, 24, 25 };
        p.setLayerZone (4, 0, pedal);
        pedal.controls = {};
        pedal.trigger = DrumProcessor::Trigger::controller;
        pedal.start = { 4, 100, 127 };
        p.setLayerZone (4, 1, pedal);
        pedal.trigger = DrumProcessor::Trigger::release;
        p.setLayerZone (1, 2, pedal);
        p.setLayerSilent (4, 2, true);
        p.setLayerOffTime (1, 0, 6.0f);
        DrumProcessor::Controllers controllers;
        controllers.initial[4] = 100;
        controllers.initial[DrumProcessor::keyswitchController] = 24;
        controllers.keyswitches.set (24);
        controllers.keyswitches.set (25);
        p.setControllers (controllers);

        juce::MemoryBlock pedalled;
        p.getStateInformation (pedalled);
        blocks.push_back (pedalled);
    }

    // Voice shapes: every setting away from its default on one slot, others on further
    // slots, layers' own envelopes (one switched off with its values kept), the humanizer.
    {
        VoiceShape full;
        full.envelope = { true, VoiceShape::Envelope::Mode::gate, 0.01f, 0.005f, 0.02f, 0.3f, 0.2f, 0.5f, 0.25f, 1.0f, 0.75f };
        full.pitch = { -12.0f, 0.01f, 0.06f, 0.5f };
        full.velocity = { 2.0f, 1.5f, 10.0f, -0.5f };
        full.voices = { 4, VoiceShape::Voices::Steal::quietest, true };
        full.human = 0.3f;
        p.setShape (0, full);

        VoiceShape kick;
        kick.envelope = { true, VoiceShape::Envelope::Mode::oneShot, 0.0f, 0.0f, 0.0f, 0.4f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f };
        kick.pitch.depth = 12.0f;
        kick.pitch.decay = 0.06f;
        p.setShape (2, kick);

        VoiceShape crash;
        crash.voices.limit = 1;
        crash.voices.selfChoke = true;
        p.setShape (7, crash);

        p.setLayerEnvelope (1, 2, { true, VoiceShape::Envelope::Mode::gate, 0.0f, 0.0f, 0.0f, 0.0f, 1.5f, 1.0f, 0.0f, 0.0f, 1.0f });
        p.setLayerEnvelope (4, 0, { false, VoiceShape::Envelope::Mode::oneShot, 0.0f, 0.1f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f });
        p.setHumanizer ({ 0.2f, 12.0f, true });
        p.setLayerCut (1, 1, 3); // two layers of one class within their slot
        p.setLayerCut (1, 2, 3);
        p.setLayerLoop (1, 2, { 40, 500, DrumProcessor::Loop::Mode::sustain }); // held in its own "Gate"
        p.setLayerLoop (0, 0, { 10, 300, DrumProcessor::Loop::Mode::continuous });

        juce::MemoryBlock shaped;
        p.getStateInformation (shaped);
        blocks.push_back (shaped);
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
        head + "<instrument><id>0</id><name>Hat Closed</name><hihat_grp>0</hihat_grp><lower_cc>64</lower_cc><higher_cc>127</higher_cc>"
               "<filename>hat.flac</filename></instrument><instrument><id>1</id><name>Hat Open</name><isHihat>0</isHihat><lower_cc>0</lower_cc>"
               "<higher_cc>63</higher_cc><filename>perc.ogg</filename></instrument>" + tail,
        // ADSR: Hydrogen's default, one that stops on the note-off, one that does not; a random pitch.
        head + "<instrument><id>0</id><name>Kick</name><filename>kick.wav</filename><Attack>0</Attack><Decay>0</Decay>"
               "<Sustain>1</Sustain><Release>1000</Release><isStopNote>false</isStopNote><randomPitchFactor>0</randomPitchFactor></instrument>"
               "<instrument><id>1</id><name>Snare</name><filename>snare.aiff</filename><Attack>441</Attack><Decay>4410</Decay>"
               "<Sustain>0.5</Sustain><Release>22050</Release><isStopNote>true</isStopNote><randomPitchFactor>0.3</randomPitchFactor></instrument>"
               "<instrument><id>2</id><name>Crash</name><filename>hat.flac</filename><Attack>10</Attack><Decay>2205</Decay>"
               "<Sustain>0.25</Sustain><Release>100000</Release></instrument>" + tail,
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
        "<control> set_cc4=100 set_cc1=3\n<global> sw_lokey=24 sw_hikey=25 sw_default=24\n<group> key=42 group=1 off_by=1 group_label=Hats\n"
        "<region> sample=hat.flac locc4=0 hicc4=40 locc1=0 hicc1=60 sw_last=24 region_label=Open\n<region> sample=perc.ogg locc4=41 sw_lolast=24 sw_hilast=25\n"
        "<region> sample=kick.wav key=44 on_locc4=100 on_hicc4=127 off_mode=fast\n<region> key=-1 sample=hat.flac on_locc4=90\n"
        "<region> key=44 sample=*silence group=1\n<region> key=46 sample=perc.ogg end=-1\n<region> key=38 sample=kick.wav trigger=release off_mode=time off_time=0.2\n",
        // Voice shaping: envelopes with their shapes and modes, pitch envelope, velocity to
        // pitch, filter and start, voice limits, random spreads.
        "<group> loop_mode=one_shot amp_random=4 pitch_random=20\n"
        "<region> sample=kick.wav key=36 ampeg_delay=0.001 ampeg_attack=0.002 ampeg_hold=0.01 ampeg_decay=0.4 ampeg_sustain=20\n"
        "  ampeg_attack_shape=-2 ampeg_decay_shape=-10.3616 pitcheg_depth=1200 pitcheg_attack=0 pitcheg_decay=0.06 pitch_veltrack=200\n"
        "  note_polyphony=1 note_selfmask=off\n"
        "<group> loop_mode=no_loop polyphony=3\n"
        "<region> sample=SNARE.AIFF key=38 ampeg_release=0.3 ampeg_release_shape=4 cutoff=1000 resonance=6 fil_veltrack=2400\n"
        "  offset=300 offset_veltrack=-200 pitcheg_depth=-300 pitcheg_sustain=50 pitcheg_release=1\n"
        "<region> sample=hat.flac key=42 cutoff=500 fil_type=hpf_2p loop_mode=loop_continuous amp_veltrack=0 amp_random=3\n",
        // Loops, by both spellings of their points.
        "<region> sample=perc.ogg key=49 loop_mode=loop_sustain loop_start=10 loop_end=400 ampeg_release=0.1\n"
        "<region> sample=hat.flac key=51 loop_mode=loop_continuous loopstart=5 loopend=200\n",
    };
}

/** Hydrogen archives (their tar, before compression): the first kit, with members the
    reader refuses. */
inline std::vector<juce::MemoryBlock> seedArchives()
{
    const auto kit = seedHydrogenKits()[0];
    // The UTF-8 byte count leaves out the terminating zero, so none ends up in the archived
    // document.
    const juce::MemoryBlock xml (kit.toRawUTF8(), kit.getNumBytesAsUTF8());
    juce::MemoryBlock sample;
    seedSampleFolder().getChildFile ("kick.wav").loadFileAsData (sample);

    // Packs the kick alone, although the kit names three more samples that the archive does not
    // hold.
    TarWriter plain;
    plain.add ("Seed/drumkit.xml", xml);
    plain.add ("Seed/kick.wav", sample);

    // Type '5' is a directory and '2' a symbolic link in the tar format. The long name comes to
    // 129 characters, past the 100 bytes of a header's name field, and "../out.wav" climbs out of
    // the folder. The kit comes last, so a reader reaches it only by getting past the others.
    TarWriter odd;
    odd.add ("Seed/", {}, '5');
    odd.addLongName ("Seed/" + juce::String::repeatedString ("long", 30) + ".wav", sample);
    odd.add ("Seed/link.wav", {}, '2');
    odd.add ("../out.wav", sample);
    odd.add ("Seed/drumkit.xml", xml);
    return { plain.bytes(), odd.bytes (false) };
}

/** SoundFonts: a drum kit with global zones, layers, classes, filters, modulators and a
    stereo pair in 24 bits; the same kit in version 3 with an Ogg Vorbis sample; and the
    damaged kinds the reader refuses (sizes past the file, a sample of 4 G frames, zones
    past the sample data, loops outside the sample, generators without their terminal
    record, a version 3 sample that is not Vorbis), by name. */
inline std::vector<std::pair<juce::String, juce::MemoryBlock>> seedSoundFonts()
{
    using W = SoundFontWriter;
    std::vector<std::pair<juce::String, juce::MemoryBlock>> fonts;

    auto kit = W::drumKit (4);
    kit.withLowBytes = true;
    kit.samples[2].type = 4, kit.samples[2].link = 3;
    kit.samples[3].type = 2, kit.samples[3].link = 2;
    kit.samples[0].loopStart = 20, kit.samples[0].loopEnd = 150;
    kit.instruments[0].zones.insert (kit.instruments[0].zones.begin(), { { { 17, -200 }, { 57, 1 }, { 8, 9000 }, { 9, 60 } }, {} });
    kit.instruments[0].zones.push_back ({ { W::range (43, 36, 36), W::range (44, 100, 127), { 48, 40 }, { 0, 5 }, { 1, -9 }, { 54, 1 }, { 53, 1 } },
                                          { { 0x0502, 48, 700 }, { 0x0081, 17, 100 } } });
    kit.instruments[2].zones.push_back ({ { W::range (43, 38, 38), { 17, 500 }, { 53, 3 } }, {} });
    kit.presets[0].zones.insert (kit.presets[0].zones.begin(), { { { 48, 20 }, { 51, -1 } }, { { 0x0502, 48, 100 } } });
    kit.instruments.push_back ({ "Piano", { { { W::range (43, 0, 127), { 53, 1 } }, {} } } });
    kit.presets.push_back ({ "Piano", 0, 0, { { { W::range (43, 0, 127), { 41, 4 } }, {} } } });
    fonts.push_back ({ "kit.sf2", kit.bytes() });

    // Volume envelopes (one per zone, one in a global zone, one added by the preset) and
    // velocity -> filter cutoff modulators of the zones' own.
    auto shaped = W::drumKit (3);
    shaped.instruments[0].zones[0].generators.insert (shaped.instruments[0].zones[0].generators.begin() + 1,
                                                      { { 33, -7973 }, { 34, -7973 }, { 35, -3600 }, { 36, 0 }, { 37, 200 }, { 38, -1200 } });
    shaped.instruments[1].zones.insert (shaped.instruments[1].zones.begin(), { { { 36, 1200 }, { 37, 1000 }, { 39, 50 } }, { { 0x0102, 8, -1200 } } });
    shaped.instruments[2].zones[0].modulators.push_back ({ 0x0102, 8, 0 });
    shaped.presets[0].zones[2].generators.insert (shaped.presets[0].zones[2].generators.begin() + 1, { { 38, 2400 }, { 34, -1200 } });
    fonts.push_back ({ "shaped.sf2", shaped.bytes() });

    juce::MemoryBlock vorbis;
    seedSampleFolder().getChildFile ("perc.ogg").loadFileAsData (vorbis);
    auto sf3 = W::drumKit (2);
    sf3.major = 3;
    sf3.samples[1].frames.clear();
    sf3.samples[1].stream.assign (static_cast<const juce::uint8*> (vorbis.getData()), static_cast<const juce::uint8*> (vorbis.getData()) + vorbis.getSize());
    sf3.samples[1].type = 17;
    sf3.samples[1].loopStart = 10, sf3.samples[1].loopEnd = 100;
    fonts.push_back ({ "kit.sf3", sf3.bytes() });

    auto damaged = [&fonts] (const char* name, W w) { fonts.push_back ({ name, w.bytes() }); };
    auto patched = [&fonts] (const char* name, juce::MemoryBlock b, const char* id, juce::uint32 size)
    {
        const auto* d = static_cast<const char*> (b.getData());
        for (size_t i = 0; i + 8 <= b.getSize(); ++i)
            if (std::memcmp (d + i, id, 4) == 0)
            {
                for (int k = 0; k < 4; ++k)
                    static_cast<juce::uint8*> (b.getData())[i + 4 + (size_t) k] = (juce::uint8) (size >> (8 * k));
                break;
            }
        fonts.push_back ({ name, b });
    };

    const auto plain = W::drumKit (2).bytes();
    patched ("form-size-past-the-file.sf2", plain, "RIFF", 0x7ffffff0);
    patched ("smpl-size-past-its-list.sf2", plain, "smpl", 0x40000000);
    patched ("shdr-size-past-the-hydra.sf2", plain, "shdr", 0xfffffff0);

    auto huge = W::drumKit (1);
    huge.samples[0].endShift = 0xffffffffll - 200;
    damaged ("sample-of-4-g-frames.sf2", huge);

    auto past = W::drumKit (1);
    past.instruments[0].zones[0].generators.insert (past.instruments[0].zones[0].generators.begin() + 1,
                                                    { { 4, 30000 }, { 0, 32767 }, { 12, 30000 }, { 1, -32768 } });
    damaged ("zone-past-the-sample-data.sf2", past);

    auto loops = W::drumKit (1);
    loops.samples[0].loopStart = -5000, loops.samples[0].loopEnd = 1 << 30;
    loops.instruments[0].zones[0].generators.insert (loops.instruments[0].zones[0].generators.begin() + 1, { { 54, 3 }, { 50, 32767 } });
    damaged ("loop-outside-the-sample.sf2", loops);

    auto unterminated = W::drumKit (2);
    unterminated.generatorTerminal = false;
    damaged ("generators-without-terminal-record.sf2", unterminated);

    auto notVorbis = W::drumKit (1);
    notVorbis.major = 3;
    notVorbis.samples[0].stream.assign (600, 0x55);
    std::memcpy (notVorbis.samples[0].stream.data(), "fLaC", 4);
    notVorbis.samples[0].frames.clear();
    notVorbis.samples[0].type = 17;
    damaged ("sf3-sample-not-vorbis.sf2", notVorbis);
    return fonts;
}

/** Writes every corpus below `root`: wav, aiff, flac, ogg, state, kit, hydrogen, sfz, archive and soundfont. */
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

    const auto soundFont = dir ("soundfont");

    for (const auto& [name, bytes] : seedSoundFonts())
        ok = soundFont.getChildFile (name).replaceWithData (bytes.getData(), bytes.getSize()) && ok;

    return ok;
}
} // namespace tavo::fuzz
