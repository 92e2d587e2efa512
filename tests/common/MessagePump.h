#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace juce
{
    // JUCE's own single step of the message loop (modal loops are off in the plug-in build).
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace keshtest
{
    /** Runs the message loop until done() holds or timeoutMs has passed; returns done(). */
    inline bool pumpMessagesUntil (const std::function<bool()>& done, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! done())
        {
            if (juce::Time::getMillisecondCounter() >= end)
                return false;

            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (2);
        }

        return true;
    }

    /** Runs the message loop for a while, for checks that something does NOT arrive. */
    inline void pumpMessagesFor (int ms)
    {
        pumpMessagesUntil ([] { return false; }, ms);
    }

    /** Waits (without running the message loop) until done() holds or timeoutMs has passed. */
    inline bool waitUntil (const std::function<bool()>& done, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! done())
        {
            if (juce::Time::getMillisecondCounter() >= end)
                return false;

            juce::Thread::sleep (5);
        }

        return true;
    }
}
