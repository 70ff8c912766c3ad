// The built LV2 bundle in a host that is not built on the plug-in's framework: Debian's
// lilv, the library through which Ardour, Carla and most Linux hosts load LV2. This file
// uses nothing of the framework; the state block and its text encoding are written by
// hand, byte for byte, as a project file stores them.

#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
const std::string pluginUri = TAVO_LV2_URI;
const std::string stateKey = pluginUri + ":StateString"; // the wrapper's one state property
constexpr double rate = 48000.0;
// Each block in these tests has this length: the audio buffers are sized by it, the options name
// it as the minimum, maximum and nominal length, and run() passes it on. Change it in one of these
// places and the others must follow.
constexpr int blockSize = 512;

//==============================================================================
// URIDs as a host hands them out.
struct UridMap
{
    // A URID is the URI's position in the list plus one, because LV2 reserves 0 for "no URID". The
    // first URI asked for gets 1, the next new one 2, and asking again finds the same number by
    // linear search. Entries are never removed, so a number keeps its meaning as long as the map
    // lives.
    LV2_URID map (const char* uri)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return (LV2_URID) i + 1;
        uris.emplace_back (uri);
        return (LV2_URID) uris.size();
    }

    // The inverse of map(): URID 1 reads uris[0]. Zero and numbers not handed out yet give nullptr
    // instead of an index outside the list.
    const char* unmap (LV2_URID urid)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
    }

    // Both map() and unmap() take this lock, so a plug-in may ask for URIDs from a thread of its
    // own while the test maps others.
    std::mutex mutex;
    std::vector<std::string> uris;
    // LV2 features are C structs, so lambdas without captures serve as function pointers and the
    // object travels as the handle. The handle is this object's address, so the map has to stay
    // where it was built; the mutex member already rules out copying and moving it.
    LV2_URID_Map mapFeature { this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); } };
    LV2_URID_Unmap unmapFeature { this, [] (LV2_URID_Unmap_Handle h, LV2_URID u) { return static_cast<UridMap*> (h)->unmap (u); } };
};

//==============================================================================
// The plug-in's state block: a magic number, the XML's length, the XML, a zero byte.
std::vector<uint8_t> stateBlock (const std::string& xml)
{
    std::vector<uint8_t> block;
    // Writes the lowest byte first whatever the machine's byte order: 0x21324356 goes out as 56 43
    // 32 21.
    auto put32 = [&block] (uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            block.push_back ((uint8_t) (v >> (8 * i)));
    };
    put32 (0x21324356);
    // The length counts the XML alone, without the zero byte that follows it. Ten characters of
    // XML make a block of 4 + 4 + 10 + 1 = 19 bytes.
    put32 ((uint32_t) xml.size());
    block.insert (block.end(), xml.begin(), xml.end());
    block.push_back (0);
    return block;
}

