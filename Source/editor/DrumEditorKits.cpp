#include "DrumEditor.h"
#include "state/DemoKit.h"
#include "state/SafeFile.h"

#include <array>

// Kits: a kit file holds exactly the host state block. "kitName" and "kitFolder",
// two properties on the root of the parameter state, follow the file last saved
// or opened. Nothing is ever lost: a save that fails leaves any old file whole,
// and a kit that is refused changes nothing.

namespace
{
const char* const kitExtension = "tavokit";
constexpr juce::int64 maxListedKitBytes = 4 * 1024 * 1024; // the menu reads every candidate whole

/** A file the kit menu lists: kit extension or none, 1 byte to 4 MiB, and a state block of ours. */
bool isListedKit (const juce::File& file)
{
    if (! (file.hasFileExtension (kitExtension) || file.getFileExtension().isEmpty()))
        return false;

    const auto size = file.getSize();

    if (size < 1 || size > maxListedKitBytes)
        return false;

    juce::MemoryBlock data;

    if (! file.loadFileAsData (data))
        return false;

    return DrumProcessor::readState (data.getData(), (int) data.getSize()) != nullptr;
}

/** The first time a window of this process lists the default kit folder and finds no kit
    there (a new installation, whatever installed it), the factory demo kit is made in it,
    so the menu offers "TAVO Demo" from the first open. A folder the user chose, or one
    that holds a kit, is left alone. */
void offerDemoKit (const juce::File& folder)
{
    if (! DemoKit::firstUsePending || folder != DemoKit::defaultKitFolder())
        return;

    DemoKit::firstUsePending = false;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::yes))
        if (isListedKit (file))
            return;

    DemoKit::make (folder, false);
}

/** A state block whose layers name the copies of their files: `copies` maps each copied
    file's path to its copy's (a file not in it keeps its own). */
juce::MemoryBlock withCopies (const juce::MemoryBlock& state, const juce::StringPairArray& copies)
{
    auto xml = DrumProcessor::readState (state.getData(), (int) state.getSize());

    if (xml == nullptr)
        return state;

    auto rename = [&copies] (juce::XmlElement& element, const juce::String& attribute)
    {
        const auto& keys = copies.getAllKeys();

        if (const auto at = keys.indexOf (element.getStringAttribute (attribute)); at >= 0)
            element.setAttribute (attribute, copies.getAllValues()[at]);
    };

    for (int i = 0; i < DrumProcessor::numSlots; ++i)
        rename (*xml, "file" + juce::String (i));

    for (auto* layers : xml->getChildWithTagNameIterator ("LAYERS"))
        for (auto* layer : layers->getChildWithTagNameIterator ("LAYER"))
            rename (*layer, "file");

    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*xml, result);
    return result;
}
} // namespace

//==============================================================================
juce::File DrumEditor::kitDirectory() const
{
    const auto folder = processor.stateProperty ("kitFolder").toString();

    if (juce::File::isAbsolutePath (folder))
        return juce::File (folder);

    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("TAVO Drum Box").getChildFile ("Kits");
}

juce::File DrumEditor::kitTarget (const juce::File& file)
{
    if (file.hasFileExtension (kitExtension))
        return file;

    return juce::File (file.getFullPathName() + "." + kitExtension);
}

juce::String DrumEditor::kitName() const
{
    static const juce::Identifier kitNameId ("kitName"); // asked for on every tick of the timer
    return processor.stateProperty (kitNameId, "Nouveau kit").toString() + (kitWatch.changed ? " *" : "");
}

bool DrumEditor::KitWatch::read (DrumProcessor& processor)
{
    const auto& parameters = processor.getParameters();
    bool moved = processor.trackChanges.load() != tracks || processor.noteMap.changes.load() != notes
              || processor.isHighQuality() != high || (int) values.size() != parameters.size();

    restores = processor.restores.load();
    tracks = processor.trackChanges.load();
    notes = processor.noteMap.changes.load();
    high = processor.isHighQuality();
    values.resize ((size_t) parameters.size());

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto value = parameters[i]->getValue();
        moved = moved || value != values[(size_t) i];
        values[(size_t) i] = value;
    }

    return moved;
}

