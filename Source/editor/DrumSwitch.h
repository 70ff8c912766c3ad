#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** A push button that toggles on each click (mute, solo, REVERSE, CHOKE) and
    tells screen readers that it is a switch, with its on/off state, rather than a
    plain button: the framework gives every text button the button role.

    It looks and clicks exactly like a juce::TextButton. Message thread only.
*/
class DrumSwitch : public juce::TextButton
{
public:
    explicit DrumSwitch (const juce::String& buttonText);
    ~DrumSwitch() override;

protected:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DrumSwitch)
};
