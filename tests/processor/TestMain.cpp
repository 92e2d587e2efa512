#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The parameter tree starts a timer and parameters post change messages, so the tests run
// with JUCE's message manager in place, as the plug-in does inside a host.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
