// The built KESHDRAVO.vst3 seen from a real VST3 host: identity, parameters, layouts, audio,
// state through the VST3 wrapper and the pitch readout interface.

#include "common/HostTestSupport.h"
#include "Notes.h"

using namespace keshdravo::host;
using namespace keshdravo::host::test;

TEST (RealHost, IdentityAsTheHostSeesIt)
{
    auto plugin = loadBuiltPlugin();
    ASSERT_NE (plugin.instance, nullptr);
    const auto& d = plugin.description;
    auto& instance = *plugin.instance;

    EXPECT_EQ (d.name, "KESHDRAVO");
    EXPECT_EQ (instance.getName(), "KESHDRAVO");
    EXPECT_EQ (d.manufacturerName, "KESH");
    EXPECT_EQ (d.version, "1.0.0");
    // The category is one text that can join several words, as in "Fx|Pitch Shift", so each word
    // is looked for on its own.
    EXPECT_TRUE (d.category.contains ("Fx")) << d.category;
    EXPECT_TRUE (d.category.contains ("Pitch Shift")) << d.category;
    EXPECT_FALSE (d.isInstrument);
    EXPECT_FALSE (instance.acceptsMidi());
    EXPECT_FALSE (instance.producesMidi());

    ASSERT_EQ (instance.getBusCount (true), 1);
    ASSERT_EQ (instance.getBusCount (false), 1);
    EXPECT_EQ (instance.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (instance.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instance.getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (instance.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());

    // Latency and tail are asked for while the plug-in is prepared, because a VST3 reports its
    // tail as a number of samples and the host needs the sample rate to turn it into seconds. At
    // 48 kHz, 1.2 s is 57600 samples; the tolerance of one sample period leaves room for rounding
    // to a whole sample.
    instance.prepareToPlay (48000.0, 512);
    EXPECT_EQ (instance.getLatencySamples(), 0);
    EXPECT_NEAR (instance.getTailLengthSeconds(), 1.2, 1.0 / 48000.0);
    instance.releaseResources();
}

TEST (RealHost, ListsTheParametersInOrderWithTheirDefaults)
{
    // One row for each plug-in parameter, matched by position: row i is compared with the host's
    // parameter i, so moving a row or inserting one in the middle fails the test even when the IDs
    // are right. The text is what the host shows for the default value, unit and decimals
    // included.
    struct Expected { const char* id; const char* name; int steps; const char* text; };

    // steps: 0 for a continuous value, else the number of choices.
    const Expected expected[] {
        { "key", "Key", 12, "A" },                  { "scale", "Scale", 9, "Minor Pentatonic" },
        { "cust0", "Degree 0", 2, "On" },           { "cust1", "Degree 1", 2, "Off" },
        { "cust2", "Degree 2", 2, "Off" },          { "cust3", "Degree 3", 2, "On" },
        { "cust4", "Degree 4", 2, "Off" },          { "cust5", "Degree 5", 2, "On" },
        { "cust6", "Degree 6", 2, "Off" },          { "cust7", "Degree 7", 2, "On" },
        { "cust8", "Degree 8", 2, "Off" },          { "cust9", "Degree 9", 2, "Off" },
        { "cust10", "Degree 10", 2, "On" },         { "cust11", "Degree 11", 2, "Off" },
        { "glide", "Glide", 0, "60 ms" },           { "synth", "Synth", 0, "60 %" },
        { "detune", "Detune", 0, "12.0 ct" },       { "sub", "Sub", 0, "40 %" },
        { "tone", "Tone", 0, "2500 Hz" },           { "reso", "Reso", 0, "3.00 Q" },
        { "envmod", "Env", 0, "40 %" },             { "drive", "Drive", 0, "35 %" },
        { "verb", "Verb", 0, "25 %" },              { "mix", "Mix", 0, "100 %" },
        { "output", "Output", 0, "0.0 dB" },        { "match", "Level Match", 2, "On" },
        { "tune", "Tune", 2, "Off" },
    };

    auto plugin = loadBuiltPlugin();
    ASSERT_NE (plugin.instance, nullptr);
    const auto& parameters = plugin.instance->getParameters();

    // Ours, then the host's bypass switch that the VST3 wrapper adds.
    ASSERT_EQ (parameters.size(), (int) std::size (expected) + 1);

    for (size_t i = 0; i < std::size (expected); ++i)
    {
        const auto& e = expected[i];
        const auto& p = *parameters[(int) i];
        SCOPED_TRACE (e.id);

        // The ID is not part of JUCE's general parameter class, only of the one for hosted
        // parameters, hence the cast.
        auto* withId = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&p);
        ASSERT_NE (withId, nullptr);
        // VST3 identifies parameters by a 32-bit number, not by text, so the plug-in's own ID has
        // to be converted before it can be compared.
        EXPECT_EQ (withId->getParameterID(), vst3ParameterIdFor (e.id));
        EXPECT_EQ (p.getName (64), e.name);
        EXPECT_EQ (p.getCurrentValueAsText(), e.text);
        EXPECT_TRUE (p.isAutomatable());

        if (e.steps > 0)
        {
            EXPECT_TRUE (p.isDiscrete());
            EXPECT_EQ (p.getNumSteps(), e.steps);
        }
        else
        {
            EXPECT_FALSE (p.isDiscrete());
        }
    }

    auto* bypass = parameters.getLast();
    EXPECT_EQ (bypass->getName (64), "Bypass");
    // Both must be the same object: the last entry in the list is the very switch the host uses
    // for bypassing, not merely one with the same name.
    EXPECT_EQ (plugin.instance->getBypassParameter(), bypass);
    EXPECT_EQ (bypass->getValue(), 0.0f);
}

TEST (RealHost, AcceptsMonoOrStereoThroughAndMonoIntoStereo)
{
    struct Case { juce::AudioChannelSet in, out; bool accepted; };
    const Case cases[] {
        { juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono(), true },
        { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), true },
        // A mono track's voice onto both sides of a stereo output (Ardour's strict-I/O mono tracks).
        { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), true },
        { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(), false },
    };

    auto plugin = loadBuiltPlugin();
    ASSERT_NE (plugin.instance, nullptr);
    auto& instance = *plugin.instance;

    // The cases share one instance and run in order, so each starts from the layout the one before
    // left behind.
    for (const auto& c : cases)
    {
        SCOPED_TRACE ((c.in.getDescription() + " in, " + c.out.getDescription() + " out").toStdString());
        // Taken anew for each case, because a refused layout must leave the previous one in force.
        // When stereo into mono is refused, the instance must still be mono in and stereo out, as
        // the third case set it.
        const auto before = instance.getBusesLayout();

        EXPECT_EQ (setMainLayout (instance, c.in, c.out), c.accepted);

        if (c.accepted)
        {
            EXPECT_EQ (instance.getMainBusNumInputChannels(), c.in.size());
            EXPECT_EQ (instance.getMainBusNumOutputChannels(), c.out.size());
        }
        else
        {
            EXPECT_TRUE (instance.getBusesLayout() == before);
        }
    }
}

