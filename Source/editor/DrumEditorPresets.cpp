#include "DrumEditor.h"
#include "state/SoundFontKit.h"

// A SoundFont holds many presets, of which a few are drum kits ("Standard", "Room",
// "Power"… in the percussion bank): the window asks which one becomes the kit.

bool DrumEditor::choosePreset (const juce::File& soundFont)
{
    if (! SoundFontKit::isSoundFont (soundFont))
        return false;

    juce::String error;
    const auto presets = SoundFontKit::presets (soundFont, error);
    const auto drums = std::count_if (presets.begin(), presets.end(), [] (const auto& p) { return p.drums; });

    if (drums < 2 && (drums == 1 || presets.size() < 2))
        return false;

    juce::PopupMenu menu;
    menu.addSectionHeader (juce::String::fromUTF8 ("Quel preset importer ?"));

    for (size_t i = 0; i < presets.size(); ++i)
    {
        if (i > 0 && presets[i - 1].drums && ! presets[i].drums)
            menu.addSeparator();

        menu.addItem ((int) i + 1, presets[i].label);
    }

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&kitMenu),
                        [editor = juce::Component::SafePointer<DrumEditor> (this), soundFont, presets] (int chosen)
                        {
                            if (editor != nullptr && chosen > 0 && chosen <= (int) presets.size())
                                editor->importKit (soundFont, presets[(size_t) chosen - 1].choice);
                        });
    return true;
}
