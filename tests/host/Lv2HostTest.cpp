// The built KESHDRAVO.lv2 seen through JUCE's LV2 hosting, next to the built KESHDRAVO.vst3:
// one processor behind both, so the same identity, parameters, sound and saved state.

#include "common/HostTestSupport.h"
#include "SavedStates.h"

using namespace keshdravo::host;
using namespace keshdravo::host::test;

namespace
{
constexpr float renderTolerance = 1.0e-6f;

using Settings = std::vector<std::pair<const char*, const char*>>;

void applySettings (juce::AudioPluginInstance& instance, const Settings& settings)
{
    for (const auto& [id, value] : settings)
        EXPECT_EQ (setParameter (instance, id, value), juce::String()) << id << "=" << value;
}

/** The demo voice (stereo) through an instance with these settings, in blocks of blockSize. */
juce::AudioBuffer<float> renderDemo (LoadedPlugin plugin, const Settings& settings, int blockSize = 512)
{
    const auto demo = makeDemoVoice();
    auto audio = stereoDemo (demo);

    if (plugin.instance == nullptr)
        return {};

    applySettings (*plugin.instance, settings);
    renderInPlace (*plugin.instance, audio, demo.sampleRate, blockSize);
    return audio;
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

/** A parameter's default in its own unit: the index for a choice or switch, else the value the
    host shows (a VST3 host knows it only as text; an LV2 host's range is in the unit itself). */
double ownUnitDefault (const juce::AudioProcessorParameter& parameter)
{
    const auto range = ownUnitRangeOf (parameter);
    const auto normalised = (double) parameter.getDefaultValue();

    if (parameter.isDiscrete() && parameter.getNumSteps() > 1)
        return std::round (normalised * (parameter.getNumSteps() - 1));

    const auto text = parameter.getText ((float) normalised, 64).trim();

    if (text.endsWithChar ('%'))
        return text.getDoubleValue() * 0.01;

    if (text.containsAnyOf ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"))
        return text.getDoubleValue();

    return range.getStart() + normalised * range.getLength();
}

/** Lets an LV2 instance take parameter changes: the host hands them over with the next block. */
void runOneSilentBlock (juce::AudioPluginInstance& instance)
{
    instance.prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    juce::MidiBuffer midi;
    instance.processBlock (silence, midi);
    instance.releaseResources();
}

/** The whole state an LV2 host saves from a fresh instance given these settings. */
juce::MemoryBlock savedLv2State (const Settings& settings)
{
    juce::MemoryBlock state;
    auto lv2 = loadBuiltLv2();

    if (lv2.instance != nullptr)
    {
        applySettings (*lv2.instance, settings);
        runOneSilentBlock (*lv2.instance);
        lv2.instance->getStateInformation (state);
    }

    return state;
}

/** The whole state a VST3 host saves from a fresh instance given these settings. */
juce::MemoryBlock savedVst3State (const Settings& settings)
{
    juce::MemoryBlock state;
    auto vst3 = loadBuiltPlugin();

    if (vst3.instance != nullptr)
    {
        applySettings (*vst3.instance, settings);
        vst3.instance->getStateInformation (state);
    }

    return state;
}

const Settings tunedToCMajor { { "tune", "1" }, { "key", "0" }, { "scale", "3" } };

const Settings everyKindChanged { { "tune", "1" },     { "key", "2" },     { "scale", "8" },   { "cust1", "1" },
                                  { "cust3", "0" },    { "glide", "150" }, { "synth", "0.8" }, { "detune", "30" },
                                  { "sub", "0.1" },    { "tone", "900" },  { "reso", "6" },    { "envmod", "0.7" },
                                  { "drive", "0.8" },  { "verb", "0.5" },  { "mix", "0.7" },   { "output", "-6" },
                                  { "match", "0" } };
} // namespace

TEST (Lv2Plugin, IdentityAsAnLv2HostSeesIt)
{
    auto plugin = loadBuiltLv2();
    ASSERT_NE (plugin.instance, nullptr);
    const auto& d = plugin.description;
    auto& instance = *plugin.instance;

    EXPECT_EQ (d.pluginFormatName, "LV2");
    EXPECT_EQ (d.fileOrIdentifier, lv2PluginUri());
    EXPECT_EQ (lv2PluginUri(), "https://keshdravo.com/plugins/keshdravo");
    EXPECT_EQ (d.name, "KESHDRAVO");
    EXPECT_EQ (d.manufacturerName, "KESH");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_FALSE (instance.acceptsMidi());
    EXPECT_FALSE (instance.producesMidi());
    EXPECT_TRUE (instance.hasEditor());

    ASSERT_EQ (instance.getBusCount (true), 1);
    ASSERT_EQ (instance.getBusCount (false), 1);
    EXPECT_EQ (instance.getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (instance.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());

    instance.prepareToPlay (48000.0, 512);
    EXPECT_EQ (instance.getLatencySamples(), 0);
    instance.releaseResources();

    // JUCE's LV2 host does not report a version; the bundle states it.
    EXPECT_TRUE (defaultLv2Bundle().getChildFile ("dsp.ttl").loadFileAsString().contains ("doap:revision \"1.0.0\""));
}

TEST (Lv2Plugin, HasTheVst3sParametersWithTheSameIdsNamesRangesDefaultsAndChoices)
{
    auto lv2 = loadBuiltLv2();
    auto vst3 = loadBuiltPlugin();
    ASSERT_NE (lv2.instance, nullptr);
    ASSERT_NE (vst3.instance, nullptr);

    const auto& ids = knownParameterIds();
    ASSERT_EQ (ids.size(), 27);

    // Ours plus the host's bypass switch, in each format. An LV2 host lists the parameters in
    // an order of its own (JUCE's, by URI); the IDs tie them together.
    for (auto* instance : { lv2.instance.get(), vst3.instance.get() })
    {
        EXPECT_EQ (instance->getParameters().size(), ids.size() + 1);
        ASSERT_NE (instance->getBypassParameter(), nullptr);
        EXPECT_EQ (instance->getBypassParameter()->getName (64), "Bypass");
    }

    for (int i = 0; i < ids.size(); ++i)
    {
        auto* lv2Parameter = findParameter (*lv2.instance, ids[i]);
        auto* vst3Parameter = findParameter (*vst3.instance, ids[i]);
        ASSERT_NE (lv2Parameter, nullptr) << ids[i];
        ASSERT_NE (vst3Parameter, nullptr) << ids[i];
        const auto& l = *lv2Parameter;
        const auto& v = *vst3Parameter;
        SCOPED_TRACE (ids[i].toStdString());

        EXPECT_EQ (displayIdOf (l), ids[i]);
        EXPECT_EQ (displayIdOf (v), ids[i]);
        EXPECT_EQ (l.getName (64), v.getName (64));
        EXPECT_EQ (l.isDiscrete(), v.isDiscrete());

        const auto lRange = ownUnitRangeOf (l), vRange = ownUnitRangeOf (v);
        const auto tolerance = 1.0e-4 * std::max (1.0, vRange.getLength());
        EXPECT_NEAR (lRange.getStart(), vRange.getStart(), tolerance);
        EXPECT_NEAR (lRange.getEnd(), vRange.getEnd(), tolerance);

        // The VST3 default is read back from its text, which rounds to the shown decimals.
        EXPECT_NEAR (ownUnitDefault (l), ownUnitDefault (v), 0.005 * vRange.getLength());

        if (v.isDiscrete())
        {
            // Every choice must carry its own label in an LV2 host, at its own value.
            ASSERT_EQ (l.getNumSteps(), v.getNumSteps());

            for (int step = 0; step < v.getNumSteps(); ++step)
            {
                const auto normalised = (float) step / (float) (v.getNumSteps() - 1);
                EXPECT_EQ (l.getText (normalised, 64), v.getText (normalised, 64)) << "choice " << step;
            }
        }
    }
}

struct RenderCase
{
    const char* name;
    Settings settings;
    int blockSize;
};

// Names the case in test listings (instead of the struct's bytes).
[[maybe_unused]] void PrintTo (const RenderCase& c, std::ostream* os)
{
    *os << c.name;
}

class Lv2Render : public testing::TestWithParam<RenderCase>
{
};

TEST_P (Lv2Render, DemoVoiceThroughLv2EqualsTheVst3Render)
{
    const auto& c = GetParam();
    const auto demo = makeDemoVoice();
    const auto input = stereoDemo (demo);
    const auto throughVst3 = renderDemo (loadBuiltPlugin(), c.settings, c.blockSize);
    const auto throughLv2 = renderDemo (loadBuiltLv2(), c.settings, c.blockSize);
    ASSERT_EQ (throughVst3.getNumSamples(), input.getNumSamples());

    // Both renders must carry the effect, or their equality would say nothing.
    EXPECT_GT (throughVst3.getRMSLevel (0, 0, throughVst3.getNumSamples()), 0.01f);
    EXPECT_GT (largestDifference (throughVst3, input), 0.05f);

    const auto difference = largestDifference (throughVst3, throughLv2);
    std::cout << "largest difference between the LV2 and VST3 renders (" << c.name << ", blocks of " << c.blockSize
              << "): " << difference << std::endl;
    EXPECT_LE (difference, renderTolerance);
}

INSTANTIATE_TEST_SUITE_P (Settings, Lv2Render,
                          testing::Values (RenderCase { "Defaults", {}, 512 },
                                           RenderCase { "TunedToCMajor", tunedToCMajor, 512 },
                                           RenderCase { "EveryKindChanged", everyKindChanged, 512 },
                                           RenderCase { "EveryKindChangedOddBlocks", everyKindChanged, 37 }),
                          [] (const testing::TestParamInfo<RenderCase>& testCase) { return std::string (testCase.param.name); });

TEST (Lv2Plugin, SavedStateHoldsTheSameBlockAsTheVst3s)
{
    const auto lv2State = savedLv2State (everyKindChanged);
    const auto block = savedBlockInLv2State (lv2State);
    ASSERT_GT (block.getSize(), 8u) << lv2State.toString();

    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("KESHDRAVO"));
    EXPECT_EQ (xml->getNumChildElements(), 27);

    std::map<juce::String, double> saved;

    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        saved[param->getStringAttribute ("id")] = param->getDoubleAttribute ("value");

    for (const auto& [id, value] : everyKindChanged)
        EXPECT_NEAR (saved[id], juce::String (value).getDoubleValue(), 1.0e-3) << id;

    // The same settings made in a VST3 host save the same parameter values.
    const auto vst3Block = savedBlockInVst3State (savedVst3State (everyKindChanged));
    auto vst3Xml = juce::AudioProcessor::getXmlFromBinary (vst3Block.getData(), (int) vst3Block.getSize());
    ASSERT_NE (vst3Xml, nullptr);
    EXPECT_TRUE (vst3Xml->isEquivalentTo (xml.get(), false)) << vst3Xml->toString() << "\nvs\n" << xml->toString();
}

TEST (Lv2Plugin, PresetMovesBetweenTheFormatsAndSoundsTheSame)
{
    const auto expected = renderDemo (loadBuiltPlugin(), everyKindChanged);
    const auto defaults = renderDemo (loadBuiltPlugin(), {});
    ASSERT_GT (largestDifference (expected, defaults), 0.05f);

    const auto vst3State = savedVst3State (everyKindChanged);
    const auto lv2Template = savedLv2State ({});
    ASSERT_GT (vst3State.getSize(), 0u);
    ASSERT_GT (lv2Template.getSize(), 0u);

    {
        SCOPED_TRACE ("from VST3 to LV2");
        auto lv2 = loadBuiltLv2();
        ASSERT_NE (lv2.instance, nullptr);
        const auto moved = lv2StateWithSavedBlock (lv2Template, savedBlockInVst3State (vst3State));
        lv2.instance->setStateInformation (moved.getData(), (int) moved.getSize());
        EXPECT_LE (largestDifference (renderDemo (std::move (lv2), {}), expected), renderTolerance);
    }

    {
        SCOPED_TRACE ("from LV2 to VST3");
        const auto lv2State = savedLv2State (everyKindChanged);
        auto vst3 = loadBuiltPlugin();
        ASSERT_NE (vst3.instance, nullptr);
        const auto moved = vst3StateWithSavedBlock (savedVst3State ({}), savedBlockInLv2State (lv2State));
        vst3.instance->setStateInformation (moved.getData(), (int) moved.getSize());
        EXPECT_LE (largestDifference (renderDemo (std::move (vst3), {}), expected), renderTolerance);
    }
}