void DrumEditor::markKitUnchanged()
{
    kitWatch.read (processor);
    kitWatch.document.reset();
    processor.getKitState (kitWatch.document);
    kitWatch.changed = kitWatch.carried = false;
    processor.unsavedKit = false;
}

void DrumEditor::adoptKit()
{
    const bool unsaved = processor.unsavedKit.load();
    markKitUnchanged();
    kitWatch.changed = kitWatch.carried = unsaved;
    processor.unsavedKit = unsaved;
}

void DrumEditor::watchKit()
{
    if (processor.restores.load() != kitWatch.restores)
    {
        adoptKit();
        return;
    }

    if (! kitWatch.read (processor))
        return;

    // A change undone (a switch clicked twice) leaves the kit as it was; a kit that was
    // unsaved when the window took it stays so until it is saved.
    juce::MemoryBlock now;
    processor.getKitState (now);
    kitWatch.changed = kitWatch.carried || now != kitWatch.document;
    processor.unsavedKit = kitWatch.changed;
}

juce::String DrumEditor::keptText (const juce::String& name)
{
    return juce::String::fromUTF8 ("\xc2\xab ") + name + juce::String::fromUTF8 (" \xc2\xbb n'\xc3\xa9tait pas enregistr\xc3\xa9 : \xc2\xab Revenir \xc3\xa0 ")
         + name + juce::String::fromUTF8 (" \xc2\xbb dans le menu des kits");
}

DrumProcessor::KeptKit DrumEditor::unsavedToKeep()
{
    watchKit(); // a change of the last moment counts

    if (! kitWatch.changed)
        return {};

    DrumProcessor::KeptKit kept;
    processor.getStateInformation (kept.state); // with its unsaved mark, which comes back with it
    kept.name = processor.stateProperty ("kitName", "Nouveau kit").toString();
    return kept;
}

juce::String DrumEditor::keep (DrumProcessor::KeptKit kept)
{
    // Nothing to keep (the replaced kit was saved): an older kept kit stays offered.
    if (kept.state.isEmpty())
        return {};

    const auto text = keptText (kept.name);
    processor.keptKit = std::move (kept);
    refreshKits(); // the menu offers it
    return text;
}

void DrumEditor::revertToKept()
{
    if (processor.keptKit.state.isEmpty())
        return;

    // Back whole, as a host's restore brings a state back: samples, layers, notes and
    // parameters, with its unsaved mark. What it replaces is kept in turn if unsaved, so
    // going back and forth loses nothing.
    auto back = std::move (processor.keptKit);
    processor.keptKit = {};
    auto replaced = unsavedToKeep();

    processor.setStateInformation (back.state.getData(), (int) back.state.getSize());
    choose (current);
    adoptKit();
    processor.keptKit = std::move (replaced);
    refreshKits();
    showNotes();
    statusLabel.setText (processor.keptKit.state.isEmpty() ? juce::String() : keptText (processor.keptKit.name),
                         juce::dontSendNotification);
}

bool DrumEditor::writeKit (const juce::File& file, const juce::StringPairArray* copies)
{
    auto& state = processor.parameters.state;

    struct Saved
    {
        juce::Identifier name;
        bool present;
        juce::var value;
    };

    std::array<Saved, 2> saved;

    {
        // The host may restore a state on its own thread meanwhile.
        const juce::ScopedLock sl (processor.stateLock);
        saved = { Saved { "kitName", state.hasProperty ("kitName"), state.getProperty ("kitName") },
                  Saved { "kitFolder", state.hasProperty ("kitFolder"), state.getProperty ("kitFolder") } };

        // The document must name the kit by the file it is written to.
        state.setProperty ("kitName", file.getFileNameWithoutExtension(), nullptr);
        state.setProperty ("kitFolder", file.getParentDirectory().getFullPathName(), nullptr);
    }

    juce::MemoryBlock data;
    processor.getKitState (data); // a kit file holds no unsaved mark

    if (copies != nullptr)
        data = withCopies (data, *copies);

    // Beside the file and moved over it once complete (a save that falls short on a full disk
    // leaves the old kit whole); a kit reached through a link is written where the link
    // points, and the link stays.
    const bool written = SafeFile::replace (file, data);

    if (! written)
    {
        // Back to exactly what was there: a property that was absent stays absent, so
        // the menu, the proposed file name and the host's program name keep their defaults.
        {
            const juce::ScopedLock sl (processor.stateLock);

            for (const auto& property : saved)
            {
                if (property.present)
                    state.setProperty (property.name, property.value, nullptr);
                else
                    state.removeProperty (property.name, nullptr);
            }
        }

        statusLabel.setText ("Erreur de sauvegarde", juce::dontSendNotification);
    }
    else
    {
        markKitUnchanged();
    }

    refreshKits();
    return written;
}

