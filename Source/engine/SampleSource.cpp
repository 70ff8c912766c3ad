#include "SampleSource.h"

#include <cstring>
#include <limits>
#include <map>

namespace
{
bool is (const juce::uint8* bytes, const char* id) { return std::memcmp (bytes, id, 4) == 0; }

bool looksLikeChunkId (const juce::uint8* id)
{
    for (int i = 0; i < 4; ++i)
        if (id[i] < 0x20 || id[i] > 0x7e)
            return false;

    return true;
}

juce::uint32 read32 (const juce::uint8* p, bool bigEndian)
{
    return bigEndian ? juce::ByteOrder::bigEndianInt (p) : juce::ByteOrder::littleEndianInt (p);
}

void put32 (juce::uint8* p, juce::uint32 v, bool bigEndian)
{
    for (int i = 0; i < 4; ++i)
        p[bigEndian ? 3 - i : i] = (juce::uint8) (v >> (8 * i));
}

void put64 (juce::uint8* p, juce::uint64 v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = (juce::uint8) (v >> (8 * i));
}

// A real sample file has a few dozen chunks at most; a walk that meets this many before
// it has found the audio is walking through something else.
constexpr int maxChunks = 4096;

// The length and the 32-bit sizes of RIFF and RIFX: the view's header must hold them.
constexpr juce::int64 max32 = 0xfffffff0;

constexpr juce::int64 readCallsLimit = 10'000'000;
} // namespace

//==============================================================================
SampleSource::~SampleSource()
{
    if (file != nullptr)
        std::fclose (file);
}

bool SampleSource::readFile (juce::int64 offset, void* dest, size_t size) noexcept
{
    if (offset < 0 || offset + (juce::int64) size > fileLength)
        return false;

    if (offset != filePosition && fseeko (file, (off_t) offset, SEEK_SET) != 0)
    {
        filePosition = -1;
        return false;
    }

    const auto got = std::fread (dest, 1, size, file);
    filePosition = got == size ? offset + (juce::int64) size : -1;
    return got == size;
}

SampleSource::Container SampleSource::open (const juce::File& f)
{
    file = std::fopen (f.getFullPathName().toRawUTF8(), "rb");

    if (file == nullptr || std::fseek (file, 0, SEEK_END) != 0)
        return Container::none;

    fileLength = (juce::int64) ftello (file);

    if (fileLength < 0 || std::fseek (file, 0, SEEK_SET) != 0)
        return Container::none;

    filePosition = 0;
    const auto container = containerOf();

    switch (container)
    {
        case Container::wav:
            if (! viewWav())
                return Container::none;
            break;
        case Container::aiff:
            if (! viewAiff())
                return Container::none;
            break;
        case Container::flac:
        case Container::ogg:
            addFile (0, fileLength);
            break;
        case Container::none:
            return Container::none;
    }

    finish();
    return container;
}

/** The container the file's first bytes name. FLAC may follow ID3v2 tags (as some taggers
    write it); libsndfile skips them itself. */
SampleSource::Container SampleSource::containerOf()
{
    juce::uint8 head[12];

    if (! readFile (0, head, sizeof (head)))
        return Container::none;

    if ((is (head, "RIFF") || is (head, "RIFX") || is (head, "RF64") || is (head, "BW64")) && is (head + 8, "WAVE"))
        return Container::wav;

    if (is (head, "FORM") && (is (head + 8, "AIFF") || is (head + 8, "AIFC")))
        return Container::aiff;

    if (is (head, "OggS"))
        return Container::ogg;

    juce::int64 at = 0;

    // Tags follow one another at most a few times; a chain of them is no sample.
    for (int tags = 0; tags < 4 && std::memcmp (head, "ID3", 3) == 0; ++tags)
    {
        // A 28-bit size in four bytes of seven bits, not counting the 10-byte header, nor
        // the 10-byte footer that flag 0x10 announces.
        if (((head[6] | head[7] | head[8] | head[9]) & 0x80) != 0)
            return Container::none;

        at += 10 + ((juce::int64) head[6] << 21 | (juce::int64) head[7] << 14 | (juce::int64) head[8] << 7 | head[9])
            + ((head[5] & 0x10) != 0 ? 10 : 0);

        if (! readFile (at, head, 10))
            return Container::none;
    }

    return is (head, "fLaC") ? Container::flac : Container::none;
}

