#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/** Text from outside (host states, kit files, other programs' kits) made safe for the
    framework's readers, which trust what they read. Any thread.
*/
class SafeText
{
public:
    /** True when the text, up to its first zero or `size` bytes, is well-formed UTF-8.
        The framework's XML reader trusts its text: a multi-byte lead without its following
        bytes near the end makes it read past the buffer. */
    static bool isWellFormedUtf8 (const juce::uint8* text, size_t size);

    /** True when the text, up to its first zero or `size` bytes, holds no processing
        instruction but its XML declaration (at the start). The framework's XML reader loops forever on a
        processing instruction followed by text inside an element (also when a document type's
        entity brings it there). The states and kits written here never hold one. */
    static bool hasNoStrayProcessingInstruction (const juce::uint8* text, size_t size);

    /** The framework reads a number's exponent into an int, digit by digit: with ten or more
        significant digits that may overflow, which is undefined and in practice turns a huge
        exponent into a small one ("1e4294967295" read as 0.1). Nine nines already mean
        infinity or zero, as every longer exponent does, so longer runs are shortened to them. */
    static juce::String withBoundedExponents (const juce::String& text);

    /** A file's bytes as text: UTF-8 when they are that (a leading byte-order mark dropped),
        else Latin-1, as files written on Windows often are; up to the first zero byte. */
    static juce::String decode (const juce::MemoryBlock& bytes);

    /** An XML document from outside, or null when it is not well-formed or holds what the
        framework's reader cannot take (elements nested deeper than maxDepth among them). */
    static constexpr int maxDepth = 256;

    static std::unique_ptr<juce::XmlElement> parseXml (const juce::String& text);
};
