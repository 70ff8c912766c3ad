#include "state/SafeFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

//==============================================================================
/** The stream open() gives: onto the temporary file, or straight onto the target's own
    file descriptor. It records every failure in the Outcome that outlives it. */
class SafeFile::Sink final : public juce::OutputStream
{
public:
    Sink (std::unique_ptr<juce::FileOutputStream> onto, std::shared_ptr<Outcome> result)
        : file (std::move (onto)), outcome (std::move (result))
    {
    }

    Sink (int descriptor, bool owned, std::shared_ptr<Outcome> result)
        : fd (descriptor), ownsFd (owned), outcome (std::move (result))
    {
    }

    ~Sink() override
    {
        flush();

        if (ownsFd && fd >= 0 && ::close (fd) != 0)
            outcome->failed = true;
    }

    void flush() override
    {
        if (file != nullptr)
        {
            file->flush();
            outcome->failed = outcome->failed || file->getStatus().failed();
        }
    }

    bool setPosition (juce::int64 newPosition) override
    {
        if (newPosition == position)
            return true;

        // A device or a pipe cannot go back; the caller hears so and writes on.
        if (file == nullptr || ! file->setPosition (newPosition))
            return false;

        position = newPosition;
        return true;
    }

    juce::int64 getPosition() override { return position; }

    bool write (const void* data, size_t size) override
    {
        bool ok = true;

        if (file != nullptr)
            ok = file->write (data, size);
        else
            for (auto* bytes = static_cast<const char*> (data); ok && size > 0;)
            {
                const auto n = ::write (fd, bytes, size);

                if (n < 0 && errno == EINTR)
                    continue;

                ok = n > 0;
                bytes += ok ? n : 0;
                size -= ok ? (size_t) n : 0;
                position += ok ? n : 0;
            }

        if (file != nullptr && ok)
            position += (juce::int64) size;

        outcome->end = juce::jmax (outcome->end, position);
        outcome->failed = outcome->failed || ! ok;
        return ok;
    }

private:
    std::unique_ptr<juce::FileOutputStream> file;
    int fd = -1;
    bool ownsFd = false;
    juce::int64 position = 0;
    std::shared_ptr<Outcome> outcome;
};

//==============================================================================
juce::File SafeFile::followLinks (const juce::File& start)
{
    auto file = start;

    // A loop of links ends here; the last one is then written as a file would be (and the
    // move over it fails, which is reported).
    for (int hops = 0; hops < 40 && file.isSymbolicLink(); ++hops)
        file = file.getLinkedTarget();

    return file;
}

bool SafeFile::isSpecial (const juce::File& file)
{
    struct stat info;
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && ! S_ISREG (info.st_mode) && ! S_ISDIR (info.st_mode);
}

SafeFile::SafeFile (const juce::File& target) : file (followLinks (target)), through (isSpecial (file))
{
}

std::unique_ptr<SafeFile> SafeFile::standardOutput()
{
    std::unique_ptr<SafeFile> result (new SafeFile());
    result->through = result->standard = true;
    return result;
}

SafeFile::~SafeFile() = default;

std::unique_ptr<juce::OutputStream> SafeFile::open()
{
    if (opened)
        return nullptr;

    opened = true;

    if (standard)
        return std::make_unique<Sink> (STDOUT_FILENO, false, outcome);

    if (through)
    {
        // No O_CREAT or O_TRUNC: the device is there, and is only written to.
        const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
        return fd >= 0 ? std::make_unique<Sink> (fd, true, outcome) : nullptr;
    }

    if (file.isDirectory() || ! file.getParentDirectory().isDirectory())
        return nullptr;

    temporary = std::make_unique<juce::TemporaryFile> (file, juce::TemporaryFile::useHiddenFile);
    auto stream = std::make_unique<juce::FileOutputStream> (temporary->getFile());

    if (! stream->openedOk())
    {
        temporary.reset();
        return nullptr;
    }

    return std::make_unique<Sink> (std::move (stream), outcome);
}

bool SafeFile::commit()
{
    if (! opened || outcome->failed)
    {
        temporary.reset(); // deletes it
        return false;
    }

    if (temporary == nullptr)
        return through;

    // A full disk can leave a write short without the stream saying so at once.
    const bool whole = temporary->getFile().getSize() == outcome->end;
    const bool moved = whole && temporary->overwriteTargetFileWithTemporary();
    temporary.reset();
    return moved;
}

bool SafeFile::replace (const juce::File& target, const juce::MemoryBlock& data)
{
    SafeFile safe (target);

    if (auto stream = safe.open(); stream == nullptr || ! stream->write (data.getData(), data.getSize()))
        return false;

    return safe.commit();
}
