/*
 * Runs the owner's hook before the base class reads the items.
 */
#include "KitMenu.h"

KitMenu::KitMenu() = default;

KitMenu::~KitMenu() = default;

void KitMenu::showPopup()
{
    // Calling an empty std::function would throw.
    if (beforePopup != nullptr)
        beforePopup();

    juce::ComboBox::showPopup();
}
