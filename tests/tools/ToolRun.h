/*
 * Runs a command-line tool in a child process and hands back its exit code and both output
 * streams, and also loads audio files so that results can be inspected. Output normally goes to
 * temporary files, which the child inherits as descriptors and which are read back after it has
 * ended. In terminal mode stderr is instead read live from a pseudo-terminal, and this must happen
 * before the wait for the child.
 */
#pragma once

// Runs a command-line tool as a user would and collects its exit code and output.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <fcntl.h>
#if defined(__APPLE__)
 #include <util.h> // openpty
#else
 #include <pty.h>
#endif
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tavo::test
{
struct ToolRun
{
    int code = -1; // exit status, -1 when the tool did not exit normally
    std::string out, err;

    /** The lines the tool wrote to stderr. */
    juce::StringArray errorLines() const
    {
        // addLines splits at "\r\n" as well as "\n", which matters because a terminal normally
        // turns each newline into that pair.
        juce::StringArray lines;
        lines.addLines (juce::String::fromUTF8 (err.c_str()).trimEnd());
        lines.removeEmptyStrings();
        return lines;
    }
};

/** Starts `exe` with `args`; `env` entries ("NAME=value") replace or add variables.
    With `stderrOnTerminal`, the tool's stderr is a pseudo-terminal, as in a shell. */
inline ToolRun runTool (const std::string& exe, const std::vector<std::string>& args,
                        const std::vector<std::string>& env = {}, bool stderrOnTerminal = false)
{
    // Until the tool has ended normally the code stays -1, so the early return below looks like a
    // failed run with no output.
    ToolRun result;
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    int master = -1, slave = -1;

    if (out == nullptr || err == nullptr || (stderrOnTerminal && openpty (&master, &slave, nullptr, nullptr, nullptr) != 0))
        return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // With /dev/null as stdin, a tool that reads input gets end of file at once and does not wait
    // on the caller's terminal.
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, fileno (out), 1);
    posix_spawn_file_actions_adddup2 (&actions, stderrOnTerminal ? slave : fileno (err), 2);
    if (stderrOnTerminal)
        posix_spawn_file_actions_addclose (&actions, master);

    std::vector<std::string> argStrings { exe };
    argStrings.insert (argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer to the characters inside argStrings, so that vector must stay unchanged
    // until posix_spawn has returned.
    for (auto& a : argStrings)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry (*e);
        // The name keeps its '=', so an override "PATH=/x" replaces PATH but leaves a variable
        // such as PATH_EXTRA alone.
        const auto name = entry.substr (0, entry.find ('=') + 1);
        bool replaced = false;
        for (const auto& override : env)
            replaced = replaced || override.rfind (name, 0) == 0;
        if (! replaced)
            envStrings.push_back (entry);
    }
    envStrings.insert (envStrings.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : envStrings)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    pid_t pid = 0;
    const bool started = posix_spawn (&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy (&actions);

    if (stderrOnTerminal)
    {
        // The parent has to let go of its slave end, or read would keep waiting after the tool has
        // exited.
        close (slave);
        char buffer[4096];
        // Reading until the tool closes its end also keeps the terminal's buffer from filling up
        // and blocking the tool, which a wait placed first would allow.
        for (ssize_t n; started && (n = read (master, buffer, sizeof (buffer))) > 0;)
            result.err.append (buffer, (size_t) n);
        close (master);
    }

    int status = 0;
    if (started && waitpid (pid, &status, 0) == pid && WIFEXITED (status))
        result.code = WEXITSTATUS (status);

    auto slurp = [] (FILE* f)
    {
        std::string text;
        // The child shares the file position, so it stands at the end of what was written.
        std::rewind (f);
        char buffer[4096];
        for (size_t n; (n = std::fread (buffer, 1, sizeof (buffer), f)) > 0;)
            text.append (buffer, n);
        std::fclose (f);
        return text;
    };

    result.out = slurp (out);
    // Read in terminal mode too, where the text is unused, because slurp also closes the file.
    const auto errText = slurp (err);
    if (! stderrOnTerminal)
        result.err = errText;

    return result;
}

/** Reads a whole audio file; an empty buffer when it cannot be read. */
inline juce::AudioBuffer<float> readAudio (const juce::File& file, double* rate = nullptr, unsigned int* bits = nullptr)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        return {};

    juce::AudioBuffer<float> b ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&b, 0, b.getNumSamples(), 0, true, true);

    // Set only after a successful read; otherwise the caller's variables keep their values.
    if (rate != nullptr)
        *rate = reader->sampleRate;
    if (bits != nullptr)
        *bits = reader->bitsPerSample;

    return b;
}
} // namespace tavo::test