bool DrumEditor::loadKit (const juce::File& file)
{
    auto replaced = unsavedToKeep();

    if (const auto error = processor.openKit (file); error.isNotEmpty())
    {
        statusLabel.setText (error, juce::dontSendNotification);
        return false;
    }

    choose (current);
    markKitUnchanged();
    refreshKits();
    showFoundSamples();

    if (const auto kept = keep (std::move (replaced)); kept.isNotEmpty())
        statusLabel.setText (kept, juce::dontSendNotification);

    return true;
}

/** An import under way: the kit read and its samples decoded on a thread of its own, then
    handed back to the window on the message thread. The window owns it, and stops and waits
    for it when it closes: nothing of it outlives the window, and the processor, which
    outlives every window, is only touched on the message thread, by installImport. */
struct DrumEditor::ImportJob final : private juce::Thread, private juce::Timer
{
    ImportJob (DrumEditor& owner, const juce::File& file, const juce::String& presetName)
        : juce::Thread ("TAVO kit import"), editor (owner), source (file), preset (presetName)
    {
        startThread();
        startTimer (40);
    }

    ~ImportJob() override
    {
        stopTimer();
        cancelled = true;
        stopThread (-1); // the read stops at its next batch of samples
    }

    std::shared_ptr<DrumProcessor::PreparedImport> result;
    std::atomic<bool> done { false };

private:
    void run() override
    {
        result = DrumProcessor::prepareImport (source, preset, &progress, &cancelled);
        done = true;
    }

    void timerCallback() override
    {
        if (done)
        {
            // Installed from the message loop, not from this callback, which it ends.
            stopTimer();
            juce::MessageManager::callAsync ([window = juce::Component::SafePointer<DrumEditor> (&editor)]
                                             {
                                                 if (window != nullptr)
                                                     window->finishImport();
                                             });
        }
        else if (juce::Time::getMillisecondCounter() - started > 500)
        {
            editor.statusLabel.setText (juce::String::fromUTF8 ("Import en cours\xe2\x80\xa6 ")
                                            + juce::String (juce::roundToInt (progress.load() * 100.0f)) + " %",
                                        juce::dontSendNotification);
        }
    }

    DrumEditor& editor;
    const juce::File source;
    const juce::String preset;
    const juce::uint32 started = juce::Time::getMillisecondCounter();
    std::atomic<float> progress { 0.0f };
    std::atomic<bool> cancelled { false };
};

void DrumEditor::ImportJobDeleter::operator() (ImportJob* job) const noexcept
{
    delete job;
}

bool DrumEditor::importRead() const noexcept
{
    return importJob != nullptr && importJob->done;
}

void DrumEditor::importKit (const juce::File& source, const juce::String& preset)
{
    if (preset.isEmpty() && choosePreset (source))
        return;

    if (importJob != nullptr)
    {
        statusLabel.setText (juce::String::fromUTF8 ("Un import est d\xc3\xa9j\xc3\xa0 en cours"), juce::dontSendNotification);
        return;
    }

    importJob.reset (new ImportJob (*this, source, preset));
}

void DrumEditor::finishImport()
{
    if (importJob == nullptr)
        return;

    const auto prepared = importJob->result;
    importJob.reset();
    juce::String status;
    auto replaced = unsavedToKeep();
    const bool imported = prepared != nullptr && processor.installImport (*prepared, status);

    if (imported)
    {
        choose (current);
        refreshKits();
        showNotes();

        // Never saved: unsaved until it is, whatever it looks like.
        watchKit();
        kitWatch.changed = kitWatch.carried = true;
        processor.unsavedKit = true;

        if (const auto kept = keep (std::move (replaced)); kept.isNotEmpty())
            status = kept + " ; " + status;
    }

    // Last: choosing the slot shows its own message there.
    statusLabel.setText (status, juce::dontSendNotification);
}

