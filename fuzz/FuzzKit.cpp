// Kit files: the bytes become a kit file in the kit folder; the editor lists the folder
// (refreshKits) and opens the file (loadKit). Seeds name sample files written at start-up.
#include "DrumEditor.h"
#include "FuzzSeeds.h"
#include "FuzzSupport.h"

using namespace tavo::fuzz;

/** Reaches the editor's kit operations. */
struct DrumEditorProbe
{
    static void refreshKits (DrumEditor& e) { e.refreshKits(); }
    static bool loadKit (DrumEditor& e, const juce::File& f) { return e.loadKit (f); }
};

namespace
{
struct Rig
{
    Rig()
    {
        startJuce();
        writeSeedSamples();
        processor.setPlayConfigDetails (0, 2, 48000.0, 256);
        processor.prepareToPlay (48000.0, 256);
        kits.createDirectory();
    }

    DrumProcessor processor;
    DrumEditor editor { processor };
    juce::File kits = scratch().getChildFile ("Kits");
};

Rig& rig()
{
    static Rig* r = new Rig();
    return *r;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size)
{
    auto& r = rig();
    auto& p = r.processor;

    // Every input is looked at in a kit folder of its own, as its only file.
    p.parameters.state.setProperty ("kitFolder", r.kits.getFullPathName(), nullptr);
    const auto file = writeScratch ("Kits/input.tavokit", data, size);

    DrumEditorProbe::refreshKits (r.editor);
    const bool valid = size <= 4 * 1024 * 1024 && DrumProcessor::readState (data, (int) size) != nullptr;
    require (r.editor.kitFiles.size() == (valid ? 1 : 0), "the menu lists exactly the valid kits");

    const auto before = stateOf (p);
    r.editor.statusLabel.setText ({}, juce::dontSendNotification);

    if (DrumEditorProbe::loadKit (r.editor, file))
    {
        require (valid, "only a valid kit loads");
        require (p.parameters.state.getProperty ("kitName").toString() == "input", "a loaded kit is named after its file");
        require (p.parameters.state.getProperty ("kitFolder").toString() == r.kits.getFullPathName(), "a loaded kit's folder is where it is");
    }
    else
    {
        require (! valid, "a valid kit loads");
        require (stateOf (p) == before, "a refused kit changes nothing");
        require (r.editor.statusLabel.getText() == "Format de kit invalide", "a refused kit says why");
    }

    checkInvariants (p);
    renderEverySlot (p);
    file.deleteFile();
    return 0;
}
