#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// The tests run on the message thread: results of update checks arrive there through callAsync,
// and the tests pump the loop themselves while they wait for them.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