// The wrapper stores the block as text: its byte count, a dot, then six bits per
// character, least significant bits first, from this table.
const char base64Table[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

std::string toStateText (const std::vector<uint8_t>& bytes)
{
    // The count has to be stored because the characters alone don't fix it: the last one may carry
    // padding bits. The single byte 0x41 becomes "1.AA": its low six bits give 1, which is 'A',
    // and its top two bits give 1 again.
    std::string text = std::to_string (bytes.size()) + ".";
    const size_t bits = bytes.size() * 8;
    for (size_t start = 0; start < bits; start += 6)
    {
        int value = 0;
        // Bit number start + b sits in byte (start + b) / 8 at position (start + b) % 8, so a
        // group may span two bytes. The second condition stops at the end of the data and leaves
        // the missing high bits of the last group zero.
        for (size_t b = 0; b < 6 && start + b < bits; ++b)
            value |= ((bytes[(start + b) / 8] >> ((start + b) % 8)) & 1) << b;
        text += base64Table[value];
    }
    return text;
}

std::vector<uint8_t> fromStateText (const std::string& text)
{
    // The dot is also the table's character for zero, so the separator has to be the first dot.
    // The decimal count before it can't contain one.
    const auto dot = text.find ('.');
    if (dot == std::string::npos)
        return {};

    // Sized from the count and filled with zeros, so the loop below has to write the one bits
    // alone. A text that ends early leaves the remaining bytes zero.
    std::vector<uint8_t> bytes (std::strtoul (text.substr (0, dot).c_str(), nullptr, 10), 0);
    size_t bit = 0;
    for (size_t i = dot + 1; i < text.size(); ++i)
    {
        // strchr also matches the terminating zero of the table, so a zero character in the text
        // would pass as a find; the test of *p turns it away. A character outside the table makes
        // the whole result empty, as a missing dot does.
        const auto* p = std::strchr (base64Table, text[i]);
        if (p == nullptr || *p == 0)
            return {};
        const int value = (int) (p - base64Table);
        // The bit counter runs on across characters, the mirror of toStateText(). In "1.AA" the
        // two characters carry twelve bits for one byte, and the last four fall to the bounds
        // check.
        for (int b = 0; b < 6; ++b, ++bit)
            if (bit < bytes.size() * 8 && ((value >> b) & 1) != 0)
                bytes[bit / 8] |= (uint8_t) (1 << (bit % 8));
    }
    return bytes;
}

// A preset in Turtle, as a host keeps one in its project or preset bundle.
std::string presetTurtle (const std::string& stateText)
{
    // The state text goes into a quoted Turtle literal without escaping. That works because digits
    // and the characters of the table include neither a quote nor a backslash.
    return "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
           "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
           "<urn:tavo:test:kit>\n"
           "    a pset:Preset ;\n"
           "    lv2:appliesTo <" + pluginUri + "> ;\n"
           "    state:state [\n"
           "        <" + stateKey + "> \"" + stateText + "\"\n"
           "    ] .\n";
}

// A mono 16-bit WAV file of `frames` frames at a constant level.
void writeWav (const std::string& path, int frames, float level)
{
    std::ofstream f (path, std::ios::binary);
    // WAV numbers are little-endian, so the lowest bytes go first; the second argument says how
    // many of them the field takes.
    auto put = [&f] (uint32_t v, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            f.put ((char) (v >> (8 * i)));
    };
    const uint32_t dataBytes = (uint32_t) frames * 2;
    // The RIFF size covers what follows its own field: 4 bytes for "WAVE", 24 for the format chunk
    // and 8 for the data chunk's header make 36, plus the samples. For 4800 frames that is 36 +
    // 9600 = 9636.
    f.write ("RIFF", 4), put (36 + dataBytes, 4), f.write ("WAVEfmt ", 8);
    // The format chunk in order: its size 16, format 1 (PCM), one channel, frames per second,
    // bytes per second (96000), bytes per frame and bits per sample.
    put (16, 4), put (1, 2), put (1, 2), put ((uint32_t) rate, 4), put ((uint32_t) rate * 2, 4), put (2, 2), put (16, 2);
    f.write ("data", 4), put (dataBytes, 4);
    // The level has to lie within -1 to 1 to fit 16 bits. 0.5 becomes 16384, and -0.25 becomes
    // -8192, whose two's complement pattern 0xE000 is what put() splits into bytes.
    const auto sample = (uint32_t) (uint16_t) (int16_t) std::lround (level * 32767.0f);
    for (int i = 0; i < frames; ++i)
        put (sample, 2);
}

std::string xmlEscaped (const std::string& s)
{
    // Goes over the source once and appends to a new string, so the ampersand of an inserted
    // entity is not escaped again. Apostrophes can stay, because kitState() puts its attribute
    // values in double quotes.
    std::string r;
    for (char c : s)
        r += c == '&' ? "&amp;" : c == '"' ? "&quot;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string (1, c);
    return r;
}

std::string bundleDirectory()
{
    // An LV2 path lists folders that contain bundles, not the bundles themselves, so the last path
    // component is cut off: /build/x.lv2 gives /build.
    const std::string bundle = TAVO_LV2_BUNDLE;
    return bundle.substr (0, bundle.find_last_of ('/'));
}
} // namespace

