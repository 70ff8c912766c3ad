#pragma once

#include "DrumEnvelope.h"
#include "DrumIndicator.h"
#include "DrumLayers.h"
#include "DrumLook.h"
#include "DrumShape.h"
#include "engine/DrumProcessor.h"
#include "DrumStrip.h"
#include "DrumSwitch.h"
#include "DrumWave.h"
#include "DrumZoom.h"
#include "KitMenu.h"


#include <array>
#include <memory>
#include <utility>

//==============================================================================
/** The plug-in window: a kit bar, ten slot strips, the sample browser of the
    current slot and its sample panel, in a fixed 1200 x 800 layout that the whole
    window scales from 75 to 200 % (DrumZoom, DrumEditorZoom.cpp).

    It keeps no sound state: every switch, knob and slider is bound to a parameter
    through an attachment, samples and folders go through DrumProcessor::load and
    setSampleFolder, and a click that should be heard only raises the slot's
    `audition` flag. The slots' texts are copied under the processor's lock, and a
    15 Hz poll shows what the host, a restored state or a kit changed.

    Everything here runs on the message thread, including the completions of the
    asynchronous dialogs, which reach the editor through a safe pointer.
*/
class DrumEditor : public juce::AudioProcessorEditor,
                   public juce::Timer,
                   public juce::ListBoxModel,
                   public juce::FileDragAndDropTarget
{
public:
    explicit DrumEditor (DrumProcessor&);
    ~DrumEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    /** Keys that no control used: digits choose a slot, Space plays the current one,
        Escape stops a slot listening for a note. Every other key is left to the host
        (DrumEditorKeys.cpp). */
    bool keyPressed (const juce::KeyPress&) override;

    // The sample list's model.
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;
    juce::String getNameForRow (int row) override; // what a screen reader says for a row

    // Files dragged in from the desktop, a file manager or a host's browser (DrumEditorDrops.cpp).
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragMove (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    void paintOverChildren (juce::Graphics&) override;

    //==============================================================================
    DrumProcessor& processor;
    DrumProcessor::Watch watch { processor }; // the audio thread takes the meters while this lives
    DrumLook look;
    int current = 0; // the slot the browser, the sample panel and the waveform show

    std::array<std::unique_ptr<DrumStrip>, DrumProcessor::numSlots> strips;

    juce::TextButton themeButton { "LIGHT / DARK" };
    juce::TextButton folderButton { "..." };
    juce::TextButton playButton { "PLAY" };
    juce::TextButton prevButton { "<" };
    juce::TextButton nextButton { ">" };
    juce::TextButton saveKitButton { "SAVE KIT" };
    juce::TextButton openKitButton { "OPEN KIT" };
    juce::TextButton allButton { "FOLDER > ALL" };
    DrumSwitch reverseButton { "REVERSE" };
    DrumSwitch chokeButton { "CHOKE" };
    DrumSwitch qualityButton { "HQ" }; // the processor's quality, not a parameter
    DrumZoom::Button zoomButton; // the header's right end: "100 %" and the menu of steps

    KitMenu kitMenu;
    juce::Array<juce::File> kitFiles; // item i of kitMenu (ID i + 1) stands for kitFiles[i]

    // Every attachment is declared after the control it binds, so it goes first.
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> reverseAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> chokeAttachment;

    /** The tooltips. They follow the mouse only while it moves over the window and for a few
        seconds after it stops: the framework's tooltip window asks the screen where the mouse
        is some twenty times a second while it follows it, and a hand left on the mouse while
        playing would keep it asking. A tip shown then goes, as tips do after a while elsewhere. */
    juce::TooltipWindow tooltips { this, 600 };
    bool tooltipsFollow = true; // as the framework starts them
    static constexpr juce::uint32 tooltipRestMs = 4000;
    void followMouse();

    /** When the mouse last moved over the window (the framework's own events; no question to the screen). */
    struct MouseWatch : juce::MouseListener
    {
        juce::uint32 movedAt = 0;
        void mouseEnter (const juce::MouseEvent&) override { movedAt = juce::Time::getMillisecondCounter(); }
        void mouseMove (const juce::MouseEvent&) override { movedAt = juce::Time::getMillisecondCounter(); }
        void mouseDrag (const juce::MouseEvent&) override { movedAt = juce::Time::getMillisecondCounter(); }
    } mouseWatch;
    juce::Label statusLabel;
    juce::ListBox sampleList { "Samples", this };
    juce::Array<juce::File> sampleFiles; // the rows of sampleList

    juce::AudioThumbnailCache thumbnailCache { 10 };
    juce::AudioThumbnail thumbnail { 512, processor.formatManager, thumbnailCache };
    DrumWave wave { processor, thumbnail };
    DrumLayers layers { processor, look }; // above the waveform, for a slot of two or more layers

    /** The sample panel's pages: the sample's own controls, or the voice shaping (DrumShape)
        below a shorter waveform, the envelopes drawn over it on "SHAPE" (DrumEnvelope). */
    enum class Page { sample, shape, voice };
    Page page = Page::sample;
    juce::TextButton sampleTab { "SAMPLE" };
    juce::TextButton shapeTab { "SHAPE" };
    juce::TextButton voiceTab { "VOICE" };
    DrumShape shape { processor, look };
    DrumEnvelope envelope { wave, shape, look };
    void showPage (Page);

    juce::Slider startSlider;
    juce::Slider endSlider;
    juce::Slider fadeSlider;
    juce::Slider pitchSlider { "Pitch" };
    juce::OwnedArray<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachments;

    DrumLook dialogLook; // the file dialog's look; declared before `chooser`, which it outlives
    std::unique_ptr<juce::FileChooser> chooser; // the one open file dialog, kit or folder

    juce::String shownFile;   // the current slot's file as last shown
    juce::String shownFolder; // the current slot's folder as last shown
    std::weak_ptr<const DrumProcessor::Sample> shownSample; // what the thumbnail was made from
    juce::uint32 shownChanges = ~0u; // processor.trackChanges when the slot texts were last copied
    juce::uint32 shownNoteChanges = ~0u; // processor.noteMap.changes when the strips last showed the notes
    bool refreshing = false;  // true while refresh re-selects the slot's row
    juce::Rectangle<int> dropArea; // what would take the files hovering now; empty when nothing would

    /** The main output's meters, left and right, in the title bar between the name and the subtitle. */
    std::array<DrumMeter, 2> mainMeters;
    static juce::Rectangle<int> mainMeterArea (int channel) noexcept { return { 612, 25 + 8 * channel, 180, 5 }; }
    DrumIndicator outputMeters; // where both are drawn

private:
    friend struct DrumEditorProbe; // lets the GUI tests drive the private operations

    // Theme and painting.
    bool darkParameterOn() const;
    const std::atomic<float>& darkValue { *processor.parameters.getRawParameterValue ("dark") }; // read on every tick
    void applyTheme();
    void inset (juce::Graphics&, juce::Rectangle<float>);
    juce::ColourGradient backdropShade() const; // the window's background, corner to corner

    const juce::String subtitle { "SAMPLE DRUM MACHINE" };
    juce::Rectangle<int> subtitleInk; // in the layout, found at the first paint

    void dressFileDialog();

    // Slot focus and the sample controls.
    void choose (int slot);
    double sampleSeconds() const;

    // Sample browser.
    void refresh();

    /** The layers band brought in line with the current slot, the waveform laid out beside
        it; returns the selected layer's sample, which the waveform shows (DrumEditorLayers.cpp). */
    DrumProcessor::SamplePtr showLayers();
    void layWave();
    void refreshNames();
    void markShownFile(); // the browser's mark on the slot's own file, scrolled into view
    void chooseFolder (bool forAll);
    void folderForAll();
    void step (int direction);

    /** By file name, extension included, in natural order ignoring case (Kit 2 before Kit 10). */
    static void sortByName (juce::Array<juce::File>&);

    // Kits.
    juce::String kitName() const; // as the kit menu shows it
    void refreshKits();
    void kit (bool save, bool withSamples = false);
    void saveChosenKit (const juce::File&, bool withSamples = false);
    bool loadKit (const juce::File&);

    /** Imports a Hydrogen kit, an SFZ file or a SoundFont's preset: read and decoded on a thread of its own
        (DrumProcessor::prepareImport), so that the window stays free, with how far it is
        in the status line once it takes more than half a second; then installed on the
        message thread (installImport), the status line saying what came in and what did
        not. One import at a time; closing the window stops one under way, changing nothing.
        A SoundFont holding several drum kits, and no preset named, first asks which
        (choosePreset), the import following the choice. */
    void importKit (const juce::File&, const juce::String& preset = {});
    void finishImport();
    bool importing() const noexcept { return importJob != nullptr; }
    bool importRead() const noexcept; // its reading done, not yet installed

    /** The menu of a SoundFont's presets, drum kits first with their bank:program; the one
        picked is imported. Returns false when the file has one drum kit or none to choose
        between (the import then takes the first, or says why it cannot). */
    bool choosePreset (const juce::File& soundFont);
    void chooseKitToImport();
    void saveKitAs (const juce::File& target, bool withSamples);

    /** Whether the kit differs from what was last opened or saved (the menu then reads
        "TAVO Demo *"). The audio thread has no part in it: each tick of the window's timer
        compares the parameters' values and the processor's change counts with its last
        reading, and only when one of them moved makes the state document again and
        compares it with the one kept at the last open or save. */
    struct KitWatch
    {
        juce::MemoryBlock document;  // the state as last opened or saved (or as the window found it)
        std::vector<float> values;   // the parameters as last read
        juce::uint32 tracks = 0, notes = 0, restores = 0;
        bool high = false;
        bool changed = false;
        bool carried = false; // unsaved before the window saw it (a restore's mark, an import): "*" until a save or open

        /** Reads what may move without the window being told; true when something did. */
        bool read (DrumProcessor&);
    };

    KitWatch kitWatch;
    void markKitUnchanged();
    void watchKit();

    /** Takes the kit as the window finds it (opening, or after a host's restore): unchanged,
        but still unsaved when the state says so (DrumProcessor::unsavedKit). */
    void adoptKit();

    /** Unsaved work kept one step back. Before a kit replaces the current one (opening,
        importing), the current one's state when it has unsaved changes (else nothing);
        once the new kit is in, keep() makes it the processor's kept kit, to be brought
        back by "Revenir à « <kit> »" in the kit menu, and returns the status text that
        says so ("" when nothing was kept). */
    DrumProcessor::KeptKit unsavedToKeep();
    juce::String keep (DrumProcessor::KeptKit);
    void revertToKept();

public:
    /** "« <kit> » n'était pas enregistré : « Revenir à <kit> » dans le menu des kits". */
    static juce::String keptText (const juce::String& kitName);

private:
    /** The kit menu's own items after the kits: "Notes General MIDI", "Importer un kit…",
        "Enregistrer avec les samples…". */
    static constexpr int saveWithSamplesItem = 0x40000000; // beyond any kit's item ID
    static constexpr int generalMidiItem = saveWithSamplesItem + 2;
    static constexpr int importKitItem = saveWithSamplesItem + 3;
    static constexpr int revertItem = saveWithSamplesItem + 4; // "Revenir à « <kit> »", while a kit is kept
    void addKitMenuActions();
    bool kitMenuAction(); // true when the menu's change was one of its own items

    /** With `copies` (a file's path to its copy's), the kit names the copies instead of the
        files its layers play. False when the file could not be written. */
    bool writeKit (const juce::File&, const juce::StringPairArray* copies = nullptr);
    juce::File kitDirectory() const;

    /** Where a kit chosen as `file` is saved: `file` itself when it has the kit
        extension, else `file` with ".tavokit" appended. */
    static juce::File kitTarget (const juce::File& file);

    /** The strips' notes and which of them listens, after a change of the note map or a
        note learned on the audio thread (said in the status line). */
    void showNotes();

    // Drops (DrumEditorDrops.cpp).
    enum class DropKind { none, audio, folder, kit, imported };

    /** What a drop of `files` would be: audio files only, one folder, one kit file, or one
        kit of another program (a Hydrogen kit folder, drumkit.xml, .h2drumkit or .sfz). */
    static DropKind dropKind (const juce::StringArray& files);

    /** Where a drop of that kind at `position` goes: the slot that takes it (the current one
        on the browser and the sample panel, -1 for a kit) and the area to highlight; an
        empty area when nothing there takes it. */
    std::pair<int, juce::Rectangle<int>> dropTarget (DropKind, juce::Point<int> position) const;

    void hoverDrop (const juce::StringArray& files, int x, int y);
    void loadDropped (juce::Array<juce::File> files, int slot);
    void loadDroppedLayers (const juce::Array<juce::File>&); // several files on the sample panel: the current slot's layers

    /** Says in the status line how many samples the last restore found beside their kit. */
    void showFoundSamples();

    /** The strips' lights and meters and the main meters, from what the audio thread wrote. */
    void showActivity();

    // Saving a kit with copies of its samples (DrumEditorSamples.cpp).
    void writeKitWithSamples (const juce::File&);

    // The window's scale (DrumEditorZoom.cpp). Children keep their 1200 x 800 bounds and
    // all take the one scale transform; the editor's own painting and the positions it is
    // given (drops) go through the same scale.
    float scale() const; // 1 at 1200 x 800
    float openingScale() const;
    void setUpZoom();
    void applyScale();
    void fitIndicators(); // the lights and meters draw their own background where that is exact
    void showZoomMenu();
    juce::Rectangle<int> usableArea() const;   // of the screen the window is on, the main one before it shows
    juce::BorderSize<int> frameAround() const; // the stand-alone app's title bar, or room for a host's frame
    void limitToScreen();                      // a dragged size stops at the screen's usable area
    void parentHierarchyChanged() override;
    void zoomTo (float newScale);
    void rememberDraggedScale (bool now);
    juce::Point<int> inLayout (juce::Point<int> onWindow) const;
    juce::Rectangle<int> onWindow (juce::Rectangle<int> inLayout) const;

    /** Invisible, over the whole layout and scaled with it: the question box is centred
        on it and takes its scale. */
    juce::Component layoutArea;
    bool opened = false;          // false while the constructor sets the first size
    bool scaleDragged = false;    // a size from a drag or the host's frame, not yet remembered
    juce::uint32 draggedAt = 0;   // when that size was last set

    // Keyboard and screen readers (DrumEditorKeys.cpp).
    struct Keys;
    void setUpKeys();
    void describeSlot(); // the current slot, in the descriptions of the controls that follow it
    std::vector<juce::Component*> shapingControls(); // the envelope's handles, then the shaping knobs, in reading order
    bool controlKey (const juce::KeyPress&, juce::Component& target);

    struct KeysDeleter
    {
        void operator() (Keys*) const noexcept;
    };

    // The import under way (DrumEditorKits.cpp); it goes before every control it reports to.
    struct ImportJob;

    struct ImportJobDeleter
    {
        void operator() (ImportJob*) const noexcept;
    };

    std::unique_ptr<ImportJob, ImportJobDeleter> importJob;

    // Declared last, so it goes first: it stops listening to the controls while they exist.
    std::unique_ptr<Keys, KeysDeleter> keys;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DrumEditor)
};
