// The engine under concurrent use, as a host and a user would drive it at once: one
// thread renders continuously with MIDI while others load samples, save and restore
// the host state, change folders and automate parameters, and the message thread
// opens an editor, lets it poll and closes it again. Run under ThreadSanitizer in CI.
#include "../TestFixtures.h"
#include "../AudioThreadProbe.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <random>
#include <thread>
#include <vector>

using namespace tavo::test;

namespace
{
// Unset, non-numeric, zero and negative values all give the fallback, so callers can rely on a
// positive count as long as their fallback is one.
int envInt (const char* name, int fallback)
{
    const char* text = std::getenv (name);
    return text != nullptr && std::atoi (text) > 0 ? std::atoi (text) : fallback;
}

void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    // Dispatches in slices of about a millisecond until the time is up, so timers and asynchronous
    // messages are served meanwhile. It has to run on the message thread.
    while (juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
}

/** True when every voice holds nothing or its own slot's sample. Caller holds the lock. */
bool voicesMatchTheirSlots (const DrumProcessor& p)
{
    // Compares identities, not contents: a voice that still plays an earlier sample of its slot
    // counts as a mismatch even if the audio is equal. The slot number is used as an index only
    // when the voice holds a sample.
    for (const auto& v : p.voices)
        if (v.sample != nullptr && v.sample != p.tracks[(size_t) v.slot].sample)
            return false;

    return true;
}

/** Sample files of every format, some that must be refused, and folders to browse. */
struct Material
{
    explicit Material (const TempFolder& temp)
    {
        // Mono, stereo and six channels at rates from 22050 to 96000 Hz in four file formats, so
        // that loads differ in their work and their duration.
        struct Spec { const char* name; int channels, frames; double rate; };
        const Spec specs[] = { { "a.wav", 1, 3000, 48000.0 },   { "b.wav", 2, 800, 22050.0 },  { "c.aiff", 2, 2000, 44100.0 },
                               { "d.flac", 1, 1500, 96000.0 },  { "e.ogg", 2, 4000, 44100.0 }, { "f.wav", 6, 500, 48000.0 } };

        for (const auto& s : specs)
            good.push_back (writeAudio (temp.file (s.name), ramp (s.frames, s.channels, 1.0f / (float) s.frames, 0.1f), s.rate));

        // The order matters, because makeStates() picks by index: entry 0 is a path where no file
        // exists, entry 1 is a file whose content isn't audio.
        bad.push_back (temp.file ("missing.wav"));
        bad.push_back (temp.file ("text.wav"));
        temp.file ("text.wav").replaceWithText ("not audio");
        bad.push_back (writeAudio (temp.file ("one.wav"), constant (1, 1, 0.5f), 48000.0));

        for (auto* name : { "kicks", "snares", "loops" })
        {
            folders.push_back (temp.file (name));
            folders.back().createDirectory();
        }

        folders.push_back (temp.file ("a.wav")); // not a folder: ignored
    }

    std::vector<juce::File> good, bad, folders;
};

/** Host state blocks: a fresh one, one with every slot filled, one naming missing files. */
std::vector<juce::MemoryBlock> makeStates (const Material& m)
{
    // The order is a fresh state, a full one and one with unusable paths. The stress test's host
    // thread picks among them at random.
    std::vector<juce::MemoryBlock> states (3);
    {
        // Saved before anything is loaded; the same processor then fills its slots for the second
        // state.
        DrumProcessor p;
        p.getStateInformation (states[0]);

        // The file index wraps around the six good files, so slot 6 gets a.wav again.
        for (int s = 0; s < DrumProcessor::numSlots; ++s)
            p.load (s, m.good[(size_t) s % m.good.size()]);

        p.setSampleFolder (m.folders[0], -1);
        p.getStateInformation (states[1]);
    }
    {
        DrumProcessor p;
        p.load (0, m.good[0]);
        p.load (1, m.bad[0]);
        juce::MemoryBlock block;
        p.getStateInformation (block);
        // The paths are written straight into the saved XML, so the state names files that were
        // never loaded successfully. Restoring it makes the processor face them itself.
        auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        xml->setAttribute ("file2", m.bad[0].getFullPathName());
        xml->setAttribute ("file3", m.bad[1].getFullPathName());
        juce::AudioProcessor::copyXmlToBinary (*xml, states[2]);
    }
    return states;
}
} // namespace

