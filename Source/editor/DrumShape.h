#pragma once

#include "DrumLook.h"
#include "DrumSwitch.h"
#include "KitMenu.h"
#include "engine/DrumProcessor.h"

#include <functional>
#include <memory>
#include <vector>

//==============================================================================
/** The lower part of the sample panel when it shapes the current slot's voices: knobs,
    switches and menus for the amplitude and pitch envelopes and the velocity amounts
    (the "SHAPE" page), and for the voice limit, the slot's share of the humanizer and
    the kit's humanizer (the "VOICE" page).

    It keeps a copy of what it last read (`settings`); every control writes through
    DrumProcessor::setShape or setHumanizer at once, and show() takes in what a kit, an
    import or a restore changed. The labels and the values under the knobs are painted
    here, in the window's ink. Message thread only.
*/
class DrumShape : public juce::Component
{
public:
    enum class Page { shape, voice };

    DrumShape (DrumProcessor&, DrumLook&);
    ~DrumShape() override;

    /** The slot the controls shape: their accessible names follow it ("Kick attack"). */
    void setSlot (int slot);
    int getSlot() const noexcept { return slot; }

    void setPage (Page);
    Page getPage() const noexcept { return page; }

    /** Shows the slot's shape and the kit's humanizer as the processor now has them (the
        editor reads them on its tick), where they differ from what the controls show. */
    void show (const VoiceShape& slotShape, const VoiceShape::Humanizer&);

    struct Settings
    {
        VoiceShape shape;
        VoiceShape::Humanizer humanizer;
    };

    const Settings& shown() const noexcept { return settings; }

    /** Every control of both pages, in reading order (for Tab and the window's keys). */
    std::vector<juce::Component*> controls();

    /** The knob of one setting, by the job its accessible name gives it ("attack",
        "sustain", "pitch envelope depth"…); nullptr for none. */
    juce::Slider* knob (const juce::String& key);

    /** What the latency note next to "Avance et retard" says, empty while it is off:
        "Latence annoncée à l'hôte : 30 ms". */
    static juce::String latencyText (const VoiceShape::Humanizer&);

    /** Readouts, as under the knobs and beside the envelope's handles. */
    static juce::String timeText (double seconds);   // "12 ms", "1.25 s"
    static juce::String levelText (double gain);     // "−6.0 dB", "−inf dB"

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Called after any control changed a setting (the envelope overlay repaints). */
    std::function<void()> onChange;

    /** Called with a text for the status line (the latency note). */
    std::function<void (const juce::String&)> onStatus;

    struct Knob;
    struct Toggle;
    struct Menu;

private:
    void write (const std::function<void (Settings&)>& change);
    void showValues();
    void retitle();

    DrumProcessor& processor;
    DrumLook& look;
    int slot = 0;
    Page page = Page::shape;
    Settings settings;

    std::vector<std::unique_ptr<Knob>> knobs;
    std::vector<std::unique_ptr<Toggle>> toggles;
    std::vector<std::unique_ptr<Menu>> menus;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DrumShape)
};
