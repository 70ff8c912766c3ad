// Loads the built CLAP the way a CLAP host does, through the CLAP headers alone: the
// module's entry, its factory, the plug-in's extensions and its process call. The audio
// is checked against the processor's own render, linked into this test, bit for bit.

#include "AudioThreadProbe.h"
#include "TestFixtures.h"

#include <clap/clap.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using namespace tavo::test;
namespace probe = tavo::test::probe;

namespace
{
//==============================================================================
// A host that offers what embedding a window takes (the wrapper asks it for every resize
// of the window, unchecked), a timer to run the plug-in's message loop on, and note names;
// it keeps what the plug-in asked of it. The tests run its main thread by hand.
uint32_t requestedWidth = 0, requestedHeight = 0;
std::atomic<bool> callbackRequested { false };
int noteNameChanges = 0;

const clap_host_note_name hostNoteName { [] (const clap_host*) { ++noteNameChanges; } };

const clap_host_timer_support hostTimers { [] (const clap_host*, uint32_t, clap_id* id) {
                                              *id = 1;
                                              return true;
                                          },
                                           [] (const clap_host*, clap_id) { return true; } };

const clap_host_gui hostGui { [] (const clap_host*) {},
                              [] (const clap_host*, uint32_t width, uint32_t height) {
                                  requestedWidth = width;
                                  requestedHeight = height;
                                  return true;
                              },
                              [] (const clap_host*) { return true; },
                              [] (const clap_host*) { return true; },
                              [] (const clap_host*, bool) {} };

const void* hostExtension (const clap_host*, const char* id)
{
    if (std::strcmp (id, CLAP_EXT_GUI) == 0)
        return &hostGui;
    if (std::strcmp (id, CLAP_EXT_NOTE_NAME) == 0)
        return &hostNoteName;
    if (std::strcmp (id, CLAP_EXT_TIMER_SUPPORT) == 0)
        return &hostTimers;
    return nullptr;
}

void hostRequest (const clap_host*) {}

const clap_host host { CLAP_VERSION, nullptr, "TAVO test host", "TAVO", "https://tavo.audio", "1.0",
                       hostExtension, hostRequest, hostRequest, [] (const clap_host*) { callbackRequested = true; } };

/** The module, opened once for the whole run and closed after the last test. */
struct Module
{
    Module()
    {
        handle = dlopen (TAVO_CLAP_FILE, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;

        entry = static_cast<const clap_plugin_entry*> (dlsym (handle, "clap_entry"));
        if (entry != nullptr && entry->init (TAVO_CLAP_FILE))
            factory = static_cast<const clap_plugin_factory*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
    }

    ~Module()
    {
        if (factory != nullptr)
            entry->deinit();
        if (handle != nullptr)
            dlclose (handle);
    }

    void* handle = nullptr;
    const clap_plugin_entry* entry = nullptr;
    const clap_plugin_factory* factory = nullptr;
};

Module* module = nullptr;

class ClapModuleEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { module = new Module(); }
    void TearDown() override
    {
        delete module;
        module = nullptr;
    }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment (new ClapModuleEnvironment());

//==============================================================================
/** Events for one process call, in time order as CLAP asks. */
struct InputEvents
{
    std::vector<clap_event_note> notes;
    std::vector<clap_event_midi> midi;
    std::vector<clap_event_param_value> values;
    std::vector<const clap_event_header*> order;

    void sort()
    {
        order.clear();
        for (auto& e : notes) order.push_back (&e.header);
        for (auto& e : midi) order.push_back (&e.header);
        for (auto& e : values) order.push_back (&e.header);
        std::stable_sort (order.begin(), order.end(), [] (auto* a, auto* b) { return a->time < b->time; });
    }

