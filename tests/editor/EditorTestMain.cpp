#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "common/OfflineTestHome.h"

// The editor needs JUCE's message manager and a display: the tests run under Xvfb.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    const auto home = keshtest::useOfflineTestHome ("keshdravo-editor-tests-home");

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    home.deleteRecursively();
    return result;
}
