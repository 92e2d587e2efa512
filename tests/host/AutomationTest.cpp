// Automation through the real VST3: a host sends a moving parameter once per block, and the
// plug-in must not turn that staircase into a buzz at the block rate.

#include "common/HostTestSupport.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace keshdravo::host::test
{
namespace
{
    constexpr double rate = 44100.0;
    constexpr int hostBlock = 512;

    // A held, voice-like note at about -9 dBFS; the ramp runs through its middle second.
    constexpr double toneHz = 220.0, toneSeconds = 1.6;
    constexpr float toneLevel = 0.35f;
    constexpr double rampStartSeconds = 0.3, rampSeconds = 1.0;
    constexpr float rampFrom = 0.2f, rampTo = 0.8f;

    float rampValueAt (int sample)
    {
        const auto t = std::clamp ((sample / rate - rampStartSeconds) / rampSeconds, 0.0, 1.0);
        return rampFrom + (rampTo - rampFrom) * (float) t;
    }

    /** The tone through a fresh instance, the parameter set to the ramp's value before every
        block of blockSize samples (1: before every sample). */
    juce::AudioBuffer<float> renderRamp (const juce::String& parameterId, int blockSize)
    {
        auto audio = harmonicTone (2, toneHz, rate, toneSeconds, toneLevel);
        auto plugin = loadBuiltPlugin (rate, hostBlock);

        if (plugin.instance == nullptr)
            return audio;

        auto* parameter = findParameter (*plugin.instance, parameterId);
        EXPECT_NE (parameter, nullptr) << parameterId;

        if (parameter == nullptr)
            return audio;

        EXPECT_TRUE (setMainLayout (*plugin.instance, juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo()));
        plugin.instance->setNonRealtime (true);
        parameter->setValueNotifyingHost (rampValueAt (0));
        plugin.instance->prepareToPlay (rate, hostBlock);

        BlockRenderer renderer (*plugin.instance, blockSize);

        for (int start = 0; start < audio.getNumSamples(); start += blockSize)
        {
            parameter->setValueNotifyingHost (rampValueAt (start));
            renderer.renderBlock (audio, start, std::min (blockSize, audio.getNumSamples() - start));
        }

        plugin.instance->releaseResources();
        return audio;
    }

    /** How much larger the steps at the host's block edges are than everywhere else, in the
        difference between a render with the host's block-by-block automation and one with the
        same ramp sent far more often.

        That difference is not zero between the edges: the two renders' settings trail the host
        by slightly different amounts (their values are snapped to the parameters' steps at
        different moments), and the output's own sharp features (the saws' edges) turn that into
        sample-to-sample wiggles. So a sample's step is how far the change across it departs
        from the changes on either side (which leaves any slope out), and the extra step is the
        root mean square of the steps at the edges less that of the steps at every other sample,
        over the ramp. A step the automation leaves at each edge shows in full; the wiggles,
        which fall on edges no more than elsewhere, cancel. */
    float extraStepAtBlockEdges (const juce::AudioBuffer<float>& blocks, const juce::AudioBuffer<float>& reference)
    {
        const int first = (int) (rampStartSeconds * rate), last = (int) ((rampStartSeconds + rampSeconds) * rate);
        double edgeSquares = 0.0, otherSquares = 0.0;
        int edges = 0, others = 0;

        for (int channel = 0; channel < blocks.getNumChannels(); ++channel)
        {
            const auto difference = [&] (int n) { return (double) blocks.getSample (channel, n) - reference.getSample (channel, n); };

            for (int n = first; n <= last; ++n)
            {
                const double before = difference (n - 1) - difference (n - 2);
                const double across = difference (n) - difference (n - 1);
                const double after = difference (n + 1) - difference (n);
                const double step = across - 0.5 * (before + after);

                if (n % hostBlock == 0)
                {
                    edgeSquares += step * step;
                    ++edges;
                }
                else
                {
                    otherSquares += step * step;
                    ++others;
                }
            }
        }

        return (float) (std::sqrt (edgeSquares / edges) - std::sqrt (otherSquares / others));
    }
}

// Every continuous parameter that shapes level or tone, ramped as a host automates it. Applied
// as steps, every one of them left 1.3e-4 (sub, tone) to 4.3e-3 (output) of extra step at the
// edges by this measure: a buzz at 86 Hz on a held note.
TEST (Automation, ContinuousParametersMoveWithoutStepsAtBlockEdges)
{
    constexpr float allowedStep = 1.0e-4f;

    for (const char* parameterId : { "synth", "sub", "tone", "reso", "envmod", "drive", "verb", "mix", "output" })
    {
        SCOPED_TRACE (parameterId);
        const auto perBlock = renderRamp (parameterId, hostBlock);
        const auto perSample = renderRamp (parameterId, 1);

        ASSERT_TRUE (allFinite (perBlock));
        EXPECT_GT (perBlock.getRMSLevel (0, 0, perBlock.getNumSamples()), 0.01f) << "the tone is heard";
        EXPECT_LE (extraStepAtBlockEdges (perBlock, perSample), allowedStep);
    }
}
} // namespace keshdravo::host::test