TEST (RealHost, ProcessesAudioInMonoAndStereo)
{
    const auto demo = makeDemoVoice();

    for (const int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        auto plugin = loadBuiltPlugin();
        ASSERT_NE (plugin.instance, nullptr);

        // The render overwrites its buffer, so the untouched input is kept for the comparison
        // below.
        const auto input = channels == 1 ? demo.audio : stereoDemo (demo);
        auto output = input;
        renderInPlace (*plugin.instance, output, demo.sampleRate);

        EXPECT_TRUE (allFinite (output));
        EXPECT_GT (output.getRMSLevel (0, 0, output.getNumSamples()), 1.0e-3f);

        // A plug-in that only passed its input through would meet the two checks above. The
        // largest change of a single sample shows that processing took place.
        float largestChange = 0.0f;

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < output.getNumSamples(); ++i)
                largestChange = std::max (largestChange, std::abs (output.getSample (c, i) - input.getSample (c, i)));

        // With the default settings the synth voice replaces most of the dry voice.
        EXPECT_GT (largestChange, 0.01f);
    }
}

TEST (RealHost, StateSurvivesSaveAndRestoreThroughTheWrapper)
{
    auto original = loadBuiltPlugin();
    ASSERT_NE (original.instance, nullptr);
    // Each of these twelve values differs from its default, which the count further down relies
    // on. When a setting is added or dropped here, or a default moves onto one of these values,
    // that count must change too.
    setParameters (*original.instance, { { "key", "2" }, { "scale", "8" }, { "cust1", "1" }, { "cust3", "0" },
                                         { "glide", "123.4" }, { "synth", "0.25" }, { "tone", "800" }, { "reso", "5.5" },
                                         { "verb", "0" }, { "output", "-6" }, { "match", "0" }, { "tune", "1" } });

    juce::MemoryBlock saved;
    original.instance->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 0u);

    auto restored = loadBuiltPlugin();
    ASSERT_NE (restored.instance, nullptr);
    const auto& from = original.instance->getParameters();
    const auto& to = restored.instance->getParameters();
    ASSERT_EQ (from.size(), to.size());

    // Counts the parameters whose shown text differs before the restore. Without this, a restore
    // that did nothing could pass, because two fresh instances already agree. The texts are
    // compared, so a change too small to show would not count.
    int differentBefore = 0;

    for (int i = 0; i < from.size(); ++i)
        differentBefore += from[i]->getCurrentValueAsText() != to[i]->getCurrentValueAsText() ? 1 : 0;

    EXPECT_EQ (differentBefore, 12);

    restored.instance->setStateInformation (saved.getData(), (int) saved.getSize());

    for (int i = 0; i < from.size(); ++i)
    {
        SCOPED_TRACE (displayIdOf (*from[i]).toStdString());
        // The value is checked as well as the text, since rounding in the text could hide a small
        // loss.
        EXPECT_NEAR (to[i]->getValue(), from[i]->getValue(), 1.0e-6f);
        EXPECT_EQ (to[i]->getCurrentValueAsText(), from[i]->getCurrentValueAsText());
    }

    // Fixed texts as an anchor: the loop only proves that both instances agree, not that they
    // agree on what was set. Key 2 is D, counting up from C as 0.
    EXPECT_EQ (findParameter (*restored.instance, "key")->getCurrentValueAsText(), "D");
    EXPECT_EQ (findParameter (*restored.instance, "glide")->getCurrentValueAsText(), "123.4 ms");
}

