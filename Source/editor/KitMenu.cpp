/*
 * A combo box that calls its owner just before the popup opens, and an accessibility handler that
 * reports the box's text as a read-only value. The handler's actions call the virtual showPopup,
 * so a popup opened by a screen reader runs the owner's callback as well.
 */
#include "KitMenu.h"

namespace
{
class MenuHandler : public juce::AccessibilityHandler
{
public:
    explicit MenuHandler (juce::ComboBox& box)
        : juce::AccessibilityHandler (box, juce::AccessibilityRole::comboBox,
                                      juce::AccessibilityActions()
                                          .addAction (juce::AccessibilityActionType::press, [&box] { box.showPopup(); })
                                          .addAction (juce::AccessibilityActionType::showMenu, [&box] { box.showPopup(); }),
                                      Interfaces { std::make_unique<Shown> (box) }),
          menu (box)
    {
    }

    juce::AccessibleState getCurrentState() const override
    {
        // Expanded and collapsed only mean something on an expandable element, so that flag is set
        // first; the popup is queried afresh on each call.
        const auto state = juce::AccessibilityHandler::getCurrentState().withExpandable();
        return menu.isPopupActive() ? state.withExpanded() : state.withCollapsed();
    }

    juce::String getHelp() const override { return menu.getTooltip(); }

private:
    // Read only: a kit is chosen in the popup, where choosing loads it.
    struct Shown : juce::AccessibilityTextValueInterface
    {
        explicit Shown (juce::ComboBox& box) : menu (box) {}

        bool isReadOnly() const override { return true; }
        juce::String getCurrentValueAsString() const override { return menu.getText(); }
        void setValueAsString (const juce::String&) override {}

        juce::ComboBox& menu;
    };

    juce::ComboBox& menu;
};
} // namespace

KitMenu::KitMenu() = default;

KitMenu::~KitMenu() = default;

void KitMenu::showPopup()
{
    // Must run before the base call, which builds the popup from the items present at that moment.
    // An unset callback is skipped.
    if (beforePopup != nullptr)
        beforePopup();

    juce::ComboBox::showPopup();
}

std::unique_ptr<juce::AccessibilityHandler> KitMenu::createAccessibilityHandler()
{
    return std::make_unique<MenuHandler> (*this);
}