/** Where the chunk after one that ends at `end` starts. Chunks of an odd length are
    followed by a pad byte, except where the writer left it out: the next chunk is then
    where its name is. */
juce::int64 SampleSource::nextChunk (juce::int64 end) noexcept
{
    if ((end & 1) == 0)
        return end;

    juce::uint8 next[4], afterPad[4];
    const bool padded = readFile (end + 1, afterPad, 4) && looksLikeChunkId (afterPad);
    const bool unpadded = readFile (end, next, 4) && looksLikeChunkId (next);
    return padded || ! unpadded ? end + 1 : end;
}

//==============================================================================
/** Goes through the chunks after the 12-byte header, at most maxChunks of them, telling
    `visit` each one's name (the 8 bytes of its header), where its body starts, its length
    (which `visit` may correct) and how many bytes the file has left after its header.
    A chunk that runs past the file ends the walk, since nothing after it can be found.
    False when `visit` refuses the file. */
template <typename Visit>
bool SampleSource::walk (bool bigEndian, Visit&& visit)
{
    juce::int64 at = 12;

    for (int chunks = 0; chunks < maxChunks && at + 8 <= fileLength; ++chunks)
    {
        juce::uint8 chunk[8];

        if (! readFile (at, chunk, 8))
            break;

        const auto start = at + 8, left = fileLength - start;
        auto size = (juce::int64) read32 (chunk + 4, bigEndian);
        const auto step = visit (chunk, start, size, left);

        if (step == Step::refuse)
            return false;

        if (step == Step::stop || size > left)
            break;

        at = nextChunk (start + size);
    }

    return true;
}

/** The format chunk, `fact` and the first data chunk, in that order after a header of our
    own; RF64 and BW64 as RF64 with a ds64 chunk of our own. A data chunk whose length says 0
    (a header written before the audio, never updated) or more than the file has left holds
    the rest of the file. */
bool SampleSource::viewWav()
{
    juce::uint8 head[12];

    if (! readFile (0, head, sizeof (head)))
        return false;

    const bool sixtyFour = is (head, "RF64") || is (head, "BW64");
    const bool bigEndian = is (head, "RIFX");

    Chunk format, fact, data;
    bool ds64 = false;
    juce::uint64 ds64Data = 0, ds64Frames = 0;
    std::map<juce::uint32, juce::uint64> ds64Table; // other chunks' 64-bit lengths, by name

    const bool fits = walk (bigEndian, [&] (const juce::uint8* chunk, juce::int64 start, juce::int64& size, juce::int64 left)
    {
        if (format.found() && data.found())
            return Step::stop;

        // In RF64 and BW64 a length of 0xFFFFFFFF says "see ds64".
        if (sixtyFour && size == 0xffffffff)
        {
            if (is (chunk, "data") && ds64)
                size = (juce::int64) juce::jmin (ds64Data, (juce::uint64) std::numeric_limits<juce::int64>::max() / 2);
            else if (const auto entry = ds64Table.find (juce::ByteOrder::littleEndianInt (chunk)); entry != ds64Table.end())
                size = (juce::int64) juce::jmin (entry->second, (juce::uint64) std::numeric_limits<juce::int64>::max() / 2);
            else
                return Step::stop; // no length to go by: nothing further can be found
        }

        if (sixtyFour && start == 20 && is (chunk, "ds64"))
        {
            juce::uint8 body[28] {};

            if (size < 24 || size > left || ! readFile (start, body, (size_t) juce::jmin (size, (juce::int64) 28)))
                return Step::refuse;

            ds64 = true;
            ds64Data = juce::ByteOrder::littleEndianInt64 (body + 8);
            ds64Frames = juce::ByteOrder::littleEndianInt64 (body + 16);
            const auto entries = size >= 28 ? (juce::int64) juce::ByteOrder::littleEndianInt (body + 24) : 0;

            // Each entry: a chunk's name and its 64-bit length, within the chunk; a file has
            // a handful of chunks, so only the first few entries can matter.
            for (juce::int64 i = 0; i < juce::jmin (entries, (juce::int64) 256) && 28 + 12 * (i + 1) <= size; ++i)
            {
                juce::uint8 entry[12];

                if (! readFile (start + 28 + 12 * i, entry, sizeof (entry)))
                    return Step::refuse;

                ds64Table.emplace (juce::ByteOrder::littleEndianInt (entry), juce::ByteOrder::littleEndianInt64 (entry + 4));
            }
        }
        else if (is (chunk, "fmt ") && ! format.found())
        {
            if (size > left)
                return Step::refuse;

            format = { start, size };
        }
        else if (is (chunk, "fact") && ! fact.found() && size <= left && size <= 64)
        {
            fact = { start, size };
        }
        else if (is (chunk, "data") && ! data.found())
        {
            if ((size == 0 && ! sixtyFour) || size > left)
                size = left;

            data = { start, sixtyFour ? size : juce::jmin (size, max32) };
        }

        return Step::on;
    });

    if (! fits || ! format.found() || ! data.found() || data.size == 0)
        return false;

    // The header and the ds64 chunk are written by finish(), once the view's length is known;
    // they take their room here.
    juce::uint8 header[12] {};
    std::memcpy (header, sixtyFour ? "RF64" : (bigEndian ? "RIFX" : "RIFF"), 4);
    std::memcpy (header + 8, "WAVE", 4);
    addMade (header, sizeof (header));

    if (sixtyFour)
    {
        addChunk ("ds64", 28, false);
        juce::uint8 body[28] {};
        put64 (body + 16, ds64Frames);
        addMade (body, sizeof (body));
    }

    for (const auto& [id, chunk] : { std::pair { "fmt ", format }, std::pair { "fact", fact } })
    {
        if (chunk.found())
        {
            addChunk (id, (juce::uint32) chunk.size, bigEndian);
            addFile (chunk.start, chunk.size);
            addPad (chunk.size);
        }
    }

    addChunk ("data", sixtyFour ? 0xffffffff : (juce::uint32) data.size, bigEndian);
    addFile (data.start, data.size);
    dataBytes = data.size;

    // libsndfile counts an odd data chunk's pad byte as audio, and decodes a last block of a
    // compressed encoding from it: it gets the file's own byte, as it always has.
    if ((data.size & 1) != 0 && data.start + data.size < fileLength)
        addFile (data.start + data.size, 1);
    return true;
}

