// The built KESHDRAVO.lv2 in a host that offers what Audacity 3.2 offers (see Lv2TestHost.h):
// it must instantiate there, run blocks of any length, longer than announced, and sound exactly
// as the VST3 does in a host whose blocks are the slices the wrapper runs (for 4096-sample host
// blocks announced as 512: the VST3 at 512-sample blocks).

#include "Lv2TestHost.h"

#include "common/HostTestSupport.h"

#include <algorithm>

using namespace keshdravo::host;
using namespace keshdravo::lv2hosts;

namespace
{
using Settings = std::vector<std::pair<const char*, const char*>>;

constexpr double sampleRate = 44100.0;

// Longer and shorter than announced, odd, one sample: what Audacity's own block sizes can be.
const std::vector<uint32_t> oddLengths { 4096, 777, 1, 3001, 512, 13, 5000, 2 };

const Settings everyKindChanged { { "tune", "1" },    { "key", "2" },     { "scale", "8" },   { "cust1", "1" },
                                  { "cust3", "0" },   { "glide", "150" }, { "synth", "0.8" }, { "detune", "30" },
                                  { "sub", "0.1" },   { "tone", "900" },  { "reso", "6" },    { "envmod", "0.7" },
                                  { "drive", "0.8" }, { "verb", "0.5" },  { "mix", "0.7" },   { "output", "-6" },
                                  { "match", "0" } };

std::string lv2Folder()
{
    return defaultLv2Bundle().getParentDirectory().getFullPathName().toStdString();
}

/** The blocks the LV2 wrapper hands its processor when the host runs `lengths` (cycling) over
    `total` samples: each host block in slices of the prepared length, the wrapper's fallback of
    1024 samples when the host announced none. */
std::vector<int> wrapperSlices (const std::vector<uint32_t>& lengths, int64_t announced, int total)
{
    const int prepared = announced > 0 ? (int) announced : 1024;
    std::vector<int> slices;
    size_t next = 0;

    for (int start = 0; start < total;)
    {
        const auto length = std::min ((int) lengths[next++ % lengths.size()], total - start);

        for (int done = 0; done < length; done += prepared)
            slices.push_back (std::min (prepared, length - done));

        start += length;
    }

    return slices;
}

/** The demo voice on both channels through the VST3, prepared for `prepared` samples and run in
    these blocks. */
juce::AudioBuffer<float> renderVst3 (const Settings& settings, int prepared, const std::vector<int>& blocks)
{
    const auto demo = makeDemoVoice();
    auto audio = test::stereoDemo (demo);
    auto plugin = test::loadBuiltPlugin (sampleRate, prepared);

    if (plugin.instance == nullptr)
        return {};

    auto& instance = *plugin.instance;

    for (const auto& [id, value] : settings)
        EXPECT_EQ (setParameter (instance, id, value), juce::String()) << id << "=" << value;

    EXPECT_TRUE (setMainLayout (instance, juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo()));
    instance.setNonRealtime (true);
    instance.prepareToPlay (sampleRate, prepared);
    BlockRenderer renderer (instance, prepared);
    int start = 0;

    for (const auto length : blocks)
    {
        renderer.renderBlock (audio, start, length);
        start += length;
    }

    instance.releaseResources();
    return audio;
}

/** The demo voice on both channels through the LV2 in the Audacity-like host, its blocks cycling
    through `lengths`. */
juce::AudioBuffer<float> renderAudacityLike (BlockLengthOptions options, int64_t announced,
                                             const std::vector<uint32_t>& lengths, const Settings& settings)
{
    const auto demo = makeDemoVoice();
    const auto input = test::stereoDemo (demo);
    juce::AudioBuffer<float> output (2, input.getNumSamples());
    output.clear();

    AudacityLikeHost host;
    const auto largest = *std::max_element (lengths.begin(), lengths.end());
    const auto error = host.instantiate (lv2Folder(), lv2PluginUri().toStdString(), sampleRate, announced, options, largest);
    EXPECT_EQ (error, "");

    if (! error.empty())
        return {};

    std::map<std::string, float> values;
    for (const auto& [id, value] : settings)
        values[lv2ParameterUriFor (id).toStdString()] = juce::String (value).getFloatValue();
    host.setParameters (values);

    size_t next = 0;

    for (int start = 0; start < input.getNumSamples();)
    {
        const auto length = (int) std::min<uint32_t> (lengths[next++ % lengths.size()], (uint32_t) (input.getNumSamples() - start));
        const float* in[] = { input.getReadPointer (0, start), input.getReadPointer (1, start) };
        float* out[] = { output.getWritePointer (0, start), output.getWritePointer (1, start) };
        host.run (in, out, (uint32_t) length);
        start += length;
    }

    return output;
}

float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples() || a.getNumSamples() == 0)
        return std::numeric_limits<float>::infinity();

    float largest = 0.0f;

    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));

    return largest;
}