void DrumEditor::chooseKitToImport()
{
    // A Hydrogen kit is a folder: the dialog takes folders as well as files.
    chooser = std::make_unique<juce::FileChooser> ("Import kit", juce::File::getSpecialLocation (juce::File::userHomeDirectory),
                                                   "*.sfz;*.h2drumkit;drumkit.xml;*.sf2;*.sf3", true);

    using Browser = juce::FileBrowserComponent;
    chooser->launchAsync (Browser::openMode | Browser::canSelectFiles | Browser::canSelectDirectories,
                          [editor = juce::Component::SafePointer<DrumEditor> (this)] (const juce::FileChooser& dialog)
                          {
                              if (editor != nullptr && dialog.getResult() != juce::File())
                                  editor->importKit (dialog.getResult());
                          });
    dressFileDialog();
}

//==============================================================================
void DrumEditor::refreshKits()
{
    offerDemoKit (kitDirectory());
    kitFiles.clear();

    for (const auto& file : kitDirectory().findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::yes))
        if (isListedKit (file))
            kitFiles.add (file);

    sortByName (kitFiles);

    kitMenu.clear (juce::dontSendNotification);

    for (int i = 0; i < kitFiles.size(); ++i)
        kitMenu.addItem (kitFiles.getReference (i).getFileNameWithoutExtension(), i + 1);

    addKitMenuActions();

    // Selects the item of that name, if any; never loads a kit.
    kitMenu.setText (kitName(), juce::dontSendNotification);
}

void DrumEditor::kit (bool save, bool withSamples)
{
    const auto folder = kitDirectory();

    if (save && ! folder.isDirectory() && folder.createDirectory().failed())
    {
        statusLabel.setText ("Dossier de kits inaccessible", juce::dontSendNotification);
        return;
    }

    const auto proposed = folder.getChildFile (processor.stateProperty ("kitName", "TAVO Kit").toString()
                                               + "." + kitExtension);

    chooser = std::make_unique<juce::FileChooser> (save ? "Save kit" : "Open kit", proposed,
                                                   save ? "*.tavokit" : "*", true);

    using Browser = juce::FileBrowserComponent;
    const auto mode = save ? Browser::saveMode | Browser::canSelectFiles | Browser::warnAboutOverwriting
                            : Browser::openMode | Browser::canSelectFiles;

    chooser->launchAsync (mode, [editor = juce::Component::SafePointer<DrumEditor> (this), save, withSamples] (const juce::FileChooser& dialog)
                          {
                              if (editor == nullptr)
                                  return;

                              const auto result = dialog.getResult();

                              if (result == juce::File())
                                  return;

                              if (save)
                                  editor->saveChosenKit (result, withSamples);
                              else
                                  editor->loadKit (result);
                          });
    dressFileDialog();
}

void DrumEditor::saveChosenKit (const juce::File& file, bool withSamples)
{
    const auto target = kitTarget (file);

    // A name typed with the extension was already confirmed by the dialog itself;
    // one that only exists once the extension is added was not.
    if (target != file && target.exists())
    {
        const auto options = juce::MessageBoxOptions()
                                 .withIconType (juce::MessageBoxIconType::QuestionIcon)
                                 .withTitle ("Remplacer le kit ?")
                                 .withMessage (target.getFileName() + " existe deja.")
                                 .withButton ("Remplacer")
                                 .withButton ("Annuler")
                                 .withAssociatedComponent (&layoutArea); // drawn by our look, centred on the window at its scale

        juce::AlertWindow::showAsync (options, [editor = juce::Component::SafePointer<DrumEditor> (this), target, withSamples] (int result)
                                      {
                                          if (result == 1 && editor != nullptr)
                                              editor->saveKitAs (target, withSamples);
                                      });
        return;
    }

    saveKitAs (target, withSamples);
}

void DrumEditor::saveKitAs (const juce::File& target, bool withSamples)
{
    if (withSamples)
        writeKitWithSamples (target);
    else
        writeKit (target);
}
