#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include "XErrors.h"

#include "common/OfflineTestHome.h"

// The tests run on JUCE's message thread, as a host's plug-in calls do.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    const auto home = keshtest::useOfflineTestHome ("keshdravo-host-tests-home");

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        keshdravo::host::tolerateXErrors();
        result = RUN_ALL_TESTS();
    }

    home.deleteRecursively();
    return result;
}