//==============================================================================
// One world that found the bundle on its LV2 path, and instances of the plug-in in it,
// driven block by block as a host's audio callback would.
class LilvHost : public ::testing::Test
{
protected:
    // The ports are connected to the addresses of these buffers and floats, so an Instance must
    // not move or go away while its plug-in lives.
    struct Instance
    {
        LilvInstance* lilv = nullptr;
        std::array<std::vector<float>, 2> audio { std::vector<float> (blockSize), std::vector<float> (blockSize) };
        // LV2 requires atoms to start on a 64-bit boundary, which a plain byte array doesn't
        // promise.
        alignas (8) std::array<uint8_t, 8192> midiIn {};
        alignas (8) std::array<uint8_t, 65536> eventsOut {};
        float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;
    };

    // The order matters: the features hold the address of the options array, the options hold
    // addresses of fields here, and a plug-in is looked up only after the world has loaded its
    // bundles.
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char folder[] = "/tmp/tavo-lilv-XXXXXX";
        ASSERT_NE (mkdtemp (folder), nullptr);
        temp = folder;

        world = lilv_world_new();
        auto* path = lilv_new_string (world, bundleDirectory().c_str());
        // Has to come before lilv_world_load_all(), which searches the path. With the option set,
        // installed plug-ins elsewhere on the machine stay out of the test.
        lilv_world_set_option (world, LILV_OPTION_LV2_PATH, path);
        lilv_node_free (path);
        lilv_world_load_all (world);

        auto* uri = lilv_new_uri (world, pluginUri.c_str());
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
        // A fatal failure in SetUp() keeps the test body from running, so the tests can use the
        // plug-in without a check of their own.
        ASSERT_NE (plugin, nullptr) << "no " << pluginUri << " on " << bundleDirectory();

        lv2_atom_forge_init (&forge, &urids.mapFeature);
        midiEvent = urids.map (LV2_MIDI__MidiEvent);
        atomChunk = urids.map (LV2_ATOM__Chunk);

