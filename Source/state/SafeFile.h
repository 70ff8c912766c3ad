#pragma once

#include <juce_core/juce_core.h>

#include <memory>

//==============================================================================
/** Writes a file so that nothing of the user's is lost on the way.

    A regular file (or a name not yet taken) is written to a temporary file beside it and
    moved over it only once complete: a crash or a full disk leaves the old file whole.
    A symbolic link is followed to the file it names, which is then written the same way;
    the link itself stays. A device, a pipe or a socket (`/dev/null`, a FIFO, a terminal)
    is written straight through: moving a file over it would replace the device itself.

    Any thread but the audio thread.
*/
class SafeFile
{
public:
    /** Prepares to write `target`. */
    explicit SafeFile (const juce::File& target);

    /** Prepares to write onto the process's standard output (a target named "-"). */
    static std::unique_ptr<SafeFile> standardOutput();

    ~SafeFile();

    /** The stream to write into, or nullptr when the target cannot be written (a folder,
        a folder that does not exist, no rights). Ask once. Only a stream onto a temporary
        file can go back (setPosition) to a place already written. */
    std::unique_ptr<juce::OutputStream> open();

    /** Once the stream from open() is written and destroyed: moves the temporary file over
        the target (nothing to do when written straight through). False when a write
        failed or the target could not be replaced; an old regular file is then left as it
        was and the temporary file is deleted. */
    bool commit();

    /** Whether the target is written straight through (a device, a pipe, standard output). */
    bool isThrough() const noexcept { return through; }

    /** The file that is written: `target` with its symbolic links followed. */
    const juce::File& destination() const noexcept { return file; }

    /** Writes `data` whole into `target` as described above. */
    static bool replace (const juce::File& target, const juce::MemoryBlock& data);

    /** `file` with its symbolic links followed (also a link to a link, or to a file that
        does not exist yet); `file` itself when it is no link. */
    static juce::File followLinks (const juce::File& file);

    /** Whether `file` exists and is neither a regular file nor a folder. */
    static bool isSpecial (const juce::File& file);

private:
    SafeFile() = default;

    class Sink;

    /** What the stream saw, kept beyond its life for commit(). */
    struct Outcome
    {
        bool failed = false;
        juce::int64 end = 0; // the furthest byte written
    };

    juce::File file;
    bool through = false, standard = false, opened = false;
    std::unique_ptr<juce::TemporaryFile> temporary;
    std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SafeFile)
};