TEST (RealHost, ReadoutInterfaceAnswersWithEachInstancesOwnPitch)
{
    constexpr double sampleRate = 44100.0;
    const double tonesHz[] { 110.0, 196.0 };

    // The clients are declared after the plug-ins and so are destroyed before them. Growing the
    // plug-in vector does not move the instances the clients were made for, as it holds them by
    // pointer.
    std::vector<LoadedPlugin> plugins;
    std::vector<std::unique_ptr<ReadoutClient>> readouts;

    // Loading, rendering and reading are three separate loops on purpose. If the instances shared
    // one pitch, the 196 Hz render would replace the 110 Hz result before it is read, and the
    // first readout would be about 1000 cents off.
    for (size_t k = 0; k < std::size (tonesHz); ++k)
    {
        plugins.push_back (loadBuiltPlugin());
        ASSERT_NE (plugins.back().instance, nullptr);
        readouts.push_back (std::make_unique<ReadoutClient> (*plugins.back().instance));
        ASSERT_TRUE (readouts.back()->isAvailable());

        // Before any audio has been processed the interface must already answer, with zeros rather
        // than with no value.
        const auto fresh = readouts.back()->read();
        ASSERT_TRUE (fresh.has_value());
        EXPECT_EQ (fresh->detectedHz, 0.0f);
        EXPECT_EQ (fresh->snappedHz, 0.0f);
        EXPECT_EQ (fresh->confidence, 0.0f);
    }

    for (size_t k = 0; k < std::size (tonesHz); ++k)
    {
        auto tone = harmonicTone (2, tonesHz[k], sampleRate, 1.0);
        renderInPlace (*plugins[k].instance, tone, sampleRate);
    }

    for (size_t k = 0; k < std::size (tonesHz); ++k)
    {
        SCOPED_TRACE (tonesHz[k]);
        const auto values = readouts[k]->read();
        ASSERT_TRUE (values.has_value());
        // Five cents is about 0.3 Hz at 110 Hz. The values are read after the render has ended, so
        // the readout has to keep its last result.
        EXPECT_NEAR (centsBetween (values->detectedHz, tonesHz[k]), 0.0, 5.0);
        EXPECT_GT (values->confidence, 0.9f);
        EXPECT_LE (values->confidence, 1.0f);
        EXPECT_GT (values->snappedHz, 0.0f);
    }
}

TEST (RealHost, ReadoutAnswersEveryQueryOfAHostThatQueriesAndReleasesRepeatedly)
{
    auto plugin = loadBuiltPlugin();
    ASSERT_NE (plugin.instance, nullptr);

    // A host may query and release the interface once per display refresh for hours.
    for (int i = 0; i < 1000; ++i)
    {
        // The client is local to the loop body, so it is destroyed before the next pass makes
        // another one for the same instance.
        ReadoutClient readout (*plugin.instance);
        ASSERT_TRUE (readout.isAvailable()) << "query " << i;
        ASSERT_TRUE (readout.read().has_value());
    }
}
