#include "DrumZoom.h"
#include "state/SafeFile.h"

#include <cmath>

namespace
{
// An empty file means no override; settingsFile tests for exactly that.
juce::File& settingsOverride()
{
    static juce::File file;
    return file;
}

const juce::Identifier settingsTag { "TAVO_WINDOW" };
const juce::Identifier scaleAttribute { "scale" };

// The stand-alone app's own title bar and its resizable border (the framework's window).
constexpr int titleBarHeight = 26;
constexpr int windowBorder = 4;

// A host puts its own frame, title and toolbar around a plug-in's window.
constexpr int hostRoom = 100;
} // namespace

float DrumZoom::scaleOf (int windowWidth)
{
    return juce::jlimit (smallest, largest, (float) windowWidth / (float) width);
}

juce::Rectangle<int> DrumZoom::sizeAt (float scale)
{
    return { juce::roundToInt ((float) width * scale), juce::roundToInt ((float) height * scale) };
}

juce::String DrumZoom::text (float scale)
{
    return juce::String (juce::roundToInt (scale * 100.0f)) + " %";
}

bool DrumZoom::fits (float scale, juce::Rectangle<int> usable, juce::BorderSize<int> frame)
{
    // At 100 % the stand-alone frame makes this 1208 x 834 pixels, and the plug-in frame 1200 x
    // 1000.
    const auto room = frame.subtractedFrom (usable);
    const auto size = sizeAt (scale);
    return size.getWidth() <= room.getWidth() && size.getHeight() <= room.getHeight();
}

float DrumZoom::largestFitting (juce::Rectangle<int> usable, juce::BorderSize<int> frame)
{
    const auto room = frame.subtractedFrom (usable);
    // The tighter side decides, and the result need not be a menu step: 1920 x 1040 with the
    // plug-in frame leaves 1920 x 840, so min (1.6, 1.05) gives 1.05.
    const auto scale = juce::jmin ((float) room.getWidth() / (float) width, (float) room.getHeight() / (float) height);
    return juce::jlimit (smallest, largest, scale);
}

float DrumZoom::fitting (float wanted, juce::Rectangle<int> usable, juce::BorderSize<int> frame)
{
    wanted = juce::jlimit (smallest, largest, wanted);

    if (fits (wanted, usable, frame))
        return wanted;

    // Steps are stored in ascending order, so walking backwards finds the largest first. With 1920
    // x 840 left and 1.5 wanted, 150 and 125 are too tall and 100 is returned.
    for (auto step = steps.rbegin(); step != steps.rend(); ++step)
        if (const auto scale = (float) *step / 100.0f; scale <= wanted && fits (scale, usable, frame))
            return scale;

    return smallest;
}

juce::BorderSize<int> DrumZoom::frameAround (bool standalone)
{
    if (standalone)
        return { titleBarHeight + windowBorder, windowBorder, windowBorder, windowBorder };

    return { hostRoom, 0, hostRoom, 0 };
}

float DrumZoom::remembered()
{
    // A missing or malformed file parses to null. NaN, zero and negative values fall through to 1,
    // whereas a positive value out of range is clamped: 0.3 becomes 0.75.
    if (const auto xml = juce::XmlDocument::parse (settingsFile()); xml != nullptr && xml->hasTagName (settingsTag))
        if (const auto scale = (float) xml->getDoubleAttribute (scaleAttribute, 1.0); std::isfinite (scale) && scale > 0.0f)
            return juce::jlimit (smallest, largest, scale);

    return 1.0f;
}

bool DrumZoom::remember (float scale)
{
    const auto file = settingsFile();

    if (! file.getParentDirectory().createDirectory().wasOk())
        return false;

    juce::XmlElement xml (settingsTag);
    xml.setAttribute (scaleAttribute, juce::String (juce::jlimit (smallest, largest, scale), 4));
    // Through a temporary file beside it (a reader never sees half of it), or into the
    // file a link names, keeping the link.
    const auto text = xml.toString();
    return SafeFile::replace (file, juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));
}

juce::File DrumZoom::settingsFile()
{
    if (settingsOverride() != juce::File())
        return settingsOverride();

    auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);

#if JUCE_MAC
    // On macOS the special location is the user's Library folder, one level above where
    // application data belongs.
    folder = folder.getChildFile ("Application Support");
#endif

    return folder.getChildFile ("TAVO Drum Box").getChildFile ("Window.settings");
}

void DrumZoom::useSettingsFile (const juce::File& file)
{
    settingsOverride() = file;
}

//==============================================================================
namespace
{
class ZoomHandler : public juce::AccessibilityHandler
{
public:
    explicit ZoomHandler (juce::Button& b)
        : juce::AccessibilityHandler (b, juce::AccessibilityRole::button,
                                      juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press,
                                                                              [&b] { b.triggerClick(); }),
                                      Interfaces { std::make_unique<Value> (b) }),
          button (b)
    {
    }

    juce::String getHelp() const override { return button.getTooltip(); }

private:
    struct Value : juce::AccessibilityTextValueInterface
    {
        explicit Value (juce::Button& b) : button (b) {}

        bool isReadOnly() const override { return true; }
        juce::String getCurrentValueAsString() const override { return button.getButtonText(); }
        void setValueAsString (const juce::String&) override {}

        juce::Button& button;
    };

    juce::Button& button;
};
} // namespace

DrumZoom::Button::Button()
    : juce::TextButton (DrumZoom::text (1.0f))
{
    // The handler takes its name from this title, so the changing percentage is read as the value
    // only.
    setTitle ("Zoom");
}

DrumZoom::Button::~Button() = default;

std::unique_ptr<juce::AccessibilityHandler> DrumZoom::Button::createAccessibilityHandler()
{
    return std::make_unique<ZoomHandler> (*this);
}