    clap_input_events list()
    {
        sort();
        return { this, [] (const clap_input_events* l) { return (uint32_t) static_cast<InputEvents*> (l->ctx)->order.size(); },
                 [] (const clap_input_events* l, uint32_t i) { return static_cast<InputEvents*> (l->ctx)->order[i]; } };
    }
};

clap_event_header header (uint16_t type, uint32_t size, uint32_t time)
{
    return { size, time, CLAP_CORE_EVENT_SPACE_ID, type, 0 };
}

clap_event_note noteOn (uint32_t time, int16_t key, double velocity)
{
    return { header (CLAP_EVENT_NOTE_ON, sizeof (clap_event_note), time), -1, 0, 0, key, velocity };
}

clap_event_midi midiNoteOn (uint32_t time, uint8_t key, uint8_t velocity)
{
    return { header (CLAP_EVENT_MIDI, sizeof (clap_event_midi), time), 0, { 0x90, key, velocity } };
}

/** A host's change of one of our parameters, by its ID, to a plain value (our ranges). */
clap_event_param_value paramValue (uint32_t time, const juce::String& paramId, double value)
{
    clap_event_param_value e {};
    e.header = header (CLAP_EVENT_PARAM_VALUE, sizeof (e), time);
    e.param_id = (clap_id) paramId.hashCode();
    e.note_id = e.port_index = e.channel = e.key = -1;
    e.value = value;
    return e;
}

bool discardEvent (const clap_output_events*, const clap_event_header*) { return true; }
const clap_output_events noOutput { nullptr, discardEvent };

//==============================================================================
/** One plug-in instance, destroyed with the object. */
struct Plugin
{
    Plugin()
    {
        plugin = module->factory->create_plugin (module->factory, &host, "audio.tavo.drumbox");
        EXPECT_NE (plugin, nullptr);
        EXPECT_TRUE (plugin != nullptr && plugin->init (plugin));
    }

    ~Plugin()
    {
        deactivate();
        if (plugin != nullptr)
            plugin->destroy (plugin);
    }

