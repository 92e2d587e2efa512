#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include "common/OfflineTestHome.h"

namespace
{
    juce::File testHome;
}

/** The home folder of this test program and of the Ardour processes it starts. */
juce::File dawTestHome()
{
    return testHome;
}

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    testHome = keshtest::useOfflineTestHome ("keshdravo-daw-tests-home");

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    testHome.deleteRecursively();
    return result;
}
