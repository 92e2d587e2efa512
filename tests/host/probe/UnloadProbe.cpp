// A minimal host that does what a DAW does when a project closes: it opens KESHDRAVO's window
// while the update service stalls, closes the window, releases the plug-in and unloads the module
// at once, then keeps running for longer than any of the module's time-outs. Run by
// UnloadTest.cpp; a thread of the module left running after the unload would crash it.
//
// Usage: keshdravo_unload_probe MODULE.vst3 PROXY_URL SERVER_LOG
// The update check goes to the build's HTTPS service through PROXY_URL, a stand-in that accepts
// the proxy request and never answers; SERVER_LOG is where the stand-in logs what it got.
//
// Prints one line per step: CHECK_STARTED, CLOSE_MS <n>, UNLOADED <0|1>, ALIVE.

#include "PluginHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{
    // Longer than the old request's 4 s connection time-out, after which it woke in unmapped code.
    constexpr int afterUnloadMs = 6000;
    constexpr int requestArrivalTimeoutMs = 10000;

    void say (const juce::String& line)
    {
        std::printf ("%s\n", line.toRawUTF8());
        std::fflush (stdout);
    }

    bool moduleIsMapped()
    {
        return juce::File ("/proc/self/maps").loadFileAsString().contains ("KESHDRAVO.so");
    }
}

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf (stderr, "usage: %s MODULE.vst3 PROXY_URL SERVER_LOG\n", argv[0]);
        return 2;
    }

    const juce::File module (argv[1]);
    const juce::File serverLog (argv[3]);

    // A home of its own without a settings file: the automatic check is on.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("keshdravo-unload-probe-home", {});
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    ::setenv ("https_proxy", argv[2], 1);
    ::setenv ("HTTPS_PROXY", argv[2], 1);
    ::unsetenv ("no_proxy");
    ::unsetenv ("NO_PROXY");

    auto juceRuntime = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    int exitCode = 0;

    {
        keshdravo::host::LoadedPlugin loaded;
        const auto error = keshdravo::host::loadPlugin (module, 48000.0, 512, loaded);

        if (error.isNotEmpty())
        {
            say ("LOAD_FAILED " + error);
            return 3;
        }

        std::unique_ptr<juce::AudioProcessorEditor> editor (loaded.instance->createEditorIfNeeded());

        if (editor == nullptr)
        {
            say ("NO_EDITOR");
            return 4;
        }

        // The window's automatic check reaches the stand-in, which then says nothing.
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) requestArrivalTimeoutMs;

        while (! serverLog.loadFileAsString().contains ("\"path\"") && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

        if (! serverLog.loadFileAsString().contains ("\"path\""))
        {
            say ("NO_REQUEST");
            exitCode = 5;
        }
        else
        {
            say ("CHECK_STARTED");
            juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        }

        const auto started = juce::Time::getMillisecondCounterHiRes();
        editor.reset();
        say ("CLOSE_MS " + juce::String (juce::Time::getMillisecondCounterHiRes() - started, 1));

        loaded.instance.reset();
    }

    // Shutting JUCE down deletes its module cache, which calls ModuleExit and unloads the module.
    juceRuntime.reset();
    say (juce::String ("UNLOADED ") + (moduleIsMapped() ? "0" : "1"));

    juce::Thread::sleep (afterUnloadMs);
    home.deleteRecursively();
    say ("ALIVE");
    return exitCode;
}