/** The version (AIFC), the common chunk and the first sound chunk, after a header of our
    own. A sound chunk longer than the file holds the rest of it. The common chunk's rate, an
    80-bit extended float, must be a positive number: libsndfile makes 1 Hz of a rate of 0
    and 67,108,864 Hz of an infinite one. Positive means the sign clear, the exponent not the
    one of infinities and NaN, and a mantissa that is not zero. */
bool SampleSource::viewAiff()
{
    juce::uint8 head[12];

    if (! readFile (0, head, sizeof (head)))
        return false;

    Chunk version, common, sound;

    const bool fits = walk (true, [&] (const juce::uint8* chunk, juce::int64 start, juce::int64& size, juce::int64 left)
    {
        if (common.found() && sound.found())
            return Step::stop;

        if (is (chunk, "COMM") && ! common.found())
        {
            juce::uint8 body[18];

            if (size < 18 || size > left || ! readFile (start, body, sizeof (body)))
                return Step::refuse;

            // Channels (2 bytes), frames (4) and bits (2) come before the rate.
            const auto signAndExponent = juce::ByteOrder::bigEndianShort (body + 8);
            const auto mantissa = juce::ByteOrder::bigEndianInt64 (body + 10);

            if ((signAndExponent & 0x8000) != 0 || signAndExponent == 0x7fff || mantissa == 0)
                return Step::refuse;

            common = { start, size };
        }
        else if (is (chunk, "FVER") && ! version.found() && size <= left && size <= 64)
        {
            version = { start, size };
        }
        else if (is (chunk, "SSND") && ! sound.found())
        {
            sound = { start, juce::jmin (size, left, max32) };
        }

        return Step::on;
    });

    // The sound chunk starts with its offset and block size.
    if (! fits || ! common.found() || ! sound.found() || sound.size < 8)
        return false;

    juce::uint8 header[12] {};
    std::memcpy (header, "FORM", 4);
    std::memcpy (header + 8, head + 8, 4);
    addMade (header, sizeof (header));

    for (const auto& [id, chunk] : { std::pair { "FVER", version }, std::pair { "COMM", common } })
    {
        if (chunk.found())
        {
            addChunk (id, (juce::uint32) chunk.size, true);
            addFile (chunk.start, chunk.size);
            addPad (chunk.size);
        }
    }

    addChunk ("SSND", (juce::uint32) sound.size, true);
    addFile (sound.start, sound.size);
    return true;
}

