#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

//==============================================================================
/** The kit drop-down: a combo box that lets its owner rebuild the items at the
    moment the user opens it, so kits copied into the folder by other means show
    up without any other action. Message thread only.
*/
class KitMenu : public juce::ComboBox
{
public:
    KitMenu();
    ~KitMenu() override;

    /** Called first whenever the popup is about to open; may rebuild the items. */
    std::function<void()> beforePopup;

    void showPopup() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KitMenu)
};
