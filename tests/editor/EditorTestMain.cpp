#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

// The editor needs JUCE's message manager and a display: the tests run under Xvfb.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