        // Equal minimum, maximum and nominal lengths promise the plug-in a fixed block size, which
        // run() keeps. The options carry pointers to these fields, which is why they belong to the
        // fixture and are not locals.
        maxBlock = minBlock = nominalBlock = blockSize;
        sampleRateOption = (float) rate;
        const auto atomInt = urids.map (LV2_ATOM__Int);
        // The entry with key 0 ends the array, since the plug-in gets a bare pointer without a
        // count.
        options = {
            LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), atomInt, &maxBlock },
            LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), atomInt, &minBlock },
            LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), atomInt, &nominalBlock },
            LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_PARAMETERS__sampleRate), sizeof (float), urids.map (LV2_ATOM__Float), &sampleRateOption },
            LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };

        // Takes the address of the options' storage, so the options must not grow or be assigned
        // again after this.
        featureStore = {
            LV2_Feature { LV2_URID__map, &urids.mapFeature },
            LV2_Feature { LV2_URID__unmap, &urids.unmapFeature },
            LV2_Feature { LV2_OPTIONS__options, options.data() },
            LV2_Feature { LV2_BUF_SIZE__boundedBlockLength, nullptr },
        };
        // LV2 expects an array of pointers to features that ends in a null pointer. These point
        // into featureStore, which therefore has to keep its size from here on.
        for (auto& f : featureStore)
            features.push_back (&f);
        features.push_back (nullptr);

        kickPath = temp + "/kick.wav";
        snarePath = temp + "/snare.wav";
        // Two constant levels of opposite sign, each 0.1 seconds long: the sign of the output
        // alone tells which of the two samples is sounding.
        writeWav (kickPath, 4800, 0.5f);
        writeWav (snarePath, 4800, -0.25f);
    }

    void TearDown() override
    {
        // Instances go first, while the world and the features they were given still exist. An
        // entry without a plug-in comes from a failed instantiation and has nothing to release.
        for (auto& i : instances)
            if (i->lilv != nullptr)
            {
                lilv_instance_deactivate (i->lilv);
                lilv_instance_free (i->lilv);
            }
        // GoogleTest calls TearDown() even when SetUp() failed half way, so the world may not have
        // been made and the folder name may still be empty.
        if (world != nullptr)
            lilv_world_free (world);
        if (! temp.empty())
            std::system (("rm -rf '" + temp + "'").c_str());
    }

    // The returned reference survives later calls, because the vector holds pointers and growing
    // it doesn't move the instances. On failure the result has a null lilv pointer, which callers
    // have to check before run() or restore().
    Instance& instantiate()
    {
        instances.push_back (std::make_unique<Instance>());
        auto& in = *instances.back();
        in.lilv = lilv_plugin_instantiate (plugin, rate, features.data());
        EXPECT_NE (in.lilv, nullptr);
        if (in.lilv == nullptr)
            return in;

        // Every port by its kind, as the plug-in's description declares them.
        auto* audioPort = lilv_new_uri (world, LV2_CORE__AudioPort);
        auto* atomPort = lilv_new_uri (world, LV2_ATOM__AtomPort);
        auto* controlPort = lilv_new_uri (world, LV2_CORE__ControlPort);
        auto* inputPort = lilv_new_uri (world, LV2_CORE__InputPort);
        // Counts the audio outputs met so far and so picks the channel for each. The index is
        // capped at 1, so a third output would share the right buffer instead of reaching past the
        // array, and the count check after the loop would report it.
        int audioOutputs = 0;

        for (uint32_t p = 0; p < lilv_plugin_get_num_ports (plugin); ++p)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, p);
            const bool input = lilv_port_is_a (plugin, port, inputPort);
            const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
            void* data = nullptr;

            if (lilv_port_is_a (plugin, port, audioPort))
                data = input ? nullptr : in.audio[(size_t) std::min (audioOutputs++, 1)].data();
            else if (lilv_port_is_a (plugin, port, atomPort))
                data = input ? (void*) in.midiIn.data() : (void*) in.eventsOut.data();
            else if (lilv_port_is_a (plugin, port, controlPort))
                data = symbol == "enabled" ? &in.enabled : symbol == "freeWheeling" ? &in.freeWheeling : &in.latency;

            // The pointer is still null for an audio input or a port of another kind, so such a
            // port fails the test by name.
            EXPECT_NE (data, nullptr) << "port " << symbol << " has no buffer";
            lilv_instance_connect_port (in.lilv, p, data);
        }

        EXPECT_EQ (audioOutputs, 2);
        for (auto* n : { audioPort, atomPort, controlPort, inputPort })
            lilv_node_free (n);

        // The instance is handed out active and with its ports connected, so run() can follow at
        // once; TearDown() has the matching deactivation.
        lilv_instance_activate (in.lilv);
        return in;
    }

    /** Runs one block with note-ons (note, frame); returns the block's two channels. */
    std::array<std::vector<float>, 2> run (Instance& in, const std::vector<std::pair<uint8_t, uint32_t>>& notes = {})
    {
        // Starts again at the head of the input buffer, so the notes of the previous block are
        // overwritten and not played twice.
        lv2_atom_forge_set_buffer (&forge, in.midiIn.data(), in.midiIn.size());
        LV2_Atom_Forge_Frame frame;
        // The unit 0 stands for time stamps in audio frames, counted from the start of this block.
        lv2_atom_forge_sequence_head (&forge, &frame, 0);
        // Events are written in the order given, and an LV2 sequence has to be sorted by time, so
        // callers list their notes by ascending frame.
        for (auto [note, at] : notes)
        {
            const uint8_t bytes[] = { 0x99, note, 127 };
            // An event is its time, then the atom's header, then its body, and the three calls
            // must keep that order. The write also pads the 3 bytes to 8, so one note adds 8 + 8 +
            // 8 = 24 bytes.
            lv2_atom_forge_frame_time (&forge, at);
            lv2_atom_forge_atom (&forge, sizeof (bytes), midiEvent);
            lv2_atom_forge_write (&forge, bytes, sizeof (bytes));
        }
        lv2_atom_forge_pop (&forge, &frame);

        // The output sequence port gets its capacity anew before every run.
        auto* out = reinterpret_cast<LV2_Atom*> (in.eventsOut.data());
        // The size leaves out the atom's own header: 65536 - 8 = 65528 bytes. The plug-in may
        // replace both fields with those of the sequence it writes, so a value from the last run
        // would no longer state the capacity.
        out->size = (uint32_t) (in.eventsOut.size() - sizeof (LV2_Atom));
        out->type = atomChunk;

        lilv_instance_run (in.lilv, blockSize);
        return in.audio;
    }

    /** Restores a preset given as Turtle text, the way a host recalls a saved project. */
    void restore (Instance& in, const std::string& turtle)
    {
        // The assertion below leaves this helper alone, not the calling test; the test then goes
        // on with an instance that was not restored.
        auto* state = lilv_state_new_from_string (world, &urids.mapFeature, turtle.c_str());
        ASSERT_NE (state, nullptr) << turtle;
        // The null callback means that no control port values are applied. The presets here carry
        // none, so the plug-in's own state property is all that is restored.
        lilv_state_restore (state, in.lilv, nullptr, nullptr, 0, features.data());
        lilv_state_free (state);
    }

    std::string kitState() const
    {
        // Names a file for the first two slots and nothing else, so every other setting has to
        // come from the plug-in's defaults. The tests reach these two samples with notes 36 and
        // 38.
        return presetTurtle (toStateText (stateBlock ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TAVO_DRUM_BOX file0=\"" + xmlEscaped (kickPath)
                                                      + "\" file1=\"" + xmlEscaped (snarePath) + "\"/>")));
    }

    std::string temp, kickPath, snarePath;
    UridMap urids;
    LilvWorld* world = nullptr;
    // Belongs to the world and goes with it, so it is never freed on its own.
    const LilvPlugin* plugin = nullptr;
    LV2_Atom_Forge forge {};
    LV2_URID midiEvent = 0, atomChunk = 0;
    int32_t maxBlock = 0, minBlock = 0, nominalBlock = 0;
    float sampleRateOption = 0.0f;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> featureStore;
    std::vector<const LV2_Feature*> features;
    std::vector<std::unique_ptr<Instance>> instances;
};