//==============================================================================
TEST (Stress, RenderingWhileEverythingElseChanges)
{
    // The number of steps for each worker, not a duration: the test lasts as long as the slowest
    // worker takes.
    const int rounds = envInt ("TAVO_STRESS_ROUNDS", 300);
    Engine engine (48000.0, 512);
    auto& p = *engine.processor;
    // The states refer to files by path, so the engine's folder with this material has to last
    // through the whole test.
    const Material material (engine.files);
    const auto states = makeStates (material);

    // Must equal the number of worker() calls below. The audio and editor loops run until it
    // reaches zero, so a count set too high would keep them going for ever, and one set too low
    // would end them early.
    std::atomic<int> workersLeft { 4 };
    std::atomic<long> blocks { 0 }, nonFinite { 0 }, mismatches { 0 }, checks { 0 };
    std::atomic<int> badLoads { 0 };
    // Clears counts left by earlier tests, and has to happen before the audio thread starts
    // counting.
    probe::reset();

    std::thread audio ([&]
                       {
                           // Fixed seeds, 1 here and 2 to 5 for the workers, repeat each thread's
                           // choices from run to run; how the threads interleave still varies.
                           std::mt19937 random (1);
                           juce::AudioBuffer<float> buffer (2, 1024);
                           juce::MidiBuffer midi;
                           midi.ensureSize (4096);
                           // Includes a single frame, an odd length, 1024, which is twice the 512
                           // the engine was set up with, and an empty block.
                           const int sizes[] = { 1, 17, 64, 256, 512, 1024, 0 };

                           while (workersLeft > 0)
                           {
                               const int n = sizes[random() % std::size (sizes)];
                               // A view of the first n frames of the one buffer, so a change of
                               // block size needs no new sample memory.
                               juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);
                               midi.clear();

                               // The test for n keeps an empty block free of events; without it
                               // the modulo below would divide by zero.
                               for (int e = 0; e < 4 && n > 0; ++e)
                               {
                                   const auto frame = (int) (random() % (unsigned) n);
                                    // About one event in fifty releases all notes, and the rest
                                    // start one.
                                    if (random() % 50 == 0)
                                   {
                                       midi.addEvent (juce::MidiMessage::allNotesOff (1), frame);
                                       continue;
                                   }
                                   // The velocity runs from 1 to 127 and never 0, since MIDI reads
                                   // a note-on with velocity 0 as a note-off.
                                   midi.addEvent (juce::MidiMessage::noteOn (1, DrumProcessor::notes[random() % 10], (juce::uint8) (1 + random() % 127)), frame);
                               }

                               p.tracks[random() % 10].audition = true;

                               {
                                   // Counting is confined to the processor's own call, so
                                   // allocations by the test's MIDI filling and checks don't enter
                                   // the totals.
                                   const probe::Scope counted;
                                   p.processBlock (view, midi);
                               }

                               ++blocks;

                               for (int c = 0; c < 2; ++c)
                                   for (int i = 0; i < n; ++i)
                                       if (! std::isfinite (view.getSample (c, i)))
                                           ++nonFinite;

                               // Between blocks, whenever the lock is free: no voice reads a
                               // sample that its slot no longer holds.
                               if (blocks % 8 == 0 && p.lock.tryEnter())
                               {
                                   ++checks;
                                   if (! voicesMatchTheirSlots (p))
                                       ++mismatches;
                                   p.lock.exit();
                               }
                           }
                       });

    unsigned seed = 1;
    auto worker = [&] (auto&& step)
    {
        // The step is copied into the thread because the parameter ends when worker() returns.
        // What the steps themselves capture by reference lives in the test body, which joins the
        // threads before it ends.
        return std::thread ([&, step, s = ++seed]
                            {
                                std::mt19937 random (s);
                                for (int r = 0; r < rounds; ++r)
                                    step (random, r);
                                // Counted down after the last round, so rendering and editors
                                // continue until all four workers are done.
                                --workersLeft;
                            });
    };

    // Loads: good files of every format into any slot, and files that must be refused.
    auto loader = worker ([&] (std::mt19937& random, int r)
                          {
                              const int slot = (int) (random() % 10);
                              // Every fifth round takes a file that has to be refused. load()
                              // returns an empty text on success, so an empty text for a bad file
                              // and a message for a good one both count as wrong.
                              if (r % 5 == 4)
                              {
                                  if (p.load (slot, material.bad[random() % material.bad.size()]).isEmpty())
                                      ++badLoads;
                              }
                              else if (p.load (slot, material.good[random() % material.good.size()]).isNotEmpty())
                              {
                                  ++badLoads;
                              }
                          });

    // The host: saves its state and restores one of several.
    auto host = worker ([&] (std::mt19937& random, int r)
                        {
                            juce::MemoryBlock saved;
                            p.getStateInformation (saved);
                            p.getProgramName (0);
                            // Rounds 0, 3, 6 and so on also switch the quality at random, between
                            // the save above and the restore below.
                            if (r % 3 == 0)
                                p.setHighQuality (random() % 2 == 0); // the window's HQ switch
                            // Even rounds put back what was just saved, which may undo changes
                            // that other threads made in between; odd rounds jump to one of the
                            // three prepared states.
                            if (r % 2 == 0)
                                p.setStateInformation (saved.getData(), (int) saved.getSize());
                            else
                            {
                                const auto& s = states[random() % states.size()];
                                p.setStateInformation (s.getData(), (int) s.getSize());
                            }
                        });

    auto folders = worker ([&] (std::mt19937& random, int)
                           {
                               // The slot argument runs from -1 to 10, so the values just outside
                               // the slot numbers 0 to 9 are passed too.
                               p.setSampleFolder (material.folders[random() % material.folders.size()], (int) (random() % 12) - 1);
                               std::this_thread::yield();
                           });

    // Host automation: any parameter, the choke switch and the per-voice ones included.
    auto automation = worker ([&] (std::mt19937& random, int)
                              {
                                  const auto& params = p.getParameters();
                                  // Twenty changes a round, each to a value from 0 to 1 in steps
                                  // of a thousandth, both ends included.
                                  for (int i = 0; i < 20; ++i)
                                      params[(int) (random() % (unsigned) params.size())]->setValueNotifyingHost (
                                          (float) (random() % 1001) / 1000.0f);
                                  std::this_thread::yield();
                              });

    // The message thread: an editor opens, polls through its timer, paints and closes.
    int editors = 0;
    // One cycle takes at least about 105 ms, so the number of editors depends on how long the
    // workers need. The check for more than zero below makes sure that there was one.
    while (workersLeft > 0)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
        ++editors;
        pumpMessages (80);
        // Paints the editor into an image, so its drawing code runs without a window on the
        // screen.
        editor->createComponentSnapshot (editor->getLocalBounds());
        pumpMessages (20);
        // The editor is destroyed on the message thread, and the short pump after it delivers
        // messages that were still queued at that moment.
        editor.reset();
        pumpMessages (5);
    }

    // The results and the processor's voices are read after this point, when no thread can change
    // them, and the threads' references to locals end here.
    for (auto* t : { &loader, &host, &folders, &automation, &audio })
        t->join();

    {
        const juce::ScopedLock sl (p.lock);
        EXPECT_TRUE (voicesMatchTheirSlots (p));
    }

    EXPECT_EQ (badLoads.load(), 0);
    EXPECT_EQ (nonFinite.load(), 0);
    EXPECT_EQ (mismatches.load(), 0) << "of " << checks.load() << " checks";
    // Guards against an empty success: had the lock never been free at a check, zero mismatches
    // would prove nothing.
    EXPECT_GT (checks.load(), 0);
    EXPECT_GT (editors, 0);
    EXPECT_EQ (probe::heapCalls(), 0) << "heap calls on the audio thread in " << blocks.load() << " blocks";

    // Some builds can't count lock waits; there a zero would say nothing, so the check is skipped
    // and the summary says so.
    if (probe::countsLockWaits())
    {
        EXPECT_EQ (probe::lockWaits(), 0) << "blocking lock waits on the audio thread";
    }

    std::printf ("stress: %d rounds, %ld blocks, %d editors, %ld heap calls and %ld lock waits%s on the audio thread\n",
                 rounds, blocks.load(), editors, probe::heapCalls(), probe::lockWaits(),
                 probe::countsLockWaits() ? "" : " (not counted in this build)");
}