    /** The host's main thread for a while: the plug-in's timer, and the callbacks it asks for. */
    void runMainThread (int milliseconds) const
    {
        const auto* timers = extension<clap_plugin_timer_support> (CLAP_EXT_TIMER_SUPPORT);
        for (int t = 0; t < milliseconds; t += 20)
        {
            timers->on_timer (plugin, 1);
            if (callbackRequested.exchange (false))
                plugin->on_main_thread (plugin);
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    }

    template <typename Extension>
    const Extension* extension (const char* id) const
    {
        return static_cast<const Extension*> (plugin->get_extension (plugin, id));
    }

    void activate (double rate, uint32_t block)
    {
        deactivate();
        ASSERT_TRUE (plugin->activate (plugin, rate, 1, block));
        ASSERT_TRUE (plugin->start_processing (plugin));
        active = true;
    }

    void deactivate()
    {
        if (! active)
            return;
        plugin->stop_processing (plugin);
        plugin->deactivate (plugin);
        active = false;
    }

    /** Renders `frames` frames in process calls of `block`, each given the events that fall
        in it; every output port gets a buffer of its own, as CLAP hosts give them. Every
        call is prepared first, so that the probe counts only what the process calls do. */
    juce::AudioBuffer<float> render (int frames, int block, const InputEvents& all = {})
    {
        const auto* ports = extension<clap_plugin_audio_ports> (CLAP_EXT_AUDIO_PORTS);
        const auto numPorts = ports->count (plugin, false);
        juce::AudioBuffer<float> out ((int) numPorts * 2, frames);
        out.clear();

        struct Call
        {
            InputEvents events;
            clap_input_events in;
            std::vector<std::array<float*, 2>> channels;
            std::vector<clap_audio_buffer> buffers;
            clap_process process {};
        };
        std::vector<Call> calls ((size_t) ((frames + block - 1) / block));

        for (size_t i = 0; i < calls.size(); ++i)
        {
            auto& call = calls[i];
            const auto pos = (int) i * block, n = juce::jmin (block, frames - pos);
            const auto inBlock = [&] (const clap_event_header& h) { return (int) h.time >= pos && (int) h.time < pos + n; };
            for (auto e : all.notes) if (inBlock (e.header)) { e.header.time -= (uint32_t) pos; call.events.notes.push_back (e); }
            for (auto e : all.midi) if (inBlock (e.header)) { e.header.time -= (uint32_t) pos; call.events.midi.push_back (e); }
            for (auto e : all.values) if (inBlock (e.header)) { e.header.time -= (uint32_t) pos; call.events.values.push_back (e); }
            call.in = call.events.list();

            call.channels.resize (numPorts);
            for (uint32_t p = 0; p < numPorts; ++p)
            {
                call.channels[p] = { out.getWritePointer ((int) p * 2, pos), out.getWritePointer ((int) p * 2 + 1, pos) };
                call.buffers.push_back ({ call.channels[p].data(), nullptr, 2, 0, 0 });
            }

            call.process.steady_time = pos;
            call.process.frames_count = (uint32_t) n;
            call.process.audio_outputs = call.buffers.data();
            call.process.audio_outputs_count = numPorts;
            call.process.in_events = &call.in;
            call.process.out_events = &noOutput;
        }

        probe::reset();
        for (const auto& call : calls)
        {
            clap_process_status status;
            {
                const probe::Scope audioThread;
                status = plugin->process (plugin, &call.process);
            }
            EXPECT_NE (status, CLAP_PROCESS_ERROR);
        }

        return out;
    }

    juce::MemoryBlock saveState() const
    {
        juce::MemoryBlock block;
        clap_ostream stream { &block, [] (const clap_ostream* s, const void* data, uint64_t size) -> int64_t {
                                 static_cast<juce::MemoryBlock*> (s->ctx)->append (data, (size_t) size);
                                 return (int64_t) size;
                             } };
        EXPECT_TRUE (extension<clap_plugin_state> (CLAP_EXT_STATE)->save (plugin, &stream));
        return block;
    }

    /** Loads a state, handing it over in small reads as hosts that stream from disk do. */
    bool loadState (const juce::MemoryBlock& block) const
    {
        juce::MemoryInputStream source (block, false);
        clap_istream stream { &source, [] (const clap_istream* s, void* data, uint64_t size) -> int64_t {
                                 return static_cast<juce::MemoryInputStream*> (s->ctx)->read (data, (int) juce::jmin<uint64_t> (size, 100));
                             } };
        return extension<clap_plugin_state> (CLAP_EXT_STATE)->load (plugin, &stream);
    }

    const clap_plugin* plugin = nullptr;
    bool active = false;
};

/** A ramp that differs at every frame, so that any shift or gain error shows. */
juce::File writeRamp (const TempFolder& folder, const char* name)
{
    return writeAudio (folder.file (name), signal (3000, [] (int i) { return 0.9 - i * 0.0003; }), 48000.0);
}

/** A state document (a fresh instance's, as the plug-in wrote it) with samples in slots. */
juce::MemoryBlock withFiles (const juce::MemoryBlock& state, std::initializer_list<std::pair<int, juce::File>> files)
{
    auto xml = stateDocument (state);
    EXPECT_NE (xml, nullptr);
    for (const auto& [slot, file] : files)
        xml->setAttribute ("file" + juce::String (slot), file.getFullPathName());
    return stateBlock (*xml);
}

::testing::AssertionResult sameBits (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected)
{
    for (int c = 0; c < expected.getNumChannels(); ++c)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            if (std::memcmp (actual.getReadPointer (c, i), expected.getReadPointer (c, i), sizeof (float)) != 0)
                return ::testing::AssertionFailure() << "channel " << c << " frame " << i << ": " << actual.getSample (c, i)
                                                     << " in place of " << expected.getSample (c, i);
    return ::testing::AssertionSuccess();
}

bool hasFeature (const clap_plugin_descriptor& d, const char* feature)
{
    for (auto* f = d.features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp (*f, feature) == 0)
            return true;
    return false;
}
} // namespace

//==============================================================================
TEST (ClapHost, ModuleDescribesOneDrumMachine)
{
    ASSERT_NE (module->handle, nullptr) << dlerror();
    ASSERT_NE (module->factory, nullptr);
    ASSERT_EQ (module->factory->get_plugin_count (module->factory), 1u);

    const auto* d = module->factory->get_plugin_descriptor (module->factory, 0);
    ASSERT_NE (d, nullptr);
    EXPECT_TRUE (clap_version_is_compatible (d->clap_version));
    EXPECT_STREQ (d->id, "audio.tavo.drumbox");
    EXPECT_STREQ (d->name, "TAVO DRUM BOX");
    EXPECT_STREQ (d->vendor, "TAVO");
    EXPECT_TRUE (hasFeature (*d, CLAP_PLUGIN_FEATURE_INSTRUMENT));
    EXPECT_TRUE (hasFeature (*d, CLAP_PLUGIN_FEATURE_DRUM_MACHINE));

    EXPECT_EQ (module->factory->create_plugin (module->factory, &host, "audio.tavo.other"), nullptr);
}

TEST (ClapHost, OneStereoOutputAndOneNoteInput)
{
    Plugin p;
    const auto* audio = p.extension<clap_plugin_audio_ports> (CLAP_EXT_AUDIO_PORTS);
    ASSERT_NE (audio, nullptr);
    EXPECT_EQ (audio->count (p.plugin, true), 0u);
    ASSERT_EQ (audio->count (p.plugin, false), 1u);

    clap_audio_port_info info {};
    ASSERT_TRUE (audio->get (p.plugin, 0, false, &info));
    EXPECT_EQ (info.channel_count, 2u);
    EXPECT_STREQ (info.port_type, CLAP_PORT_STEREO);
    EXPECT_NE (info.flags & CLAP_AUDIO_PORT_IS_MAIN, 0u);

    const auto* notes = p.extension<clap_plugin_note_ports> (CLAP_EXT_NOTE_PORTS);
    ASSERT_NE (notes, nullptr);
    EXPECT_EQ (notes->count (p.plugin, false), 0u);
    ASSERT_EQ (notes->count (p.plugin, true), 1u);

    clap_note_port_info noteInfo {};
    ASSERT_TRUE (notes->get (p.plugin, 0, true, &noteInfo));
    EXPECT_NE (noteInfo.supported_dialects & CLAP_NOTE_DIALECT_CLAP, 0u);
    EXPECT_NE (noteInfo.supported_dialects & CLAP_NOTE_DIALECT_MIDI, 0u);
}

// Hosts keep automation and saved values by parameter ID: the CLAP IDs are the framework's
// hash of our parameter IDs, as its VST3 wrapper makes them, in our order, with our ranges.
TEST (ClapHost, ParametersKeepTheirIdsOrderNamesAndRanges)
{
    Plugin p;
    const auto* params = p.extension<clap_plugin_params> (CLAP_EXT_PARAMS);
    ASSERT_NE (params, nullptr);

    DrumProcessor reference;
    const auto& expected = reference.getParameters();
    ASSERT_EQ ((int) params->count (p.plugin), DrumProcessor::numParameters);
    ASSERT_EQ (expected.size(), DrumProcessor::numParameters);

    for (uint32_t i = 0; i < params->count (p.plugin); ++i)
    {
        auto* ours = dynamic_cast<juce::RangedAudioParameter*> (expected[(int) i]);
        ASSERT_NE (ours, nullptr);
        SCOPED_TRACE (ours->getParameterID());

        clap_param_info info {};
        ASSERT_TRUE (params->get_info (p.plugin, i, &info));
        EXPECT_EQ (info.id, (clap_id) ours->getParameterID().hashCode());
        EXPECT_EQ (juce::String (info.name), ours->getName (CLAP_NAME_SIZE));
        EXPECT_EQ (info.min_value, ours->getNormalisableRange().start);
        EXPECT_EQ (info.max_value, ours->getNormalisableRange().end);
        EXPECT_FLOAT_EQ ((float) info.default_value, ours->convertFrom0to1 (ours->getDefaultValue()));
        EXPECT_NE (info.flags & CLAP_PARAM_IS_AUTOMATABLE, 0u);

        double value = -1.0;
        EXPECT_TRUE (params->get_value (p.plugin, info.id, &value));
        EXPECT_FLOAT_EQ ((float) value, ours->convertFrom0to1 (ours->getValue()));
    }
}

// Every rate and block size a host may pick: a CLAP note-on and a MIDI note-on, each at its
// own frame, sound on the main port exactly as the processor renders them.
TEST (ClapHost, NotesPlayAtTheirFramesOnTheMainPortAsTheProcessorRendersThem)
{
    TempFolder files;
    const auto kick = writeRamp (files, "kick.wav"), snare = writeRamp (files, "snare.wav");
    constexpr int frames = 9000;

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const int block : { 1, 63, 512, 4096 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, blocks of " + juce::String (block));
            Plugin p;
            const auto state = withFiles (p.saveState(), { { 0, kick }, { 1, snare } });
            ASSERT_TRUE (p.loadState (state));
            p.activate (rate, (uint32_t) block);

            InputEvents events;
            events.notes.push_back (noteOn (1000, 36, 1.0));
            events.midi.push_back (midiNoteOn (4097, 38, 100));
            const auto heard = p.render (frames, block, events);

            Engine engine (rate, block);
            restoreState (*engine.processor, state);
            juce::MidiBuffer midi;
            addNote (midi, 0, 1000, 127);
            addNote (midi, 1, 4097, 100);
            const auto expected = engine.render (frames, midi, block);

            EXPECT_GT (expected.getMagnitude (0, 1000, 1), 0.0f);
            EXPECT_EQ (expected.getMagnitude (0, 999), 0.0f);
            EXPECT_TRUE (sameBits (heard, expected));
        }
    }
}

// What the wrapper adds around the processor's process call keeps it real-time safe: no
// heap call, for notes and parameter changes alike, and no lock for notes. (A parameter
// change takes that parameter's listener lock, uncontended, to tell its listeners, as the
// framework's own VST3 wrapper does; the wrapper's very first process call in a loaded
// module builds itself a debug text once. Both are the wrapper's, out of our reach.)
TEST (ClapHost, ProcessCallsAllocateNothingAndWaitForNoLock)
{
    TempFolder files;
    Plugin p;
    ASSERT_TRUE (p.loadState (withFiles (p.saveState(), { { 0, writeRamp (files, "kick.wav") } })));
    p.activate (48000.0, 64);
    p.render (64, 64);

    InputEvents notes, changes;
    for (uint32_t frame = 0; frame < 4096; frame += 97)
    {
        notes.notes.push_back (noteOn (frame, 36, 0.8));
        notes.midi.push_back (midiNoteOn (frame + 5, 36, 90));
        changes.values.push_back (paramValue (frame, DrumProcessor::id (0, "cutoff"), 200.0 + frame));
    }

    EXPECT_GT (p.render (4096, 64, notes).getMagnitude (0, 4096), 0.0f);
    EXPECT_EQ (probe::heapCalls(), 0);
    EXPECT_EQ (probe::lockWaits(), 0);

    p.render (4096, 64, changes);
    EXPECT_EQ (probe::heapCalls(), 0);
}

TEST (ClapHost, ParameterEventsFromTheHostApplyAndShow)
{
    TempFolder files;
    Plugin p;
    const auto state = withFiles (p.saveState(), { { 0, writeRamp (files, "kick.wav") } });
    ASSERT_TRUE (p.loadState (state));
    p.activate (48000.0, 512);

    InputEvents events;
    events.values = { paramValue (0, DrumProcessor::id (0, "volume"), 0.25), paramValue (0, DrumProcessor::id (0, "pan"), -1.0) };
    events.notes.push_back (noteOn (100, 36, 1.0));
    const auto heard = p.render (2048, 512, events);

    Engine engine (48000.0, 512);
    restoreState (*engine.processor, state);
    engine.set (0, "volume", 0.25f);
    engine.set (0, "pan", -1.0f);
    juce::MidiBuffer midi;
    addNote (midi, 0, 100, 127);
    const auto expected = engine.render (2048, midi, 512);
    EXPECT_EQ (expected.getMagnitude (1, 0, 2048), 0.0f); // panned hard left
    EXPECT_TRUE (sameBits (heard, expected));

    const auto* params = p.extension<clap_plugin_params> (CLAP_EXT_PARAMS);
    double value = 0.0;
    ASSERT_TRUE (params->get_value (p.plugin, events.values[0].param_id, &value));
    EXPECT_FLOAT_EQ ((float) value, 0.25f);
}

// The state is the plug-in's own document, as every other format saves it: a second
// instance given it saves the same bytes, and so does the processor itself.
TEST (ClapHost, StateIsTheProcessorsDocumentAndMovesBetweenInstances)
{
    TempFolder files;
    Plugin first;
    auto document = stateDocument (withFiles (first.saveState(), { { 2, writeRamp (files, "rim.wav") } }));
    ASSERT_NE (document, nullptr);
    document->setAttribute ("notes", "35:0 36:0 38:1 37:2");
    ASSERT_TRUE (first.loadState (stateBlock (*document)));

    const auto* params = first.extension<clap_plugin_params> (CLAP_EXT_PARAMS);
    InputEvents events;
    events.values.push_back (paramValue (0, DrumProcessor::id (3, "cutoff"), 1234.0));
    const auto in = events.list();
    params->flush (first.plugin, &in, &noOutput);

    const auto saved = first.saveState();
    auto xml = stateDocument (saved);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName (DrumProcessor::stateType));