TEST_F (LilvHost, FindsThePluginByItsUriAndGivesItTheFeaturesItRequires)
{
    auto* name = lilv_plugin_get_name (plugin);
    EXPECT_STREQ (lilv_node_as_string (name), "TAVO DRUM BOX");
    lilv_node_free (name);

    std::set<std::string> offered;
    for (const auto& f : featureStore)
        offered.insert (f.URI);

    auto* required = lilv_plugin_get_required_features (plugin);
    LILV_FOREACH (nodes, i, required)
    {
        // Copied into a string here, because the node's text belongs to the collection that is
        // freed after the loop.
        const std::string feature = lilv_node_as_uri (lilv_nodes_get (required, i));
        EXPECT_EQ (offered.count (feature), 1u) << "requires " << feature;
    }
    lilv_nodes_free (required);

    // An instrument: MIDI in through an atom port, two audio outputs, no audio input.
    auto* audioPort = lilv_new_uri (world, LV2_CORE__AudioPort);
    auto* inputPort = lilv_new_uri (world, LV2_CORE__InputPort);
    auto* atomPort = lilv_new_uri (world, LV2_ATOM__AtomPort);
    auto* midi = lilv_new_uri (world, LV2_MIDI__MidiEvent);
    int audioIn = 0, audioOut = 0, midiIn = 0;
    for (uint32_t p = 0; p < lilv_plugin_get_num_ports (plugin); ++p)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, p);
        const bool input = lilv_port_is_a (plugin, port, inputPort);
        if (lilv_port_is_a (plugin, port, audioPort))
            ++(input ? audioIn : audioOut);
        // An atom output doesn't count, nor does an atom input that fails to declare MIDI support,
        // since a host would not send notes there.
        if (input && lilv_port_is_a (plugin, port, atomPort) && lilv_port_supports_event (plugin, port, midi))
            ++midiIn;
    }
    for (auto* n : { audioPort, inputPort, atomPort, midi })
        lilv_node_free (n);

    EXPECT_EQ (audioIn, 0);
    EXPECT_EQ (audioOut, 2);
    EXPECT_EQ (midiIn, 1);
    // Goes beyond the description: this also connects the real ports and repeats the check for two
    // audio outputs.
    EXPECT_NE (instantiate().lilv, nullptr);
}