//==============================================================================
// Blocks that the audio thread gives up because another thread holds the lock, while
// nothing changes: the editor is open and polling, and the host saves its state once a
// second. A block is seen lost through the audition flag of an empty slot, which only
// a block that got the lock takes back (the test's only hook; it sounds nothing).
TEST (Dropouts, NoneWhileTheEditorPollsAndTheHostSaves)
{
    // The length of each phase, so the rendering takes twice this time.
    const int seconds = envInt ("TAVO_DROPOUT_SECONDS", 5);
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int probeSlot = 9;

    Engine engine (rate, blockSize);
    auto& p = *engine.processor;
    // Fills slots 0 to 8 and leaves slot 9 empty, as the audition flag used for the probe
    // requires.
    for (int s = 0; s < probeSlot; ++s)
        engine.loadSignal (s, ramp (24000, 1 + s % 2, 1.0f / 24000.0f));

    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());

    struct Phase { bool paced; long blocks = 0, lost = 0; };
    // First at the pace of real playback, then as fast as the thread can go, which puts far more
    // blocks in the way of each lock.
    Phase phases[] = { { true }, { false } };
    std::atomic<bool> playing { true };

    std::thread host ([&]
                      {
                          while (playing)
                          {
                              juce::MemoryBlock saved;
                              p.getStateInformation (saved);
                              // Waits a second in steps of 10 ms, so the thread ends soon after
                              // playback stops and the join below doesn't wait out the full
                              // second.
                              for (int i = 0; i < 100 && playing; ++i)
                                  std::this_thread::sleep_for (std::chrono::milliseconds (10));
                          }
                      });

    std::thread audio ([&]
                       {
                           juce::AudioBuffer<float> buffer (2, blockSize);
                           juce::MidiBuffer midi;
                           midi.ensureSize (256);

                           for (auto& phase : phases)
                           {
                               const auto start = std::chrono::steady_clock::now();
                               const auto end = start + std::chrono::seconds (seconds);
                               auto due = start;

                               for (long n = 0; std::chrono::steady_clock::now() < end; ++n)
                               {
                                   if (phase.paced)
                                   {
                                       // Adds 512 / 48000 seconds, cut to 10666 microseconds, to
                                       // the previous due time and not to the current one. A late
                                       // wake-up therefore doesn't push the later blocks back.
                                       due += std::chrono::microseconds ((long) (1.0e6 * blockSize / rate));
                                       std::this_thread::sleep_until (due);
                                   }

                                   midi.clear();
                                   // One note in every eighth block, going round the loaded slots:
                                   // block 0 uses index 0, block 8 index 1, and block 72 index 0
                                   // again.
                                   if (n % 8 == 0)
                                       addNote (midi, (int) (n / 8) % probeSlot, 0);

                                   p.tracks[probeSlot].audition = true;
                                   p.processBlock (buffer, midi);
                                   ++phase.blocks;
                                   // Reads and clears the flag in one step: still set means the
                                   // block was given up. Clearing it here lets the next block
                                   // start from a known state.
                                   if (p.tracks[probeSlot].audition.exchange (false))
                                       ++phase.lost;
                               }
                           }

                           // The one place that ends the test: the host thread and the message
                           // loop below both watch this flag.
                           playing = false;
                       });

    while (playing)
        pumpMessages (50);

    audio.join();
    host.join();
    editor.reset();

    // 60 * 48000 / 512 = 5625 blocks make a minute of playback.
    const double blocksPerMinute = 60.0 * rate / blockSize;
    // Scales real time directly: one lost block in 5 seconds counts as 12 per minute.
    const double pacedPerMinute = (double) phases[0].lost * 60.0 / seconds;
    // The fast phase plays more than its running time, so its loss is taken per block and scaled
    // to a minute of sound: 1 lost in 100000 blocks gives 0.05625. The maximum avoids a division
    // by zero if no block ran.
    const double fastPerMinute = (double) phases[1].lost / (double) juce::jmax (1L, phases[1].blocks) * blocksPerMinute;

    std::printf ("dropouts: real time %ld of %ld blocks (%.3f per minute); back to back %ld of %ld blocks (%.4f per minute of playback)\n",
                 phases[0].lost, phases[0].blocks, pacedPerMinute, phases[1].lost, phases[1].blocks, fastPerMinute);

    EXPECT_EQ (phases[0].lost, 0);
    EXPECT_EQ (phases[1].lost, 0);
}

