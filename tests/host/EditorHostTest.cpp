#include <gtest/gtest.h>

#include "common/HostTestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
    /** A bare top-level window holding a plug-in editor, as a host's plug-in window does:
        on the desktop, the VST3 view is attached to a real X window. */
    class HostWindow final : public juce::Component
    {
    public:
        explicit HostWindow (juce::AudioProcessorEditor& editorToShow) : editor (editorToShow)
        {
            addAndMakeVisible (editor);
            setSize (editor.getWidth(), editor.getHeight());
            addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
            setVisible (true);
        }

        ~HostWindow() override { removeChildComponent (&editor); }

    private:
        juce::AudioProcessorEditor& editor;
    };

    void runMessageLoopFor (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }
}

struct EditorFormat
{
    const char* name;
    juce::File (*module)();
};

// Names the case in test listings (instead of the struct's bytes).
[[maybe_unused]] void PrintTo (const EditorFormat& format, std::ostream* os)
{
    *os << format.name;
}

class EditorThroughHost : public testing::TestWithParam<EditorFormat>
{
};

// The same editor is the VST3 plug-in's view and the LV2 plug-in's UI.
TEST_P (EditorThroughHost, OpensAt900By542NotResizableAndClosesCleanlyRepeatedly)
{
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        GTEST_FAIL() << "no X server: run under xvfb-run";

    auto loaded = keshdravo::host::test::loadBuiltPlugin (48000.0, 512, GetParam().module());
    ASSERT_NE (loaded.instance, nullptr);
    auto& instance = *loaded.instance;
    ASSERT_TRUE (instance.hasEditor());
    instance.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;

    constexpr int rounds = 3;
    for (int round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (instance.getActiveEditor(), editor.get());

        {
            HostWindow window (*editor);
            // Let the view attach and the editor's timer tick a few times while audio runs.
            for (int i = 0; i < 4; ++i)
            {
                block.clear();
                instance.processBlock (block, midi);
                runMessageLoopFor (50);
            }

            EXPECT_EQ (editor->getWidth(), 900);
            EXPECT_EQ (editor->getHeight(), 542);
            EXPECT_FALSE (editor->isResizable());
            EXPECT_TRUE (window.isOnDesktop());
        }

        editor.reset();
        runMessageLoopFor (20);
        EXPECT_EQ (instance.getActiveEditor(), nullptr);
    }

    instance.releaseResources();
    loaded.instance.reset();
}

INSTANTIATE_TEST_SUITE_P (Format, EditorThroughHost,
                          testing::Values (EditorFormat { "VST3", keshdravo::host::defaultPluginFile },
                                           EditorFormat { "LV2", keshdravo::host::defaultLv2Bundle }),
                          [] (const testing::TestParamInfo<EditorFormat>& testCase) { return std::string (testCase.param.name); });