TEST_F (LilvHost, PlaysNotesFromARestoredStateWhereTheyAreAndSilenceBefore)
{
    auto& in = instantiate();
    ASSERT_NE (in.lilv, nullptr);

    // A fresh instance has no samples: a note is silent.
    for (const auto& channel : run (in, { { 36, 0 } }))
        for (float x : channel)
            ASSERT_EQ (x, 0.0f);

    // Restores into an instance that has already run, so the sound that follows can come from
    // nothing but the state.
    restore (in, kitState());

    // Kick (note 36, a constant +0.5) at frame 256 of block 0; Snare (note 38, a
    // constant -0.25) at frame 100 of block 20; each sample lasts 4800 frames.
    const int blocks = 30;
    // The snare's frame is 20 * 512 + 100 = 10340 and must agree with the block and offset in the
    // loop. The kick ends at 256 + 4800 = 5056, well before it, and the 30 blocks reach 15360,
    // past the snare's end at 15140.
    const int kickAt = 256, snareAt = 20 * blockSize + 100;
    std::array<std::vector<float>, 2> out;
    for (int b = 0; b < blocks; ++b)
    {
        std::vector<std::pair<uint8_t, uint32_t>> notes;
        if (b == 0)
            notes.push_back ({ 36, kickAt });
        if (b == 20)
            notes.push_back ({ 38, 100 });

        const auto block = run (in, notes);
        for (int c = 0; c < 2; ++c)
        {
            // The blocks are joined end to end, so an index into the result is a frame counted
            // from the start of playback.
            out[(size_t) c].insert (out[(size_t) c].end(), block[(size_t) c].begin(), block[(size_t) c].end());
            for (float x : block[(size_t) c])
                ASSERT_TRUE (std::isfinite (x));
        }
    }

    for (int c = 0; c < 2; ++c)
    {
        SCOPED_TRACE (c == 0 ? "left" : "right");
        const auto& x = out[(size_t) c];

        for (int i = 0; i < kickAt; ++i)
            ASSERT_EQ (x[(size_t) i], 0.0f) << "frame " << i << " is before the first note";
        EXPECT_GT (x[(size_t) kickAt], 0.0f) << "the kick starts at its own frame";

        // The snare is negative, so its peak is sought as a minimum. The expected levels come to
        // about 0.2475 for the kick and -0.1237 for the snare.
        float kickPeak = 0.0f, gap = 0.0f, snarePeak = 0.0f;
        for (int i = kickAt; i < kickAt + 4800; ++i)
            kickPeak = std::max (kickPeak, x[(size_t) i]);
        // Starts 100 frames after the kick's last one, at 5156, to leave its tail room to fade.
        for (int i = kickAt + 4900; i < snareAt; ++i)
            gap = std::max (gap, std::abs (x[(size_t) i]));
        for (int i = snareAt; i < snareAt + 4800; ++i)
            snarePeak = std::min (snarePeak, x[(size_t) i]);

        // Default volume 0.7 and centre pan (0.7071) on each side.
        EXPECT_NEAR (kickPeak, 0.5f * 0.7f * 0.7071f, 0.02f);
        EXPECT_LT (gap, 1.0e-6f) << "silence between the kick's end and the snare";
        // The kick's filter tail has died down to nothing by then (denormals are flushed,
        // so not always to an exact zero); the snare's first frame is far above it.
        EXPECT_LT (std::abs (x[(size_t) snareAt - 1]), 1.0e-20f);
        EXPECT_LT (x[(size_t) snareAt], -1.0e-6f) << "the snare starts at its own frame";
        EXPECT_NEAR (snarePeak, -0.25f * 0.7f * 0.7071f, 0.02f);
    }
}

