// Hostile states and blocks through the real format wrappers of the built plug-in (JUCE's VST3
// and LV2 hosting talking to KESHDRAVO.vst3 and KESHDRAVO.lv2), each in a probe process of its
// own: the host must survive, a refused state must leave the settings in use, and the plug-in
// must still play afterwards, finite and audible.

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

namespace
{
// The demo voice at the settings the probe makes is far above this.
constexpr double audibleRms = 0.01;
// A long block played in slices of the announced size is the same arithmetic as those blocks.
constexpr double sliceTolerance = 1.0e-6;
constexpr int probeTimeoutMs = 120000;

struct HostileCase
{
    const char* name;
    const char* probeArgument;
    const char* settingsAfter;  ///< "in-use": those before; "preset": the hostile preset's own part
    bool isLongBlock = false;   ///< whether the probe also plays the audio in blocks of the announced size
};

[[maybe_unused]] void PrintTo (const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

/** The value after "KEY " on its own line of the probe's output, or an empty string. */
juce::String valueOf (const juce::String& output, const juce::String& key)
{
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.startsWith (key + " "))
            return line.fromFirstOccurrenceOf (" ", false, false).trim();

    return {};
}

class WrapperFault : public testing::TestWithParam<HostileCase>
{
};

TEST_P (WrapperFault, HostSurvivesAndThePluginPlaysOn)
{
    const auto& c = GetParam();
    juce::ChildProcess probe;
    ASSERT_TRUE (probe.start (juce::StringArray { KESHDRAVO_WRAPPER_PROBE, c.probeArgument },
                              juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    const auto output = probe.readAllProcessOutput();
    ASSERT_TRUE (probe.waitForProcessToFinish (probeTimeoutMs));
    SCOPED_TRACE ("probe output:\n" + output.toStdString());

    ASSERT_TRUE (output.contains ("LOADED")) << "the plug-in did not load, so the case proves nothing";
    EXPECT_TRUE (output.contains ("DONE")) << "the host died inside the wrapper";
    EXPECT_EQ (probe.getExitCode(), 0u);
    EXPECT_EQ (valueOf (output, "FINITE"), "1");
    EXPECT_GT (valueOf (output, "RMS_AFTER").getDoubleValue(), audibleRms);
    EXPECT_EQ (valueOf (output, "SETTINGS"), juce::String (c.settingsAfter));

    if (c.isLongBlock)
    {
        const auto difference = valueOf (output, "DIFF_FROM_ANNOUNCED_BLOCKS");
        ASSERT_TRUE (difference.isNotEmpty());
        EXPECT_LE (difference.getDoubleValue(), sliceTolerance) << "the long block does not sound as blocks of the announced size";
    }
}

INSTANTIATE_TEST_SUITE_P (Hosts, WrapperFault,
                          testing::Values (
                              // A trailer that does not fit the block makes it damaged: the whole state is refused.
                              HostileCase { "Vst3StateTrailerSizeFarBack", "vst3-trailer-far-back", "in-use" },
                              // Only the wrapper's own tree is past reading; the plug-in's part is a sound preset.
                              HostileCase { "Vst3StatePrivateTree40000Deep", "vst3-private-tree-deep", "preset" },
                              // Twelve bytes claiming 1.2e9 children: JUCE reserved room for them all.
                              HostileCase { "Vst3StatePrivateTreeClaimsHugeChildCount", "vst3-private-tree-huge-child-count", "preset" },
                              HostileCase { "Lv2StateStringNegativeLength", "lv2-state-negative-length", "in-use" },
                              HostileCase { "Vst3BlockLongerThanAnnounced", "vst3-oversized-block", "in-use", true }),
                          [] (const testing::TestParamInfo<HostileCase>& testCase) { return std::string (testCase.param.name); });
} // namespace