//==============================================================================
void SampleSource::addMade (const void* bytes, size_t size)
{
    pieces.push_back ({ (juce::int64) size, true, (juce::int64) made.size() });
    made.insert (made.end(), static_cast<const juce::uint8*> (bytes), static_cast<const juce::uint8*> (bytes) + size);
}

void SampleSource::addFile (juce::int64 from, juce::int64 size)
{
    if (size > 0)
        pieces.push_back ({ size, false, from });
}

void SampleSource::addChunk (const char* id, juce::uint32 size, bool bigEndian)
{
    juce::uint8 chunk[8];
    std::memcpy (chunk, id, 4);
    put32 (chunk + 4, size, bigEndian);
    addMade (chunk, sizeof (chunk));
}

void SampleSource::addPad (juce::int64 size)
{
    if ((size & 1) != 0)
    {
        const juce::uint8 zero = 0;
        addMade (&zero, 1);
    }
}

/** The view's length is known: its header gets it, and reading gets its bounds. */
void SampleSource::finish()
{
    viewLength = 0;

    for (const auto& piece : pieces)
        viewLength += piece.size;

    if (! pieces.empty() && pieces.front().made && made.size() >= 12)
    {
        const bool bigEndian = is (made.data(), "RIFX") || is (made.data(), "FORM");

        if (is (made.data(), "RF64"))
        {
            put32 (made.data() + 4, 0xffffffff, false);
            put64 (made.data() + 12 + 8, (juce::uint64) (viewLength - 8));  // the ds64 chunk's RIFF size
            put64 (made.data() + 12 + 8 + 8, (juce::uint64) dataBytes);     // and its data size
        }
        else
        {
            put32 (made.data() + 4, (juce::uint32) juce::jmin (viewLength - 8, max32), bigEndian);
        }
    }

    // Far more than any decoder reads of a real file: its headers, its audio once, and
    // the scans for its length.
    budget = 16 * viewLength + (1 << 24);
}

juce::int64 SampleSource::read (void* dest, juce::int64 count) noexcept
{
    if (++calls > readCallsLimit || delivered > budget || count <= 0)
        return 0;

    auto* out = static_cast<juce::uint8*> (dest);
    juce::int64 done = 0, pieceStart = 0;

    for (const auto& piece : pieces)
    {
        const auto pieceEnd = pieceStart + piece.size;

        while (done < count && position >= pieceStart && position < pieceEnd)
        {
            const auto inPiece = position - pieceStart;
            const auto take = juce::jmin (count - done, pieceEnd - position);

            if (piece.made)
                std::memcpy (out + done, made.data() + piece.from + inPiece, (size_t) take);
            else if (! readFile (piece.from + inPiece, out + done, (size_t) take))
                return done; // the file changed under us: what was read is all there is

            done += take;
            position += take;
        }

        pieceStart = pieceEnd;
    }

    delivered += done;
    return done;
}

bool SampleSource::seek (juce::int64 to) noexcept
{
    if (++calls > readCallsLimit || to < 0)
        return false;

    position = to;
    return true;
}

SF_VIRTUAL_IO SampleSource::io() noexcept
{
    SF_VIRTUAL_IO io {};
    io.get_filelen = [] (void* user) -> sf_count_t { return static_cast<SampleSource*> (user)->length(); };
    io.seek = [] (sf_count_t offset, int whence, void* user) -> sf_count_t
    {
        auto* s = static_cast<SampleSource*> (user);
        const auto base = whence == SEEK_CUR ? s->tell() : whence == SEEK_END ? s->length() : 0;
        return s->seek (base + offset) ? s->tell() : -1;
    };
    io.read = [] (void* dest, sf_count_t count, void* user) -> sf_count_t { return static_cast<SampleSource*> (user)->read (dest, count); };
    io.write = [] (const void*, sf_count_t, void*) -> sf_count_t { return 0; };
    io.tell = [] (void* user) -> sf_count_t { return static_cast<SampleSource*> (user)->tell(); };
    return io;
}