    Plugin second;
    ASSERT_TRUE (second.loadState (saved));
    EXPECT_EQ (second.saveState(), saved);

    DrumProcessor processor;
    restoreState (processor, saved);
    EXPECT_EQ (saveState (processor), saved);
    EXPECT_NEAR (processor.parameters.getRawParameterValue (DrumProcessor::id (3, "cutoff"))->load(), 1234.0f, 0.01f);
    EXPECT_EQ (processor.notesText(), "35:0 36:0 37:2 38:1");

    // A damaged document changes nothing.
    second.loadState (juce::MemoryBlock ("garbage", 7));
    EXPECT_EQ (second.saveState(), saved);
}

// A piano roll names each note that plays a slot after the slot, following the note map.
TEST (ClapHost, NoteNamesFollowTheNoteMap)
{
    Plugin p;
    const auto* names = p.extension<clap_plugin_note_name> (CLAP_EXT_NOTE_NAME);
    ASSERT_NE (names, nullptr);

    const auto all = [&] {
        juce::StringArray result;
        for (uint32_t i = 0; i < names->count (p.plugin); ++i)
        {
            clap_note_name n {};
            EXPECT_TRUE (names->get (p.plugin, i, &n));
            EXPECT_EQ (n.port, -1);
            EXPECT_EQ (n.channel, -1);
            result.add (juce::String (n.key) + " " + juce::String (n.name));
        }
        return result.joinIntoString (", ");
    };

    EXPECT_EQ (all(), "36 Kick, 37 Rim, 38 Snare, 39 Clap, 42 HH Closed, 43 Tom 3, 45 Tom 2, 46 HH Open, 48 Tom 1, 49 Perc");

    auto document = stateDocument (p.saveState());
    ASSERT_NE (document, nullptr);
    document->setAttribute ("notes", "35:0 36:0 40:1");
    p.runMainThread (400);
    noteNameChanges = 0;
    ASSERT_TRUE (p.loadState (stateBlock (*document)));
    EXPECT_EQ (all(), "35 Kick, 36 Kick, 40 Snare");

    // The host hears once of the whole change, which set the map note by note.
    p.runMainThread (600);
    EXPECT_EQ (noteNameChanges, 1);
}

