#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

//==============================================================================
/** The kit drop-down: a combo box that lets its owner rebuild the items at the
    moment the user opens it, so kits copied into the folder by other means show
    up without any other action. Message thread only.

    Screen readers hear it by its title ("Kit"), with the shown kit name as its
    value; the framework's own combo box handler gives either version of the
    framework a different title (the kit name in one, the title in the other).
*/
class KitMenu : public juce::ComboBox
{
public:
    KitMenu();
    ~KitMenu() override;

    /** Called first whenever the popup is about to open; may rebuild the items. */
    std::function<void()> beforePopup;

    void showPopup() override;

protected:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KitMenu)
};
