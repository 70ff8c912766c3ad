/*
 * Runs the standalone program from start to quit: it creates the window on the stored settings,
 * shows it, and on quitting saves the plugin's state. The settings object is set up in the
 * constructor, lent to the window, and written to disk after the window has gone. The framework
 * obtains the application through the function at the end.
 */
#include "StandaloneApp.h"

#if JucePlugin_Build_Standalone && JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP

StandaloneApp::StandaloneApp()
{
    // The framework app's options: they name the settings file.
    juce::PropertiesFile::Options options;
    options.applicationName = juce::CharPointer_UTF8 (JucePlugin_Name);
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
   #if JUCE_LINUX || JUCE_BSD
    options.folderName = "~/.config";
   #else
    options.folderName = "";
   #endif

    appProperties.setStorageParameters (options);
}

const juce::String StandaloneApp::getApplicationName() { return juce::CharPointer_UTF8 (JucePlugin_Name); }
const juce::String StandaloneApp::getApplicationVersion() { return JucePlugin_VersionString; }
// Several copies may run side by side, so the handler below for a second launch has nothing to do.
bool StandaloneApp::moreThanOneInstanceAllowed() { return true; }
void StandaloneApp::anotherInstanceStarted (const juce::String&) {}

void StandaloneApp::initialise (const juce::String&)
{
    const auto background = juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
    // The settings stay owned by appProperties, so the window must not outlive it.
    mainWindow = std::make_unique<StandaloneWindow> (getApplicationName(), background, appProperties.getUserSettings());

   #if JUCE_STANDALONE_FILTER_WINDOW_USE_KIOSK_MODE
    juce::Desktop::getInstance().setKioskModeComponent (mainWindow.get(), false);
   #endif

    mainWindow->setVisible (true);
}

void StandaloneApp::shutdown()
{
    // The window goes first: its framework base class writes the window position into the settings
    // as it is destroyed, and saving earlier would miss that.
    mainWindow = nullptr;
    appProperties.saveIfNeeded();
}

void StandaloneApp::systemRequestedQuit()
{
    if (mainWindow != nullptr)
        mainWindow->pluginHolder->savePluginState();

    // Open dialogs are cancelled first and need the message loop to close, so quitting is tried
    // again 100 ms later. The state is then saved again, and the application is looked up afresh
    // in case it has gone.
    if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
    {
        juce::Timer::callAfterDelay (100, []
        {
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
        });
    }
    else
    {
        quit();
    }
}

//==============================================================================
// The framework's standalone wrapper asks for the application here.
juce::JUCEApplicationBase* juce_CreateApplication();

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new StandaloneApp();
}

#endif
