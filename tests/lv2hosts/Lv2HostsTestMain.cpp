#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include "common/OfflineTestHome.h"

// The VST3 renders the LV2 hosts are held to run on JUCE's message thread, as a host's calls do.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    const auto home = keshtest::useOfflineTestHome ("keshdravo-lv2hosts-tests-home");

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    home.deleteRecursively();
    return result;
}