struct RunCase
{
    const char* name;
    BlockLengthOptions options;
    int64_t announcedLength;
    std::vector<uint32_t> lengths;
    Settings settings;
};

class AudacityLikeRender : public testing::TestWithParam<RunCase>
{
};
} // namespace

TEST (AudacityLikeHost, OffersEveryFeatureAndOptionTheBundleRequires)
{
    AudacityLikeHost host;
    ASSERT_EQ (host.instantiate (lv2Folder(), lv2PluginUri().toStdString(), sampleRate, 512, BlockLengthOptions::audacity, 4096), "");

    // Audacity lists a plug-in as incompatible when it requires anything Audacity does not offer.
    const auto offeredFeatures = host.offeredFeatures();
    const auto offeredOptions = host.offeredOptions();

    for (const auto& feature : host.requiredFeatures())
        EXPECT_NE (std::find (offeredFeatures.begin(), offeredFeatures.end(), feature), offeredFeatures.end())
            << "required feature not offered: " << feature;

    for (const auto& option : host.requiredOptions())
        EXPECT_NE (std::find (offeredOptions.begin(), offeredOptions.end(), option), offeredOptions.end())
            << "required option not offered: " << option;
}

TEST_P (AudacityLikeRender, SoundsExactlyAsTheVst3RunInTheWrappersSlices)
{
    const auto& c = GetParam();
    const auto input = test::stereoDemo (makeDemoVoice());
    const auto slices = wrapperSlices (c.lengths, c.announcedLength, input.getNumSamples());
    const auto prepared = c.announcedLength > 0 ? (int) c.announcedLength : 1024;
    const auto throughVst3 = renderVst3 (c.settings, prepared, slices);
    const auto throughLv2 = renderAudacityLike (c.options, c.announcedLength, c.lengths, c.settings);
    ASSERT_EQ (throughVst3.getNumSamples(), input.getNumSamples());

    // The reference must carry the effect, or the equality would say nothing.
    EXPECT_GT (throughVst3.getRMSLevel (0, 0, throughVst3.getNumSamples()), 0.01f);
    EXPECT_GT (largestDifference (throughVst3, input), 0.05f);

    // The wrapper runs a long block as slices of the announced length: the processor must see
    // and sound exactly as in a VST3 host that runs those slices as its blocks.
    const auto difference = largestDifference (throughVst3, throughLv2);
    std::cout << "largest difference, " << c.name << ": " << difference << std::endl;
    EXPECT_EQ (difference, 0.0f);
}

INSTANTIATE_TEST_SUITE_P (
    Blocks, AudacityLikeRender,
    testing::Values (RunCase { "Audacity512Runs4096", BlockLengthOptions::audacity, 512, { 4096 }, {} },
                     RunCase { "AudacityOddLengths", BlockLengthOptions::audacity, 512, oddLengths, {} },
                     RunCase { "AudacityShorterThanAnnounced", BlockLengthOptions::audacity, 512, { 256, 100 }, {} },
                     RunCase { "AudacityEveryKindChanged", BlockLengthOptions::audacity, 512, oddLengths, everyKindChanged },
                     RunCase { "Int32Options", BlockLengthOptions::int32, 512, { 4096, 777 }, {} },
                     RunCase { "LongOptions", BlockLengthOptions::int64, 512, { 4096, 777 }, {} },
                     RunCase { "NoBlockLengthOptions", BlockLengthOptions::none, 0, { 4096, 777 }, {} }),
    [] (const testing::TestParamInfo<RunCase>& testCase) { return std::string (testCase.param.name); });
