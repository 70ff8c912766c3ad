#pragma once

#include <juce_core/system/juce_TargetPlatform.h>

// The standalone app's own classes exist in the plug-in's code only when the app is built
// with them (the framework leaves its own app out then); never in the tests' library.
#if JucePlugin_Build_Standalone && JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP

#include "StandalonePlayer.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

//==============================================================================
/** The framework's standalone window (the same editor, title, options button, menu and
    saved settings), whose processor plays through a StandalonePlayer: the framework's
    own player and settings know the main output only.

    The framework's plug-in holder still opens the device, with the main pair's two
    outputs unless the saved settings say more, and saves the device's state and the
    plug-in's as before. Its player is left without a processor and plays silence; the
    StandalonePlayer is a second callback of the same device and MIDI inputs.

    The options menu is the framework's, but its audio settings offer an output pair per
    slot besides the main one, and its reset hands the new processor over again.
    Message thread only.
*/
class StandaloneWindow : public juce::StandaloneFilterWindow,
                         private juce::ChangeListener
{
public:
    StandaloneWindow (const juce::String& title, juce::Colour background, juce::PropertySet* settings);
    ~StandaloneWindow() override;

    /** The framework's audio settings dialog, with outputs up to the last slot's pair. */
    void showAudioSettings();

    /** The framework's "Reset to default state": a new processor, played by our player. */
    void resetToDefault();

    /** The settings dialog offers outputs 1 to this. */
    static constexpr int maxOutputs = DrumProcessor::standaloneChannel (DrumProcessor::numSlots - 1) + 2;

private:
    // The framework's options button: the window listens to it through a private base; this
    // takes the button's clicks in its place and shows the same menu.
    void buttonClicked (juce::Button*) override;
    void handleMenu (int result);

    void attachPlayer();
    void detachPlayer();

    /** While no output device is open (the app starts with none until the user picks one),
        the window's title says so and where to choose one, for as long as it lasts (a mark
        that no other message replaces), and the status line says it once. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    bool toldNoOutput = false;
    const juce::String baseTitle;

    StandalonePlayer player;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandaloneWindow)
};

#endif