TEST_F (LilvHost, StateSavedByTheHostRestoresIntoANewInstance)
{
    auto& first = instantiate();
    ASSERT_NE (first.lilv, nullptr);
    restore (first, kitState());

    // The null port callback leaves control values out, so the saved state holds what the plug-in
    // itself stores.
    auto* saved = lilv_state_new_from_instance (plugin, first.lilv, &urids.mapFeature, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());
    ASSERT_NE (saved, nullptr);
    // The URI names the state in the Turtle text. The returned string is lilv's allocation, so it
    // is copied and then released with lilv_free().
    char* text = lilv_state_to_string (world, &urids.mapFeature, &urids.unmapFeature, saved, "urn:tavo:test:saved", nullptr);
    ASSERT_NE (text, nullptr);
    const std::string turtle (text);
    lilv_free (text);
    lilv_state_free (saved);

    // The stored text decodes to the plug-in's own document, with the sample paths.
    const auto key = turtle.find ("StateString");
    ASSERT_NE (key, std::string::npos) << turtle;
    // The value is the text between the next two quotes. No unescaping is needed, since the state
    // encoding contains no quote.
    const auto open = turtle.find ('"', key);
    const auto close = turtle.find ('"', open + 1);
    ASSERT_NE (close, std::string::npos) << turtle;
    const auto block = fromStateText (turtle.substr (open + 1, close - open - 1));
    // Eight bytes of header and one closing zero make 9, so more than 9 means there is some XML.
    // This has to hold before the bytes are indexed and the ends cut off below.
    ASSERT_GT (block.size(), 9u);
    EXPECT_EQ (block[0] | block[1] << 8 | block[2] << 16 | (uint32_t) block[3] << 24, 0x21324356u);
    const std::string xml (block.begin() + 8, block.end() - 1);
    EXPECT_NE (xml.find ("<TAVO_DRUM_BOX"), std::string::npos) << xml;
    EXPECT_NE (xml.find ("file0=\"" + xmlEscaped (kickPath) + "\""), std::string::npos) << xml;
    EXPECT_NE (xml.find ("file1=\"" + xmlEscaped (snarePath) + "\""), std::string::npos) << xml;

    // Reopening the project: a new instance gets the saved text and plays the snare.
    auto& second = instantiate();
    ASSERT_NE (second.lilv, nullptr);
    restore (second, turtle);
    // Silence at frame 9 and a negative value at frame 10 show that the note starts on its frame
    // and plays the second file, not the first. The plateau should be near -0.124, so the limit of
    // -0.1 also rules out a faint remnant.
    const auto out = run (second, { { 38, 10 } });
    EXPECT_EQ (out[0][9], 0.0f);
    EXPECT_LT (out[0][10], 0.0f);
    EXPECT_LT (*std::min_element (out[1].begin(), out[1].end()), -0.1f);
}
