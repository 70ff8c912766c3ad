#include "DrumSwitch.h"

namespace
{
/** What a screen reader learns of a switch: its title (the button text when no
    title is set), its tooltip as help, "On" or "Off", and the press and toggle
    actions. Toggling goes through the button's click notification, so a parameter
    attachment records it as one gesture, as it does a mouse click. */
class SwitchHandler : public juce::AccessibilityHandler
{
public:
    explicit SwitchHandler (juce::Button& b)
        : juce::AccessibilityHandler (b, juce::AccessibilityRole::toggleButton,
                                      juce::AccessibilityActions()
                                          .addAction (juce::AccessibilityActionType::press, [&b] { b.triggerClick(); })
                                          .addAction (juce::AccessibilityActionType::toggle,
                                                      [&b] { b.setToggleState (! b.getToggleState(), juce::sendNotification); }),
                                      Interfaces { std::make_unique<State> (b) }),
          button (b)
    {
    }

    juce::AccessibleState getCurrentState() const override
    {
        const auto state = juce::AccessibilityHandler::getCurrentState().withCheckable();
        return button.getToggleState() ? state.withChecked() : state;
    }

    juce::String getTitle() const override
    {
        const auto title = juce::AccessibilityHandler::getTitle();
        return title.isNotEmpty() ? title : button.getButtonText();
    }

    juce::String getHelp() const override { return button.getTooltip(); }

private:
    struct State : juce::AccessibilityTextValueInterface
    {
        explicit State (juce::Button& b) : button (b) {}

        bool isReadOnly() const override { return true; }
        juce::String getCurrentValueAsString() const override { return button.getToggleState() ? "On" : "Off"; }
        void setValueAsString (const juce::String&) override {}

        juce::Button& button;
    };

    juce::Button& button;
};
} // namespace

DrumSwitch::DrumSwitch (const juce::String& buttonText)
    : juce::TextButton (buttonText)
{
    setClickingTogglesState (true);
}

DrumSwitch::~DrumSwitch() = default;

std::unique_ptr<juce::AccessibilityHandler> DrumSwitch::createAccessibilityHandler()
{
    return std::make_unique<SwitchHandler> (*this);
}
