#include "StandaloneWindow.h"

#if JucePlugin_Build_Standalone && JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP

#include "editor/DrumEditor.h"

namespace
{
/** The framework's settings page: the device selector, its height following the selector's. */
class SettingsContent : public juce::Component
{
public:
    // The fixed arguments show the MIDI inputs, list channels as stereo pairs and leave the
    // advanced options visible. MIDI output appears if the processor produces MIDI.
    SettingsContent (juce::AudioDeviceManager& deviceManager, int maxInputs, int maxOutputs, bool producesMidi)
        : selector (deviceManager, 0, maxInputs, 0, maxOutputs, true, producesMidi, true, false)
    {
        setOpaque (true);
        addAndMakeVisible (selector);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
    }

    void resized() override
    {
        // Laying out the selector can change its height, which calls childBoundsChanged. The flag
        // stops that from resizing this component again from within its own resize.
        const juce::ScopedValueSetter<bool> scope (resizing, true);
        selector.setBounds (getLocalBounds());
    }

    void childBoundsChanged (juce::Component* child) override
    {
        if (! resizing && child == &selector)
            setToRecommendedSize();
    }

    void setToRecommendedSize() { setSize (getWidth(), selector.getHeight()); }

private:
    juce::AudioDeviceSelectorComponent selector;
    bool resizing = false;
};
} // namespace

//==============================================================================
StandaloneWindow::StandaloneWindow (const juce::String& title, juce::Colour background, juce::PropertySet* settings)
    : juce::StandaloneFilterWindow (title, background, settings, false), baseTitle (title)
{
    attachPlayer();
    pluginHolder->deviceManager.addChangeListener (this);
    changeListenerCallback (nullptr);
}

StandaloneWindow::~StandaloneWindow()
{
    pluginHolder->deviceManager.removeChangeListener (this);

    // Before the framework's holder deletes the processor.
    detachPlayer();
}

void StandaloneWindow::attachPlayer()
{
    auto& holder = *pluginHolder;

    // The framework's player lets the processor go (and releases it); ours prepares it
    // with the device's outputs as soon as the device manager starts it.
    holder.stopPlaying();
    // Set before the callback is added, because adding it starts the player, which prepares the
    // processor it has at that moment. If the cast fails the player holds nullptr and plays
    // silence.
    player.setProcessor (dynamic_cast<DrumProcessor*> (holder.processor.get()));
    holder.deviceManager.addAudioCallback (&player);
    holder.deviceManager.addMidiInputDeviceCallback ({}, &player);
}

void StandaloneWindow::detachPlayer()
{
    auto& holder = *pluginHolder;
    holder.deviceManager.removeMidiInputDeviceCallback ({}, &player);
    // Removing the callback stops the player and releases the processor. Only then may the pointer
    // be cleared, since setProcessor asserts that nothing is prepared when the processor changes.
    holder.deviceManager.removeAudioCallback (&player);
    player.setProcessor (nullptr);
}

void StandaloneWindow::changeListenerCallback (juce::ChangeBroadcaster*)
{
    const auto* device = pluginHolder->deviceManager.getCurrentAudioDevice();
    const auto noOutput = juce::String::fromUTF8 ("Aucune sortie audio : Options > Audio/MIDI Settings\xe2\x80\xa6");

    if (device != nullptr && ! device->getActiveOutputChannels().isZero())
    {
        toldNoOutput = false;
        setName (baseTitle);
        return;
    }

    setName (baseTitle + juce::String::fromUTF8 (" \xe2\x80\x94 ") + noOutput);

    if (auto* editor = dynamic_cast<DrumEditor*> (pluginHolder->processor->getActiveEditor()); editor != nullptr && ! toldNoOutput)
    {
        editor->statusLabel.setText (noOutput, juce::dontSendNotification);
        toldNoOutput = true;
    }
}

//==============================================================================
void StandaloneWindow::buttonClicked (juce::Button* button)
{
    juce::PopupMenu m;
    m.addItem (1, TRANS ("Audio/MIDI Settings..."));
    m.addSeparator();
    m.addItem (2, TRANS ("Save current state..."));
    m.addItem (3, TRANS ("Load a saved state..."));
    m.addSeparator();
    m.addItem (4, TRANS ("Reset to default state"));

    // Where each framework version puts it.
   #if JUCE_MAJOR_VERSION >= 8
    const auto options = juce::PopupMenu::Options().withTargetComponent (button);
   #else
    juce::ignoreUnused (button);
    const auto options = juce::PopupMenu::Options();
   #endif

    // The menu answers later, when the window may have closed, so the callback holds a safe
    // pointer that turns null. A result of 0 means the menu was dismissed.
    m.showMenuAsync (options, [window = SafePointer<StandaloneWindow> (this)] (int result)
    {
        if (window != nullptr && result != 0)
            window->handleMenu (result);
    });
}

void StandaloneWindow::handleMenu (int result)
{
    // Items 1 and 4 are handled here because they need this window's own dialog and player. Items
    // 2 and 3 go to the framework, so their numbers must match the ones it expects.
    if (result == 1)
        showAudioSettings();
    else if (result == 4)
        resetToDefault();
    else
        handleMenuResult (result);
}

void StandaloneWindow::showAudioSettings()
{
    const auto& processor = *pluginHolder->processor;
    int maxInputs = 0;

    // Without an input bus the limit stays 0, and the dialog offers no audio inputs.
    if (const auto* bus = processor.getBus (true, 0))
        maxInputs = juce::jmax (0, bus->getDefaultLayout().size());

    auto content = std::make_unique<SettingsContent> (pluginHolder->deviceManager, maxInputs, maxOutputs,
                                                      processor.producesMidi());
    // The first call gives the selector its width of 500 and lets it work out its height; the
    // second then fits the page to that height.
    content->setSize (500, 550);
    content->setToRecommendedSize();

    juce::DialogWindow::LaunchOptions o;
    // Ownership passes to the dialog here, so `content` is empty afterwards and the colour below
    // is read through o.content.
    o.content.setOwned (content.release());
    o.dialogTitle = TRANS ("Audio/MIDI Settings");
    o.dialogBackgroundColour = o.content->getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
    o.escapeKeyTriggersCloseButton = true;
    o.useNativeTitleBar = true;
    o.resizable = false;
    o.launchAsync();
}

void StandaloneWindow::resetToDefault()
{
    // The reset deletes the processor and creates a new one, so the player must let go first.
    // Attaching again stops the framework's player, which the reset has restarted, and picks up
    // the new processor.
    detachPlayer();
    resetToDefaultState();
    attachPlayer();
}

#endif
