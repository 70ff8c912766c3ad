/*
 * Checks and converts outside text before the framework parses it. File bytes go through decode,
 * which tests them with isWellFormedUtf8 and converts them one by one when the test fails. XML
 * text goes through parseXml, which scans for stray instructions and excess depth before the
 * reader sees it. withBoundedExponents stands apart, for callers about to read a number. Nothing
 * is shared between calls.
 */
#include "state/SafeText.h"

#include <cstring>
#include <string_view>

bool SafeText::isWellFormedUtf8 (const juce::uint8* text, size_t size)
{
    for (size_t i = 0; i < size && text[i] != 0;)
    {
        const auto lead = text[i];
        size_t extra = 0; // the continuation bytes that the lead byte announces

        if (lead >= 0x80)
        {
            if (lead < 0xc2 || lead > 0xf4)
                return false;

            extra = lead < 0xe0 ? 1 : lead < 0xf0 ? 2 : 3;
        }

        // With i below size the subtraction cannot wrap, and text[i + extra] stays inside the
        // buffer: at i 4 of 5 bytes, a two-byte lead is refused.
        if (extra >= size - i)
            return false;

        for (size_t k = 1; k <= extra; ++k)
            if ((text[i + k] & 0xc0) != 0x80)
                return false;

        i += extra + 1;
    }

    return true;
}

juce::String SafeText::withBoundedExponents (const juce::String& text)
{
    auto result = text;

    for (int i = result.indexOfAnyOf ("eE"); i >= 0; i = result.indexOfAnyOf ("eE", i + 1))
    {
        auto digits = i + 1;

        if (result[digits] == '+' || result[digits] == '-')
            ++digits;

        // Leading zeros do not count towards the limit, so "1e0000000005" stays as it is, while
        // "1e4294967295" has ten significant digits and becomes "1e999999999". A sign is kept,
        // because the replacement starts after it.
        auto significant = digits;

        while (result[significant] == '0')
            ++significant;

        auto end = significant;

        while (juce::CharacterFunctions::isDigit (result[end]))
            ++end;

        if (end - significant > 9)
            result = result.replaceSection (digits, end - digits, "999999999");
    }

    return result;
}

bool SafeText::hasNoStrayProcessingInstruction (const juce::uint8* text, size_t size)
{
    const std::string_view view (reinterpret_cast<const char*> (text), strnlen (reinterpret_cast<const char*> (text), size));
    // A declaration only where one may stand: first, after blanks at most. Anywhere else
    // "<?xml" is one more processing instruction.
    const auto first = view.find_first_not_of (" \t\r\n");
    const auto declaration = first != std::string_view::npos && view.compare (first, 5, "<?xml") == 0 ? first : std::string_view::npos;

    for (auto at = view.find ("<?"); at != std::string_view::npos; at = view.find ("<?", at + 1))
        if (at != declaration)
            return false;

    return true;
}

juce::String SafeText::decode (const juce::MemoryBlock& bytes)
{
    if (bytes.isEmpty()) // an empty block has no data at all, not even a terminating zero
        return {};

    const auto* data = static_cast<const juce::uint8*> (bytes.getData());
    auto size = strnlen (static_cast<const char*> (bytes.getData()), bytes.getSize());

    if (size >= 3 && data[0] == 0xef && data[1] == 0xbb && data[2] == 0xbf)
    {
        data += 3;
        size -= 3;
    }

    if (isWellFormedUtf8 (data, size))
        return juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);

    // Latin-1 byte values equal Unicode code points, so 0xe9 becomes U+00E9 without a table, and
    // each such character takes at most two bytes in UTF-8.
    juce::String text;
    text.preallocateBytes (size * 2);

    for (size_t i = 0; i < size; ++i)
        text << juce::String::charToString ((juce::juce_wchar) data[i]);

    return text;
}

std::unique_ptr<juce::XmlElement> SafeText::parseXml (const juce::String& text)
{
    const auto* utf8 = reinterpret_cast<const juce::uint8*> (text.toRawUTF8());

    if (! hasNoStrayProcessingInstruction (utf8, text.getNumBytesAsUTF8()))
        return {};

    // The framework's reader takes one stack frame per level of elements: a document nested
    // deeper than any kit would run the stack out.
    int depth = 0;

    // The count follows open elements: "a" holding an empty "b" goes 1, 2, 1, 0. The limit is
    // tested on the rise, so level 256 passes and 257 returns null before the recursive reader
    // starts.
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto next = p[1];

        if ((*p == '<' && next == '/') || (*p == '/' && next == '>'))
            --depth;
        else if (*p == '<' && next != '?' && next != '!' && ++depth > maxDepth)
            return {};
    }

    return juce::XmlDocument::parse (text);
}