// The counters are not blind: an allocation and a lock taken inside a scope are seen.
TEST (Stress, ProbeSeesHeapCallsAndLockWaits)
{
    probe::reset();
    // No other thread ever holds this lock, so the check below expects the probe to count a
    // blocking entry even when there is nothing to wait for.
    juce::CriticalSection lock;
    {
        // Declared first and so destroyed last: the release of the lock and the freeing of the
        // text also fall inside the counted scope.
        const probe::Scope counted;
        auto text = std::make_unique<juce::String> ("a text long enough to live on the heap");
        const juce::ScopedLock sl (lock);
    }
    EXPECT_GT (probe::heapCalls(), 0);
    if (probe::countsLockWaits())
    {
        EXPECT_GT (probe::lockWaits(), 0);
    }
    // Leaves the counters at zero, since they outlast this test.
    probe::reset();
}

// While no slot text changed, a state save does not wait for the lock; any change
// (load, folder, restore) is in the very next save.
TEST (Dropouts, StateSaveTakesTheLockOnlyAfterAChange)
{
    Engine engine;
    auto& p = *engine.processor;
    const auto first = writeAudio (engine.files.file ("first.wav"), ramp (100), 48000.0);
    const auto second = writeAudio (engine.files.file ("second.wav"), ramp (200), 48000.0);
    engine.loadInto (0, first);

    auto saveWhileLocked = [&p]
    {
        // Holds the lock while another thread saves, and tells whether that save finished
        // regardless. The save needs a thread of its own, because juce::CriticalSection lets its
        // owner enter again.
        LockHolder holder (p.lock);

        // The async policy forces a real thread; a deferred call would not start until get(), and
        // the wait would never report it ready.
        auto saved = std::async (std::launch::async, [&p] { juce::MemoryBlock b; p.getStateInformation (b); return b; });
        const bool withoutWaiting = saved.wait_for (std::chrono::seconds (2)) == std::future_status::ready;
        // Has to come before get(): a save that is waiting for the lock could otherwise never
        // finish, and the test would hang.
        holder.release();
        const auto block = saved.get();
        return std::make_pair (withoutWaiting, juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()));
    };

    // The first save takes up the change made by the load above, so the next one starts with
    // nothing new to copy.
    juce::MemoryBlock warm;
    p.getStateInformation (warm);
    const auto [unchangedFree, unchanged] = saveWhileLocked();
    EXPECT_TRUE (unchangedFree);
    EXPECT_EQ (unchanged->getStringAttribute ("file0"), first.getFullPathName());

    // Changes both a sample path and a slot's folder, so the save has to carry each of them.
    engine.loadInto (0, second);
    p.setSampleFolder (engine.files.folder, 4);
    // In the expected case this spends the full two seconds, since the save can't finish until the
    // lock is released.
    const auto [changedFree, changed] = saveWhileLocked();
    EXPECT_FALSE (changedFree); // it had to copy the new texts under the lock
    EXPECT_EQ (changed->getStringAttribute ("file0"), second.getFullPathName());
    EXPECT_EQ (changed->getStringAttribute ("folder4"), engine.files.folder.getFullPathName());
}
