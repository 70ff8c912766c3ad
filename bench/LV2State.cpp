// Writes an LV2 state file (a preset) holding the processor's state after it has opened or
// imported a kit, as the plug-in's LV2 build stores it: the state block in the framework's
// base-64 text under <URI:StateString>. For hosts that render the LV2 build with a kit, such
// as the peer benchmark (bench/peers.sh):
//   tavo-lv2-state KIT OUT.ttl
#include "engine/DrumProcessor.h"
#include "state/KitImport.h"

#include <iostream>

#ifndef TAVO_LV2_URI
 #error "TAVO_LV2_URI names the plug-in"
#endif

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::cerr << "usage: tavo-lv2-state KIT OUT.ttl\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const auto kit = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    const auto out = juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]);

    DrumProcessor processor;
    processor.setPlayConfigDetails (0, 2, 48000.0, 512);
    processor.prepareToPlay (48000.0, 512);

    juce::String status;
    const bool read = KitImport::canRead (kit) ? processor.importKit (kit, status) : (status = processor.openKit (kit)).isEmpty();

    if (! read)
    {
        std::cerr << kit.getFullPathName() << ": " << status << "\n";
        return 3;
    }

    if (status.isNotEmpty())
        std::cerr << status << "\n";

    juce::MemoryBlock block;
    processor.getStateInformation (block);

    const juce::String uri (TAVO_LV2_URI);
    juce::String ttl;
    ttl << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
        << "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
        << "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n"
        << "<>\n\ta pset:Preset ;\n\tlv2:appliesTo <" << uri << "> ;\n"
        << "\tstate:state [ <" << uri << ":StateString> \"" << block.toBase64Encoding() << "\" ] .\n";

    if (! out.replaceWithText (ttl))
    {
        std::cerr << out.getFullPathName() << ": not writable\n";
        return 5;
    }

    return 0;
}
