#pragma once

#include "StandaloneWindow.h"

#if JucePlugin_Build_Standalone && JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP

//==============================================================================
/** The standalone application: the framework's own, with a StandaloneWindow for its
    window. The same name, settings file and keys as the framework's app, so a user's
    device setup, window position and last session carry over (tools/DemoKit.cpp names
    the same file). Message thread only.
*/
class StandaloneApp : public juce::JUCEApplication
{
public:
    StandaloneApp();

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void anotherInstanceStarted (const juce::String&) override;

    void initialise (const juce::String&) override;
    void shutdown() override;
    void systemRequestedQuit() override;

private:
    juce::ApplicationProperties appProperties;
    std::unique_ptr<StandaloneWindow> mainWindow;
};

#endif
