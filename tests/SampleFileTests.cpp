// Which sample files load, and as what: the variants of the four formats that other audio
// software writes, made here with libsndfile's own writer or byte by byte, each compared
// with libsndfile's own decoding and, where the framework's readers took it before, with
// what they gave. Then the samples that processors share.
#include "SampleSource.h"
#include "TestFixtures.h"

#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>

using namespace tavo::test;

namespace
{
constexpr int variantRate = 8000;
constexpr int variantFrames = 4000; // half a second

/** Half a second of a decaying chord with a little noise, the same on every call; channel c
    is shifted in phase so that channels differ. */
std::vector<float> variantSignal (int channels)
{
    std::vector<float> v ((size_t) (variantFrames * channels));
    juce::uint32 noise = 12345;

    for (int i = 0; i < variantFrames; ++i)
    {
        for (int c = 0; c < channels; ++c)
        {
            noise = noise * 1664525u + 1013904223u;
            const auto t = (double) i / variantRate;
            const auto tone = std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t + c) + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 330.0 * t);
            v[(size_t) (i * channels + c)] = (float) (0.6 * tone * std::exp (-3.0 * t) + 0.01 * ((double) (noise >> 8) / 8388608.0 - 1.0));
        }
    }

    return v;
}

/** Writes the signal, or its first `frames`, with libsndfile in the given format. */
juce::File writeWithSndfile (const juce::File& file, int format, int channels, int frames = variantFrames)
{
    SF_INFO info {};
    info.samplerate = variantRate;
    info.channels = channels;
    info.format = format;
    auto* sound = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    EXPECT_NE (sound, nullptr) << sf_strerror (nullptr);

    if (sound != nullptr)
    {
        const auto data = variantSignal (channels);
        EXPECT_EQ (sf_writef_float (sound, data.data(), frames), frames);
        sf_close (sound);
    }

    return file;
}

/** libsndfile's own decoding of a file it names by its path: interleaved floats. */
std::vector<float> sndfileDecoding (const juce::File& file, int& channels)
{
    SF_INFO info {};
    auto* sound = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
    channels = 0;

    if (sound == nullptr)
        return {};

    channels = info.channels;
    std::vector<float> data ((size_t) (info.frames * info.channels));
    data.resize ((size_t) (sf_readf_float (sound, data.data(), info.frames) * info.channels));
    sf_close (sound);
    return data;
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock b;
    EXPECT_TRUE (file.loadFileAsData (b));
    return b;
}

juce::File withBytes (const juce::File& file, const juce::MemoryBlock& bytes)
{
    EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    return file;
}

void putLittle32 (juce::MemoryBlock& b, size_t at, juce::uint32 value)
{
    for (size_t i = 0; i < 4; ++i)
        b[at + i] = (char) ((value >> (8 * i)) & 0xff);
}

/** The offset of the first "data" chunk's header in a RIFF file. */
size_t dataChunkAt (const juce::MemoryBlock& b)
{
    for (size_t at = 12; at + 8 <= b.getSize();)
    {
        if (std::memcmp (static_cast<const char*> (b.getData()) + at, "data", 4) == 0)
            return at;

        at += 8 + (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (b.getData()) + at + 4);
    }

    ADD_FAILURE() << "no data chunk";
    return 0;
}

/** An 8-bit mono WAV whose data chunk holds an odd number of bytes, followed by a LIST
    chunk with or without the pad byte between them. */
juce::MemoryBlock oddByteWav (bool padded)
{
    const juce::uint8 frames[] = { 0x80, 0xc0, 0x40, 0xff, 0x00 };
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (4 + 24 + 8 + 5 + (padded ? 1 : 0) + 12);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (1);
    out.writeInt (variantRate);
    out.writeInt (variantRate);
    out.writeShort (1);
    out.writeShort (8);
    out.write ("data", 4);
    out.writeInt (5);
    out.write (frames, 5);
    if (padded)
        out.writeByte (0);
    out.write ("LIST", 4);
    out.writeInt (4);
    out.write ("INFO", 4);
    return out.getMemoryBlock();
}

/** What the framework's own readers make of a file, by its extension, as loading did before. */
std::unique_ptr<juce::AudioBuffer<float>> frameworkDecoding (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        return nullptr;

    auto b = std::make_unique<juce::AudioBuffer<float>> ((int) juce::jmin (2u, reader->numChannels), (int) reader->lengthInSamples);
    reader->read (b.get(), 0, b->getNumSamples(), 0, true, true);
    return b;
}
} // namespace