// The window opens in a host's X11 window, follows the host's scale and closes, and the
// plug-in renders on meanwhile.
TEST (ClapHost, WindowOpensScalesAndCloses)
{
    Plugin p;
    const auto* gui = p.extension<clap_plugin_gui> (CLAP_EXT_GUI);
    ASSERT_NE (gui, nullptr);
    ASSERT_TRUE (gui->is_api_supported (p.plugin, CLAP_WINDOW_API_X11, false));
    ASSERT_TRUE (gui->create (p.plugin, CLAP_WINDOW_API_X11, false));

    uint32_t width = 0, height = 0;
    ASSERT_TRUE (gui->get_size (p.plugin, &width, &height));
    EXPECT_GT (width, 400u);
    EXPECT_GT (height, 300u);

    EXPECT_TRUE (gui->set_scale (p.plugin, 2.0));
    uint32_t scaledWidth = 0, scaledHeight = 0;
    ASSERT_TRUE (gui->get_size (p.plugin, &scaledWidth, &scaledHeight));
    EXPECT_NEAR (scaledWidth, 2 * width, 2u);
    EXPECT_NEAR (scaledHeight, 2 * height, 2u);
    EXPECT_EQ (requestedWidth, scaledWidth);
    EXPECT_EQ (requestedHeight, scaledHeight);

    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr) << "no X display: run under xvfb-run";
    // As hosts do: Xlib's own handler ends the process on any error, even a harmless one
    // such as a window-manager property that a bare X server does not know.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    const auto parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, scaledWidth, scaledHeight, 0, 0, 0);
    XMapWindow (display, parent);
    XSync (display, False);

    clap_window window {};
    window.api = CLAP_WINDOW_API_X11;
    window.x11 = parent;
    EXPECT_TRUE (gui->set_parent (p.plugin, &window));
    EXPECT_TRUE (gui->show (p.plugin));
    XSync (display, False);
    Window root = 0, parentOfParent = 0, *children = nullptr;
    unsigned int numChildren = 0;
    ASSERT_TRUE (XQueryTree (display, parent, &root, &parentOfParent, &children, &numChildren));
    EXPECT_EQ (numChildren, 1u); // the plug-in's window, inside the host's
    XFree (children);

    p.activate (48000.0, 256);
    const auto out = p.render (4096, 256);
    EXPECT_EQ (out.getMagnitude (0, 4096), 0.0f);

    gui->hide (p.plugin);
    gui->destroy (p.plugin);
    XDestroyWindow (display, parent);
    XCloseDisplay (display);
}
