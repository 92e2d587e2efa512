#include <gtest/gtest.h>

#if KESHDRAVO_TEST_MAIN_JUCE
 #include <juce_events/juce_events.h>

 #include "common/OfflineTestHome.h"
#endif

#if KESHDRAVO_TEST_MAIN_X_ERRORS
 #include "XErrors.h"
#endif

#if KESHDRAVO_TEST_MAIN_JUCE
namespace
{
    juce::File home;
}

juce::File keshtest::testHome()
{
    return home;
}
#endif

/*  The one main() of every test executable. What runs around the tests is chosen per executable
    by keshdravo_use_test_main (tests/common/CMakeLists.txt), which sets these:

    KESHDRAVO_TEST_MAIN_JUCE            JUCE's core is linked (all but the engine's tests)
    KESHDRAVO_TEST_MAIN_HOME            an offline home folder of this name (useOfflineTestHome)
    KESHDRAVO_TEST_MAIN_NO_LV2_PATH     LV2_PATH unset, so LV2 hosts look only in the standard places
    KESHDRAVO_TEST_MAIN_MESSAGE_THREAD  the tests run on JUCE's message thread, as a host's calls do
    KESHDRAVO_TEST_MAIN_X_ERRORS        X protocol errors are not fatal (windows of a loaded module)
*/
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

   #ifdef KESHDRAVO_TEST_MAIN_HOME
    home = keshtest::useOfflineTestHome (KESHDRAVO_TEST_MAIN_HOME);
   #endif

   #if KESHDRAVO_TEST_MAIN_NO_LV2_PATH
    unsetenv ("LV2_PATH");
   #endif

    int result = 0;
    {
       #if KESHDRAVO_TEST_MAIN_MESSAGE_THREAD
        juce::ScopedJuceInitialiser_GUI juce;
       #endif

       #if KESHDRAVO_TEST_MAIN_X_ERRORS
        keshdravo::host::tolerateXErrors();
       #endif

        result = RUN_ALL_TESTS();
    }

   #ifdef KESHDRAVO_TEST_MAIN_HOME
    home.deleteRecursively();
   #endif

    return result;
}
