#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include "XErrors.h"

// The tests run on JUCE's message thread, as a host's plug-in calls do.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    keshdravo::host::tolerateXErrors();
    return RUN_ALL_TESTS();
}
