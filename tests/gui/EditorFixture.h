#pragma once

#include "DrumEditor.h"
#include "GuiHelpers.h"
#include "../TestFixtures.h"

#include <functional>

/** Reaches the editor's private operations for the tests. */
struct DrumEditorProbe
{
    DrumEditor& editor;

    void choose (int slot) { editor.choose (slot); }
    void refresh() { editor.refresh(); }
    void refreshKits() { editor.refreshKits(); }
    void kit (bool save) { editor.kit (save); }
    void saveChosenKit (const juce::File& file) { editor.saveChosenKit (file); }
    bool loadKit (const juce::File& file) { return editor.loadKit (file); }
    void writeKit (const juce::File& file) { editor.writeKit (file); }
    void writeKitWithSamples (const juce::File& file) { editor.writeKitWithSamples (file); }
    void refreshNames() { editor.refreshNames(); }
    juce::File kitDirectory() const { return editor.kitDirectory(); }
    static juce::File kitTarget (const juce::File& file) { return DrumEditor::kitTarget (file); }
    void zoomTo (float scale) { editor.zoomTo (scale); }
    juce::Rectangle<int> onWindow (juce::Rectangle<int> inLayout) const { return editor.onWindow (inLayout); }
    void importKit (const juce::File& file, const juce::String& preset = {}) { editor.importKit (file, preset); }
    bool importing() const { return editor.importing(); }
    bool importRead() const { return editor.importRead(); }
    bool controlKey (const juce::KeyPress& key, juce::Component& target) { return editor.controlKey (key, target); }
};

namespace tavo::test
{
/** Runs the message loop until `done` holds or the time is up; returns `done()`. */
inline bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 3000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! done() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);

    return done();
}

inline void pump (int milliseconds)
{
    pumpUntil ([] { return false; }, milliseconds);
}

/** A short mono WAV of the given length at 8 kHz: (frames - 1) / rate seconds exactly. */
inline juce::File writeSeconds (const juce::File& file, double seconds)
{
    file.getParentDirectory().createDirectory();
    return writeAudio (file, ramp (juce::roundToInt (seconds * 8000.0) + 1), 8000.0);
}

/** A prepared processor with an editor on it, as a host would have them. */
struct EditorFixture : ::testing::Test
{
    TempFolder temp;
    Engine engine;
    DrumProcessor& processor = *engine.processor;
    std::unique_ptr<DrumEditor> editor = std::make_unique<DrumEditor> (processor);
    DrumEditorProbe probe { *editor };

    float plain (const juce::String& paramId) const { return processor.parameters.getRawParameterValue (paramId)->load(); }

    void setFromHost (const juce::String& paramId, float plainValue) { engine.set (paramId, plainValue); }

    juce::String trackFile (int slot) const
    {
        const juce::ScopedLock sl (processor.lock);
        return processor.tracks[(size_t) slot].file;
    }

    /** Takes back a slot's audition request, as the next block would. */
    bool takeAudition (int slot) { return processor.tracks[(size_t) slot].audition.exchange (false); }

    /** The text box of a slider, where the user types. */
    static juce::Label& textBox (juce::Slider& slider)
    {
        for (auto* child : slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return *label;

        ADD_FAILURE() << "slider without a text box";
        static juce::Label none;
        return none;
    }

    /** Types into a slider's text box and presses return. */
    static void type (juce::Slider& slider, const juce::String& text)
    {
        textBox (slider).setText (text, juce::sendNotificationSync);
    }
};
} // namespace tavo::test