//==============================================================================
TEST (SampleFiles, VariantsOfTheFourFormats)
{
    TempFolder folder;
    auto make = [&] (const char* name, int format, int channels = 2) { return writeWithSndfile (folder.file (name), format, channels); };
    auto renamed = [&] (const juce::File& from, const char* name) { return withBytes (folder.file (name), bytesOf (from)); };

    struct Row
    {
        const char* what;
        std::function<juce::File()> file;
        bool loads;
        bool asBefore; // the framework's readers took it: the same floats, bit for bit
    };

    constexpr int wav = SF_FORMAT_WAV, aiff = SF_FORMAT_AIFF;
    const Row rows[] = {
        { "WAV 8-bit", [&] { return make ("u8.wav", wav | SF_FORMAT_PCM_U8); }, true, true },
        { "WAV 16-bit", [&] { return make ("16.wav", wav | SF_FORMAT_PCM_16); }, true, true },
        { "WAV 24-bit mono", [&] { return make ("24.wav", wav | SF_FORMAT_PCM_24, 1); }, true, true },
        { "WAV 32-bit", [&] { return make ("32.wav", wav | SF_FORMAT_PCM_32); }, true, true },
        { "WAV float", [&] { return make ("f32.wav", wav | SF_FORMAT_FLOAT); }, true, true },
        { "WAV double", [&] { return make ("f64.wav", wav | SF_FORMAT_DOUBLE); }, true, false },
        { "WAV mu-law", [&] { return make ("ulaw.wav", wav | SF_FORMAT_ULAW); }, true, false },
        { "WAV A-law", [&] { return make ("alaw.wav", wav | SF_FORMAT_ALAW); }, true, false },
        { "WAV IMA ADPCM", [&] { return make ("ima.wav", wav | SF_FORMAT_IMA_ADPCM); }, true, false },
        { "WAV MS ADPCM", [&] { return make ("ms.wav", wav | SF_FORMAT_MS_ADPCM); }, true, false },
        { "WAV GSM 6.10", [&] { return make ("gsm.wav", wav | SF_FORMAT_GSM610, 1); }, true, false },
        { "WAVE_FORMAT_EXTENSIBLE 24-bit, 4 channels", [&] { return make ("ext.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 4); }, true, true },
        { "RF64", [&] { return make ("rf64.wav", SF_FORMAT_RF64 | SF_FORMAT_PCM_16); }, true, false },
        { "BW64", [&]
          {
              auto b = bytesOf (make ("rf.wav", SF_FORMAT_RF64 | SF_FORMAT_PCM_16));
              std::memcpy (b.getData(), "BW64", 4);
              return withBytes (folder.file ("bw64.wav"), b);
          }, true, false },
        { "WAV written to a pipe (lengths 0xFFFFFFFF)", [&]
          {
              auto b = bytesOf (make ("p.wav", wav | SF_FORMAT_PCM_16));
              putLittle32 (b, 4, 0xffffffffu);
              putLittle32 (b, dataChunkAt (b) + 4, 0xffffffffu);
              return withBytes (folder.file ("pipe.wav"), b);
          }, true, false },
        { "WAV data length 0", [&]
          {
              auto b = bytesOf (make ("z.wav", wav | SF_FORMAT_PCM_16));
              putLittle32 (b, dataChunkAt (b) + 4, 0);
              return withBytes (folder.file ("zero.wav"), b);
          }, true, false },
        { "AIFF 8-bit", [&] { return make ("s8.aiff", aiff | SF_FORMAT_PCM_S8); }, true, true },
        { "AIFF 16-bit", [&] { return make ("16.aiff", aiff | SF_FORMAT_PCM_16); }, true, true },
        { "AIFF 24-bit", [&] { return make ("24.aiff", aiff | SF_FORMAT_PCM_24); }, true, true },
        { "AIFF 32-bit", [&] { return make ("32.aiff", aiff | SF_FORMAT_PCM_32); }, true, true },
        { "AIFC sowt", [&] { return make ("sowt.aifc", aiff | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE); }, true, false },
        { "AIFC sowt 24-bit mono", [&] { return make ("sowt24.aifc", aiff | SF_FORMAT_PCM_24 | SF_ENDIAN_LITTLE, 1); }, true, false },
        { "RIFX 24-bit", [&] { return make ("rifx24.wav", wav | SF_FORMAT_PCM_24 | SF_ENDIAN_BIG); }, true, false },
        { "RIFX 32-bit float", [&] { return make ("rifxf.wav", wav | SF_FORMAT_FLOAT | SF_ENDIAN_BIG); }, true, false },
        { "AIFC fl32", [&] { return make ("fl32.aifc", aiff | SF_FORMAT_FLOAT); }, true, false },
        { "AIFC fl64", [&] { return make ("fl64.aifc", aiff | SF_FORMAT_DOUBLE); }, true, false },
        { "AIFC ulaw", [&] { return make ("ulaw.aifc", aiff | SF_FORMAT_ULAW); }, true, false },
        { "AIFC alaw", [&] { return make ("alaw.aifc", aiff | SF_FORMAT_ALAW); }, true, false },
        { "FLAC 8-bit", [&] { return make ("8.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_S8); }, true, true },
        { "FLAC 16-bit", [&] { return make ("16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16); }, true, true },
        { "FLAC 24-bit", [&] { return make ("24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24); }, true, true },
        { "FLAC after an ID3v2 tag", [&]
          {
              juce::MemoryOutputStream out;
              const juce::uint8 tag[] = { 'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20 };
              out.write (tag, sizeof (tag));
              out.writeRepeatedByte (0, 20);
              out << bytesOf (make ("t.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
              return withBytes (folder.file ("tagged.flac"), out.getMemoryBlock());
          }, true, false },
        { "Ogg Vorbis", [&] { return make ("v.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS); }, true, false },
        { "AIFF named .wav", [&] { return renamed (make ("a.aiff", aiff | SF_FORMAT_PCM_16), "aiff.wav"); }, true, false },
        { "WAV named .aif", [&] { return renamed (make ("w.wav", wav | SF_FORMAT_PCM_16), "wav.aif"); }, true, false },
        { "FLAC named .wav", [&] { return renamed (make ("f.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16), "flac.wav"); }, true, false },
        { "WAV named .xyz", [&] { return renamed (make ("x.wav", wav | SF_FORMAT_PCM_16), "wav.xyz"); }, true, false },
        // libsndfile reads these, but they are none of the four formats.
        { "Ogg Opus", [&] { return make ("o.ogg", SF_FORMAT_OGG | SF_FORMAT_OPUS); }, false, false },
        { "Sun AU named .wav", [&] { return renamed (make ("s.au", SF_FORMAT_AU | SF_FORMAT_PCM_16), "au.wav"); }, false, false },
        { "CAF named .aif", [&] { return renamed (make ("c.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16), "caf.aif"); }, false, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        Engine engine;
        const auto file = row.file();
        const auto error = engine.processor->load (0, file);

        if (! row.loads)
        {
            EXPECT_EQ (error, DrumProcessor::unreadableText);
            continue;
        }

        ASSERT_EQ (error, juce::String());
        const auto& sample = *engine.processor->tracks[0].sample;
        int channels = 0;
        const auto reference = sndfileDecoding (file, channels);
        const int kept = juce::jmin (channels, 2);
        EXPECT_EQ (sample.sampleRate, (double) variantRate);
        const int frames = sample.buffer.getNumSamples();

        // Exactly libsndfile's own decoding, where it reads the file by its path (not BW64,
        // nor a data length of 0). ADPCM and GSM round the length up to whole blocks.
        if (! reference.empty())
        {
            ASSERT_EQ (sample.buffer.getNumChannels(), kept);
            ASSERT_EQ (reference.size(), (size_t) (frames * channels));
            EXPECT_LT (frames - variantFrames, 1024);

            for (int c = 0; c < kept; ++c)
                for (int i = 0; i < frames; ++i)
                    ASSERT_EQ (sample.buffer.getSample (c, i), reference[(size_t) (i * channels + c)]) << "channel " << c << " frame " << i;
        }

        else
        {
            EXPECT_EQ (sample.buffer.getNumChannels(), 2);
            EXPECT_EQ (frames, variantFrames);
        }

        if (row.asBefore)
        {
            EXPECT_EQ (frames, variantFrames);
            const auto before = frameworkDecoding (file);
            ASSERT_NE (before, nullptr);
            ASSERT_EQ (before->getNumSamples(), frames);

            for (int c = 0; c < kept; ++c)
                ASSERT_EQ (std::memcmp (before->getReadPointer (c), sample.buffer.getReadPointer (c), sizeof (float) * (size_t) frames), 0)
                    << "channel " << c;
        }
    }
}

// A tracker's 8-bit WAV: a data chunk of an odd length, then the next chunk with or without
// the pad byte. Five frames either way, exactly the framework's values for the padded one.
TEST (SampleFiles, OddDataChunkWithOrWithoutItsPadByte)
{
    TempFolder folder;

    for (const bool padded : { true, false })
    {
        SCOPED_TRACE (padded ? "padded" : "no pad byte");
        Engine engine;
        const auto file = withBytes (folder.file (padded ? "padded.wav" : "unpadded.wav"), oddByteWav (padded));
        ASSERT_EQ (engine.processor->load (0, file), juce::String());
        const auto& b = engine.processor->tracks[0].sample->buffer;
        ASSERT_EQ (b.getNumSamples(), 5);
        const float expected[] = { 0.0f, 0.5f, -0.5f, 127.0f / 128.0f, -1.0f };

        for (int i = 0; i < 5; ++i)
            EXPECT_EQ (b.getSample (0, i), expected[i]) << i;
    }
}

// What a file holds is what loads: a cut file keeps its frames, a compressed stream that
// breaks part-way is a failed read, and the slot keeps its sample.
TEST (SampleFiles, CutAndBrokenFiles)
{
    TempFolder folder;
    Engine engine;
    auto& p = *engine.processor;
    engine.loadSignal (1, ramp (100));
    const auto kept = p.tracks[1].sample;

    auto wavBytes = bytesOf (writeWithSndfile (folder.file ("whole.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2));
    wavBytes.setSize (wavBytes.getSize() - 4 * 1000);
    ASSERT_EQ (p.load (0, withBytes (folder.file ("cut.wav"), wavBytes)), juce::String());
    EXPECT_EQ (p.tracks[0].sample->buffer.getNumSamples(), variantFrames - 1000);

    auto flacBytes = bytesOf (writeWithSndfile (folder.file ("whole.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2));
    for (size_t i = flacBytes.getSize() / 2; i < flacBytes.getSize() / 2 + 64; ++i)
        flacBytes[i] = (char) 0x55;
    EXPECT_EQ (p.load (1, withBytes (folder.file ("broken.flac"), flacBytes)), DrumProcessor::readFailedText);
    EXPECT_EQ (p.tracks[1].sample, kept);
}

// A damaged header's rate is no rate: zero, negative, infinite or not a number in each
// format's own field refuses the file, whatever libsndfile makes of it (it reads an AIFF
// rate of 0 as 1 Hz, an infinite one as 67,108,864 Hz). 100 frames: at 1 Hz, still within
// 120 seconds. A good rate written in the same place loads as that rate, which shows the
// right field is damaged.
TEST (SampleFiles, DamagedRateFieldsAreRefused)
{
    TempFolder folder;
    using Bytes = std::vector<juce::uint8>;

    // The offset of the first occurrence of `id` in the file's bytes.
    auto find = [] (const juce::MemoryBlock& b, const char* id)
    {
        const auto size = std::strlen (id);
        for (size_t at = 0; at + size <= b.getSize(); ++at)
            if (std::memcmp (static_cast<const char*> (b.getData()) + at, id, size) == 0)
                return at;
        ADD_FAILURE() << "no " << id;
        return (size_t) 0;
    };

    auto bigEndian = [] (juce::uint32 v, int size)
    {
        Bytes b;
        for (int i = size - 1; i >= 0; --i)
            b.push_back ((juce::uint8) (v >> (8 * i)));
        return b;
    };
    auto littleEndian = [&] (juce::uint32 v) { auto b = bigEndian (v, 4); std::reverse (b.begin(), b.end()); return b; };

    // Each field's encoding of a rate, or nothing where the field cannot hold it: integer
    // fields hold no -0, unsigned ones nothing below zero, and only floats the rest.
    auto whole = [] (double r) { return std::isfinite (r) && ! (r == 0.0 && std::signbit (r)); };
    auto unsigned32 = [&] (bool big) { return [=] (double r) { return whole (r) && r >= 0.0 ? (big ? bigEndian ((juce::uint32) r, 4) : littleEndian ((juce::uint32) r)) : Bytes {}; }; };
    auto signed32 = [&] (double r) { return whole (r) ? littleEndian ((juce::uint32) (juce::int32) r) : Bytes {}; };
    auto extended = [] (double r)
    {
        // Sign and a 15-bit exponent, then a 64-bit mantissa with its leading one.
        const juce::uint32 sign = std::signbit (r) ? 0x8000 : 0;
        juce::uint32 exponent = 0;
        juce::uint64 mantissa = 0;
        if (std::isnan (r))
            exponent = 0x7fff, mantissa = 0xc000000000000000ull;
        else if (std::isinf (r))
            exponent = 0x7fff, mantissa = 0x8000000000000000ull;
        else if (r != 0.0)
        {
            int e = 0;
            const auto m = std::frexp (std::abs (r), &e);
            exponent = (juce::uint32) (16383 + e - 1);
            mantissa = (juce::uint64) std::ldexp (m, 64);
        }
        Bytes b { (juce::uint8) ((sign | exponent) >> 8), (juce::uint8) exponent };
        for (int i = 7; i >= 0; --i)
            b.push_back ((juce::uint8) (mantissa >> (8 * i)));
        return b;
    };

    // Ogg pages carry a checksum over their bytes: the damaged page gets a right one, so
    // that only its rate is wrong.
    auto resealFirstOggPage = [] (juce::MemoryBlock& b)
    {
        auto* page = static_cast<juce::uint8*> (b.getData());
        size_t size = 27 + page[26];
        for (int s = 0; s < page[26]; ++s)
            size += page[27 + s];
        std::memset (page + 22, 0, 4);
        juce::uint32 crc = 0;
        for (size_t i = 0; i < size; ++i)
        {
            crc ^= (juce::uint32) page[i] << 24;
            for (int k = 0; k < 8; ++k)
                crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
        }
        for (int i = 0; i < 4; ++i)
            page[22 + i] = (juce::uint8) (crc >> (8 * i));
    };

    struct Format
    {
        const char* name;
        int format;
        std::function<size_t (const juce::MemoryBlock&)> rateAt;
        std::function<Bytes (double)> encode;
    };

    const Format formats[] = {
        { "WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16, [&] (auto& b) { return find (b, "fmt ") + 12; }, unsigned32 (false) },
        { "RIFX", SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG, [&] (auto& b) { return find (b, "fmt ") + 12; }, unsigned32 (true) },
        { "RF64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, [&] (auto& b) { return find (b, "fmt ") + 12; }, unsigned32 (false) },
        { "AIFF", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, [&] (auto& b) { return find (b, "COMM") + 16; }, extended },
        { "AIFC", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, [&] (auto& b) { return find (b, "COMM") + 16; }, extended },
        // 20 bits after the block and frame sizes; the last four bits of the third byte are
        // the channels and stay as they are.
        { "FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, [&] (auto& b) { return find (b, "fLaC") + 18; },
          [&] (double r) { return whole (r) && r >= 0.0 ? Bytes { (juce::uint8) ((int) r >> 12), (juce::uint8) ((int) r >> 4) } : Bytes {}; } },
        { "Ogg Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, [&] (auto& b) { return find (b, "\x01vorbis") + 12; }, signed32 },
    };

    const auto nan = std::numeric_limits<double>::quiet_NaN(), infinity = std::numeric_limits<double>::infinity();

    for (const auto& f : formats)
    {
        const auto good = bytesOf (writeWithSndfile (folder.file ("good"), f.format, 1, 100));

        for (const double rate : { 16000.0, 0.0, -0.0, -8000.0, nan, infinity, -infinity })
        {
            const auto field = f.encode (rate);
            if (field.empty())
                continue;

            SCOPED_TRACE (juce::String (f.name) + ", rate " + juce::String (rate));
            auto bytes = good;
            const auto at = f.rateAt (bytes);
            std::memcpy (static_cast<char*> (bytes.getData()) + at, field.data(), field.size());
            if ((f.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC)
                bytes[at + 2] = (char) ((bytes[at + 2] & 0x0f) | (((int) rate & 0xf) << 4));
            if ((f.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG)
                resealFirstOggPage (bytes);

            Engine engine;
            const auto error = engine.processor->load (0, withBytes (folder.file ("damaged"), bytes));

            if (std::isfinite (rate) && rate > 0.0)
            {
                ASSERT_EQ (error, juce::String());
                EXPECT_EQ (engine.processor->tracks[0].sample->sampleRate, rate);
            }
            else
            {
                EXPECT_EQ (error, DrumProcessor::unreadableText);
            }
        }
    }
}

//==============================================================================
// Eight processors opening one kit hold one copy of each sample; the cache behind them
// keeps nothing alive, and a file changed on disk (even in place, to the same size, at
// once) decodes afresh.
TEST (SampleFiles, ProcessorsShareDecodedSamples)
{
    TempFolder folder;
    Engine maker;

    for (int s = 0; s < DrumProcessor::numSlots; ++s)
    {
        // Settled files: written a minute ago as far as their times say.
        const auto file = writeAudio (folder.file ("s" + juce::String (s) + ".wav"), ramp (4000 + s, 2), 48000.0, 24);
        ASSERT_TRUE (file.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (1)));
        ASSERT_EQ (maker.processor->load (s, file), juce::String());
    }

    juce::Thread::sleep (50); // their change times too: setting a time is a change

    juce::MemoryBlock kit;
    maker.processor->getStateInformation (kit);
    maker.processor.reset();

    std::vector<std::unique_ptr<DrumProcessor>> instances;

    for (int i = 0; i < 8; ++i)
    {
        instances.push_back (std::make_unique<DrumProcessor>());
        instances.back()->setStateInformation (kit.getData(), (int) kit.getSize());
    }

    for (int s = 0; s < DrumProcessor::numSlots; ++s)
    {
        SCOPED_TRACE (s);
        const auto first = instances[0]->tracks[(size_t) s].sample;
        ASSERT_NE (first, nullptr);
        EXPECT_EQ (first->buffer.getNumSamples(), 4000 + s);

        for (const auto& p : instances)
            EXPECT_EQ (p->tracks[(size_t) s].sample, first);
    }

    // Rewritten in place to the same size, its times set back as they were: the change
    // time still tells.
    const auto file = folder.file ("s0.wav");
    const auto modified = file.getLastModificationTime();
    const auto old = instances[0]->tracks[0].sample;
    writeAudio (file, ramp (4000, 2, -1.0f / 1024.0f), 48000.0, 24);
    ASSERT_TRUE (file.setLastModificationTime (modified));
    ASSERT_EQ (instances[0]->load (0, file), juce::String());
    EXPECT_NE (instances[0]->tracks[0].sample, old);
    EXPECT_LT (instances[0]->tracks[0].sample->buffer.getSample (0, 1), 0.0f);

    // Only processors hold samples.
    const std::weak_ptr<const DrumProcessor::Sample> watched = instances[3]->tracks[5].sample;
    instances.clear();
    EXPECT_TRUE (watched.expired());
}

// A file written and loaded again at once, faster than the file system's clock ticks, is
// never served from the cache.
TEST (SampleFiles, FreshlyRewrittenFilesAreNeverStale)
{
    TempFolder folder;
    Engine a, b;
    const auto file = folder.file ("kick.wav");

    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE (round);
        const float value = (float) (round + 1) / 32.0f;
        writeAudio (file, constant (100, 1, value), 48000.0);
        ASSERT_EQ (a.processor->load (0, file), juce::String());
        ASSERT_EQ (b.processor->load (0, file), juce::String());
        EXPECT_EQ (a.processor->tracks[0].sample->buffer.getSample (0, 50), value);
        EXPECT_EQ (b.processor->tracks[0].sample->buffer.getSample (0, 50), value);
    }
}

//==============================================================================
namespace
{
/** One chunk of a hand-made WAV: its name, its body, the length its header gives (the
    body's own when negative), and whether a pad byte follows an odd body. */
struct RawChunk
{
    const char* id;
    juce::MemoryBlock body;
    juce::int64 declared = -1;
    bool pad = true;
};

juce::MemoryBlock littleOrBig (std::initializer_list<juce::uint32> words, bool bigEndian)
{
    juce::MemoryOutputStream out;
    for (auto w : words)
        bigEndian ? out.writeIntBigEndian ((int) w) : out.writeInt ((int) w);
    return out.getMemoryBlock();
}

/** A WAV of the form `form` ("RIFF", "RIFX", "RF64", "BW64") holding these chunks as they
    are, with a RIFF length that covers them. */
juce::MemoryBlock rawWav (const char* form, const std::vector<RawChunk>& chunks)
{
    const bool big = std::strcmp (form, "RIFX") == 0;
    juce::MemoryOutputStream body;

    for (const auto& c : chunks)
    {
        body.write (c.id, 4);
        body << littleOrBig ({ (juce::uint32) (c.declared >= 0 ? c.declared : (juce::int64) c.body.getSize()) }, big);
        body << c.body;
        if (c.pad && (c.body.getSize() & 1) != 0)
            body.writeByte (0);
    }

    juce::MemoryOutputStream out;
    out.write (form, 4);
    out << littleOrBig ({ (juce::uint32) (4 + body.getDataSize()) }, big);
    out.write ("WAVE", 4);
    out << body.getMemoryBlock();
    return out.getMemoryBlock();
}

constexpr short rawFrames[] = { 0, 16384, -16384, 8192, -8192, 4096 };

RawChunk formatChunk (bool bigEndian)
{
    juce::MemoryOutputStream out;
    auto put16 = [&] (int v) { bigEndian ? out.writeShortBigEndian ((short) v) : out.writeShort ((short) v); };
    auto put32 = [&] (int v) { bigEndian ? out.writeIntBigEndian (v) : out.writeInt (v); };
    put16 (1);    // PCM
    put16 (1);    // mono
    put32 (variantRate);
    put32 (2 * variantRate);
    put16 (2);
    put16 (16);
    return { "fmt ", out.getMemoryBlock() };
}

RawChunk dataChunk (bool bigEndian, juce::int64 declared = -1)
{
    juce::MemoryOutputStream out;
    for (auto f : rawFrames)
        bigEndian ? out.writeShortBigEndian (f) : out.writeShort (f);
    return { "data", out.getMemoryBlock(), declared };
}

/** A ds64 chunk: RIFF size, data size, frames, then (name, 64-bit size) entries. */
RawChunk ds64Chunk (juce::uint64 riff, juce::uint64 data, std::vector<std::pair<const char*, juce::uint64>> table = {})
{
    juce::MemoryOutputStream out;
    out.writeInt64 ((juce::int64) riff);
    out.writeInt64 ((juce::int64) data);
    out.writeInt64 (6);
    out.writeInt ((int) table.size());
    for (const auto& [id, size] : table)
    {
        out.write (id, 4);
        out.writeInt64 ((juce::int64) size);
    }
    return { "ds64", out.getMemoryBlock() };
}

RawChunk listChunk (juce::MemoryBlock inside = {}, juce::int64 declared = -1)
{
    juce::MemoryOutputStream out;
    out.write ("INFO", 4);
    out << inside;
    return { "LIST", out.getMemoryBlock(), declared };
}

juce::MemoryBlock bytesOfChunks (const std::vector<RawChunk>& chunks, bool bigEndian)
{
    // A chunk's bytes as rawWav writes them, less its 12-byte header.
    const auto whole = rawWav (bigEndian ? "RIFX" : "RIFF", chunks);
    return { static_cast<const char*> (whole.getData()) + 12, whole.getSize() - 12 };
}
} // namespace

// Damaged chunk layouts, each of a kind that once kept libsndfile going for ever or that
// writers produce: each loads exactly its audio or is refused, at once.
TEST (SampleFiles, DamagedChunkLayoutsLoadTheirAudioOrAreRefused)
{
    constexpr auto ffff = (juce::int64) 0xffffffff;
    const auto le = false, be = true;
    const juce::uint8 three[] = { 1, 2, 3 };
    const RawChunk odd { "junk", { three, 3 }, -1, false };
    const RawChunk labelPastList { "LIST", littleOrBig ({ 0x6c746461, 0x6c62616c, 0xfffffff7, 1 }, false) }; // "adtl", "labl", a length past it

    auto longTable = ds64Chunk (100, 12, { { "LIST", 4 } });
    putLittle32 (longTable.body, 24, 100000); // entries counted, one there

    const struct { const char* what; const char* form; std::vector<RawChunk> chunks; bool loads; } cases[] = {
        { "plain", "RIFF", { formatChunk (le), dataChunk (le) }, true },
        { "a list longer than the file before the format", "RIFF", { listChunk ({}, 1 << 30), formatChunk (le), dataChunk (le) }, false },
        { "a list longer than the file after the audio", "RIFF", { formatChunk (le), dataChunk (le), listChunk ({}, 1 << 30) }, true },
        { "a format chunk longer than the file", "RIFF", { { "fmt ", formatChunk (le).body, 1 << 20 }, dataChunk (le) }, false },
        { "a data chunk longer than the file", "RIFF", { formatChunk (le), dataChunk (le, 1 << 20) }, true },
        { "a data chunk of 0xFFFFFFFF", "RIFF", { formatChunk (le), dataChunk (le, ffff) }, true },
        { "the data chunk before the format chunk", "RIFF", { dataChunk (le), formatChunk (le) }, true },
        { "no data chunk", "RIFF", { formatChunk (le), listChunk() }, false },
        { "no format chunk", "RIFF", { listChunk(), dataChunk (le) }, false },
        { "odd chunk without its pad byte", "RIFF", { odd, formatChunk (le), dataChunk (le) }, true },
        { "a label entry past its list", "RIFF", { formatChunk (le), labelPastList, dataChunk (le) }, true },
        { "RIFX: a list inside a list", "RIFX", { listChunk (bytesOfChunks ({ listChunk (bytesOfChunks ({ listChunk() }, be)) }, be)), formatChunk (be), dataChunk (be) }, true },
        { "RIFX: a list inside a list, longer than it", "RIFX", { listChunk (bytesOfChunks ({ listChunk ({}, 4096) }, be)), formatChunk (be), dataChunk (be) }, true },
        { "BW64: a list of 0xFFFFFFFF without ds64", "BW64", { listChunk ({}, ffff), formatChunk (le), dataChunk (le, ffff) }, false },
        { "RF64: a list of 0xFFFFFFFF without ds64", "RF64", { listChunk ({}, ffff), formatChunk (le), dataChunk (le, ffff) }, false },
        { "BW64: data sized by ds64", "BW64", { ds64Chunk (100, 12), formatChunk (le), dataChunk (le, ffff) }, true },
        { "BW64: ds64 sizes past the file", "BW64", { ds64Chunk (1ull << 40, 1ull << 40), formatChunk (le), dataChunk (le, ffff) }, true },
        { "RF64: a list sized by the ds64 table", "RF64", { ds64Chunk (100, 12, { { "LIST", 4 } }), listChunk ({}, ffff), formatChunk (le), dataChunk (le, ffff) }, true },
        { "RF64: a list of 0xFFFFFFFF the table does not name", "RF64", { ds64Chunk (100, 12), listChunk ({}, ffff), formatChunk (le), dataChunk (le, ffff) }, false },
        { "RF64: a ds64 table longer than its chunk", "RF64", { longTable, listChunk ({}, ffff), formatChunk (le), dataChunk (le, ffff) }, true },
    };

    Engine engine;
    auto& p = *engine.processor;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = withBytes (engine.files.file ("damaged.wav"), rawWav (c.form, c.chunks));
        const auto started = std::chrono::steady_clock::now();
        const auto error = p.load (0, file);
        EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::milliseconds (500));

        if (! c.loads)
        {
            EXPECT_EQ (error, DrumProcessor::unreadableText);
            continue;
        }

        ASSERT_EQ (error, juce::String());
        const auto& b = p.tracks[0].sample->buffer;
        EXPECT_EQ (p.tracks[0].sample->sampleRate, (double) variantRate);
        ASSERT_EQ (b.getNumSamples(), (int) std::size (rawFrames));

        for (int i = 0; i < b.getNumSamples(); ++i)
            EXPECT_EQ (b.getSample (0, i), rawFrames[i] / 32768.0f) << i;
    }
}

// Whatever a decoder asks, the view it reads gives a bounded number of bytes: a decoder
// that goes round the same input again and again comes to an end of the file.
TEST (SampleFiles, ReadingIsBoundedWhateverTheDecoderAsks)
{
    TempFolder folder;
    const auto file = writeWithSndfile (folder.file ("bounded.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2);
    SampleSource source;
    ASSERT_EQ (source.open (file), SampleSource::Container::flac);
    ASSERT_EQ (source.length(), file.getSize());

    std::vector<char> buffer ((size_t) source.length());
    juce::int64 total = 0;

    for (int pass = 0; pass < 1'000'000; ++pass)
    {
        ASSERT_TRUE (source.seek (0));
        const auto got = source.read (buffer.data(), (juce::int64) buffer.size());

        if (got == 0)
            break;

        total += got;
    }

    EXPECT_GT (total, 10 * source.length());         // a decoder reads a file more than once
    EXPECT_LT (total, 32 * source.length() + (1 << 25)); // but not for ever
    EXPECT_EQ (source.read (buffer.data(), 1), 0);
}
