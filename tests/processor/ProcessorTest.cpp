#include "processor/PluginProcessor.h"
#include "processor/ReadoutInterface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
// Both are announced in prepareToPlay. The test signals are computed for this rate, and no block
// processed in these tests is longer than blockSize.
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 256;

/** A prepared processor with helpers to set parameters the way a host does. */
struct PreparedProcessor
{
    // Prepares with the default stereo layout, so a test can set values and process at once.
    PreparedProcessor()
    {
        processor.prepareToPlay (sampleRate, blockSize);
    }

    // Takes the value in the parameter's own unit. The range clamps and snaps it, so the stored
    // value may differ from rawValue: reso 12 ends at 8. ASSERT leaves only this helper on an
    // unknown ID, and the calling test carries on.
    void set (const char* id, float rawValue)
    {
        auto* p = processor.apvts.getParameter (id);
        ASSERT_NE (p, nullptr) << id;
        p->setValueNotifyingHost (p->convertTo0to1 (rawValue));
    }

    /** Runs a block of a sine at frequencyHz, the same on every channel. */
    void processTone (int numChannels, int numSamples, float frequencyHz = 220.0f)
    {
        juce::AudioBuffer<float> buffer (numChannels, numSamples);
        for (int i = 0; i < numSamples; ++i)
        {
            const auto sample = 0.3f * (float) std::sin (phase);
            // The phase lives in the fixture and carries over between calls, so blocks of
            // different lengths join into one steady tone. At 220 Hz a sample advances it by about
            // 0.0313 radians.
            phase += juce::MathConstants<double>::twoPi * frequencyHz / sampleRate;
            for (int ch = 0; ch < numChannels; ++ch)
                buffer.setSample (ch, i, sample);
        }
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }

    // Refers to the engine's live values, which the next block may change. Copy the result to
    // compare before and after.
    const EngineParams& engineParams() const { return processor.getEngine().params; }

    KeshdravoAudioProcessor processor;
    double phase = 0.0;
};

// Makes one bus each way, even for a disabled set. That differs from an empty BusesLayout, which
// holds no bus at all.
juce::AudioProcessor::BusesLayout makeLayout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}
} // namespace

// Uses an instance that was never prepared, since a host may ask for all this before playback.
// Selecting program 3 must leave the only program, 0, current, and any index gives the same name.
TEST (Processor, Identity)
{
    KeshdravoAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "KESHDRAVO");
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    processor.setCurrentProgram (3);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "KESHDRAVO");
    EXPECT_EQ (processor.getProgramName (5), "KESHDRAVO");
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 1.2);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getLatencySamples(), 0);
    EXPECT_EQ (processor.getBypassParameter(), nullptr);
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());

    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (processor.getBus (false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (processor.getBus (true, 0)->isEnabledByDefault());
    EXPECT_TRUE (processor.getBus (false, 0)->isEnabledByDefault());

    EXPECT_EQ (processor.detectedHz.load(), 0.0f);
    EXPECT_EQ (processor.snappedHz.load(), 0.0f);
    EXPECT_EQ (processor.confidence.load(), 0.0f);
}

// One block is enough to hand everything over. The gain can be compared exactly because 0 dB is
// 10^0, which is 1 without rounding.
TEST (Processor, FreshInstanceHandsTheEngineItsDefaults)
{
    PreparedProcessor p;
    p.processTone (2, blockSize);

    const auto& e = p.engineParams();
    EXPECT_FALSE (e.tuneOn);
    EXPECT_EQ (e.key, 9);
    EXPECT_EQ (e.scaleMask, 0x4A9);
    EXPECT_FLOAT_EQ (e.glide, 60.0f);
    EXPECT_FLOAT_EQ (e.synth, 0.6f);
    EXPECT_FLOAT_EQ (e.detune, 12.0f);
    EXPECT_FLOAT_EQ (e.sub, 0.4f);
    EXPECT_FLOAT_EQ (e.tone, 2500.0f);
    EXPECT_FLOAT_EQ (e.reso, 3.0f);
    EXPECT_FLOAT_EQ (e.envMod, 0.4f);
    EXPECT_FLOAT_EQ (e.drive, 0.35f);
    EXPECT_FLOAT_EQ (e.verb, 0.25f);
    EXPECT_FLOAT_EQ (e.mix, 1.0f);
    EXPECT_EQ (e.outputGain, 1.0f);
    EXPECT_TRUE (e.levelMatch);
}

TEST (Processor, ContinuousParametersReachTheEngineAsRawValues)
{
    PreparedProcessor p;
    // Pairs each ID with the engine field it must reach, through a member pointer, so two swapped
    // fields would show up as wrong values.
    const struct { const char* id; float raw; float EngineParams::*field; } cases[] {
        { "glide", 250.5f, &EngineParams::glide }, { "synth", 0.123f, &EngineParams::synth },
        { "detune", 33.3f, &EngineParams::detune }, { "sub", 0.9f, &EngineParams::sub },
        { "tone", 777.0f, &EngineParams::tone }, { "reso", 6.25f, &EngineParams::reso },
        { "envmod", 0.05f, &EngineParams::envMod }, { "drive", 1.0f, &EngineParams::drive },
        { "verb", 0.0f, &EngineParams::verb }, { "mix", 0.5f, &EngineParams::mix },
    };

    for (const auto& c : cases)
        p.set (c.id, c.raw);
    // Each of these differs from its default, so the checks below cannot pass on values that were
    // never handed over.
    p.set ("tune", 1.0f);
    p.set ("match", 0.0f);
    p.set ("key", 2.0f);
    p.processTone (2, 64);

    // Exact comparison: the engine must get the stored value with no further scaling or rounding.
    for (const auto& c : cases)
        EXPECT_EQ (p.engineParams().*c.field, p.processor.apvts.getRawParameterValue (c.id)->load()) << c.id;
    // Guards against a stored value that is itself wrong. The requested values lie on their
    // parameters' intervals, so only float rounding may separate the two.
    for (const auto& c : cases)
        EXPECT_NEAR (p.engineParams().*c.field, c.raw, 1.0e-4f) << c.id;

    EXPECT_TRUE (p.engineParams().tuneOn);
    EXPECT_FALSE (p.engineParams().levelMatch);
    EXPECT_EQ (p.engineParams().key, 2);
}

TEST (Processor, EveryScaleIndexGivesItsMask)
{
    PreparedProcessor p;
    const uint16_t expected[] { 0x4A9, 0x5AD, 0x9AD, 0xAB5, 0x4E9, 0x6AD, 0x5AB, 0xFFF,
                                0x4A9 }; // Custom with the degree defaults

    // One instance goes through all the scales, so the mask has to be worked out again after each
    // change. The final step, Custom, must return to the same mask as index 0.
    for (int index = 0; index < 9; ++index)
    {
        p.set ("scale", (float) index);
        p.processTone (2, 32);
        EXPECT_EQ (p.engineParams().scaleMask, expected[index]) << index;
    }
}

// Switch i becomes bit i: 0x091 turns on degrees 0, 4 and 7. With no switch on the mask would be
// empty and leave no note to snap to, so it becomes 0xFFF instead.
TEST (Processor, CustomScaleBuildsItsMaskFromTheDegreeSwitches)
{
    const struct { uint16_t switchesOn; uint16_t mask; } cases[] {
        { 0x000, 0xFFF }, // nothing on: everything allowed
        { 0x001, 0x001 }, // only the root
        { 0x800, 0x800 },
        { 0x091, 0x091 },
        { 0xA5A, 0xA5A },
        { 0xFFF, 0xFFF },
    };

    for (const auto& c : cases)
    {
        PreparedProcessor p;
        p.set ("scale", 8.0f);
        // Writes all the switches, off ones included, because some degrees are on by default and
        // would otherwise add their bits.
        for (int i = 0; i < numCustomDegrees; ++i)
            p.set (customDegreeId (i).toRawUTF8(), (c.switchesOn >> i) & 1 ? 1.0f : 0.0f);

        p.processTone (2, 32);
        EXPECT_EQ (p.engineParams().scaleMask, c.mask) << std::hex << c.switchesOn;
    }

    // The degree switches mean nothing to a fixed scale.
    PreparedProcessor p;
    // Degree 1 is not in Major, so bit 1 would appear in the mask if the switches leaked into a
    // fixed scale.
    p.set ("cust1", 1.0f);
    p.set ("scale", 3.0f);
    p.processTone (2, 32);
    EXPECT_EQ (p.engineParams().scaleMask, 0xAB5);
}

// Rounding or flooring would give other masks. Scale 2.7 must give index 2 and 0x9AD, where
// rounding gives 3. Scale -0.5 must give index 0 and 0x4A9, where flooring gives -1 and 0xFFF.
// Scale 8.9 is still Custom, here with the default degrees.
TEST (Processor, ChoicesAreTruncatedTowardZero)
{
    // A choice's raw value is whole in practice; the hand-over truncates whatever it finds.
    const struct { float key, scale; int32_t engineKey; uint16_t mask; } cases[] {
        { 9.9f, 2.7f, 9, 0x9AD }, { 0.99f, 7.999f, 0, 0xFFF }, { 11.0f, 8.9f, 11, 0x4A9 },
        { 3.0f, 9.0f, 3, 0xFFF }, { 4.0f, -0.5f, 4, 0x4A9 }, { 5.0f, -1.0f, 5, 0xFFF },
    };

    for (const auto& c : cases)
    {
        PreparedProcessor p;
        // Writes the atomic the processor reads. Going through set would snap the fraction away
        // before the processor saw it.
        p.processor.apvts.getRawParameterValue ("key")->store (c.key);
        p.processor.apvts.getRawParameterValue ("scale")->store (c.scale);
        p.processTone (2, 32);
        EXPECT_EQ (p.engineParams().key, c.engineKey) << c.key;
        EXPECT_EQ (p.engineParams().scaleMask, c.mask) << c.scale;
    }
}

// The comparison is strict, so exactly 0.5 is off. Only degree 4 follows the tested value: on, it
// gives 0x010; off, no degree is left and the mask falls back to 0xFFF.
TEST (Processor, SwitchesCountAsOnAboveOneHalf)
{
    const struct { float raw; bool on; } cases[] { { 0.0f, false }, { 0.5f, false }, { 0.5001f, true }, { 1.0f, true } };

    for (const auto& c : cases)
    {
        PreparedProcessor p;
        p.processor.apvts.getRawParameterValue ("tune")->store (c.raw);
        p.processor.apvts.getRawParameterValue ("match")->store (c.raw);
        p.processor.apvts.getRawParameterValue ("scale")->store (8.0f);
        for (int i = 0; i < numCustomDegrees; ++i)
            p.processor.apvts.getRawParameterValue (customDegreeId (i))->store (i == 4 ? c.raw : 0.0f);

        p.processTone (2, 32);
        EXPECT_EQ (p.engineParams().tuneOn, c.on) << c.raw;
        EXPECT_EQ (p.engineParams().levelMatch, c.on) << c.raw;
        EXPECT_EQ (p.engineParams().scaleMask, c.on ? 0x010 : 0xFFF) << c.raw;
    }
}

// Gain is 10^(dB / 20), so -6 dB gives about 0.5012. The limit has to come before the conversion:
// JUCE's decibelsToGain returns 0 at -100 dB and below, so -150 would mute the output instead of
// giving the 0.0631 of -24 dB.
TEST (Processor, OutputDecibelsBecomeLinearGain)
{
    const struct { float db; float gain; float tolerance; float handedDb; } cases[] {
        { -24.0f, 0.0631f, 0.0001f, -24.0f }, { 12.0f, 3.981f, 0.001f, 12.0f }, { 0.0f, 1.0f, 0.0f, 0.0f },
        { -6.0f, 0.5012f, 0.0001f, -6.0f },
        // Outside the range only a raw write reaches: it is held at the range's ends.
        { -99.9f, 0.0631f, 0.0001f, -24.0f }, { -150.0f, 0.0631f, 0.0001f, -24.0f }, { 40.0f, 3.981f, 0.001f, 12.0f },
    };

    for (const auto& c : cases)
    {
        PreparedProcessor p;
        p.processor.apvts.getRawParameterValue ("output")->store (c.db);
        p.processTone (2, 32);
        EXPECT_NEAR (p.engineParams().outputGain, c.gain, c.tolerance) << c.db;
        // Exact, so the limited value must be the one converted, not a value merely close to it.
        EXPECT_EQ (p.engineParams().outputGain, juce::Decibels::decibelsToGain (c.handedDb)) << c.db;
    }
}

TEST (Processor, ReadoutFollowsTheEngineAfterEveryBlock)
{
    PreparedProcessor p;
    p.set ("tune", 1.0f);

    for (int block = 0; block < 200; ++block)
    {
        // Every third block is mono and every second one has 100 samples, so publishing is checked
        // across changes of channel count and length. The tone itself stays continuous.
        p.processTone (block % 3 == 0 ? 1 : 2, block % 2 == 0 ? blockSize : 100);
        const auto& engine = p.processor.getEngine();
        ASSERT_EQ (p.processor.detectedHz.load(), engine.getDetectedHz()) << block;
        ASSERT_EQ (p.processor.snappedHz.load(), engine.getSnappedHz()) << block;
        ASSERT_EQ (p.processor.confidence.load(), engine.getConfidence()) << block;
    }

    // Over a second of a steady voice the engine has found it, so the comparisons above were
    // made with live values, not only the zeros of a fresh instance.
    EXPECT_GT (p.processor.detectedHz.load(), 0.0f);
    EXPECT_GT (p.processor.snappedHz.load(), 0.0f);
    EXPECT_GT (p.processor.confidence.load(), 0.0f);
}

TEST (Processor, EmptyBlocksLeaveEngineAndReadoutUntouched)
{
    PreparedProcessor p;
    p.processTone (2, blockSize);
    // A copy, since engineParams refers to values that a wrongly handled block would change.
    const auto before = p.engineParams();

    // Marks the readout, then changes settings: an empty block must neither read nor publish.
    p.processor.detectedHz.store (123.0f);
    p.processor.snappedHz.store (456.0f);
    p.processor.confidence.store (0.75f);
    p.set ("key", 2.0f);
    p.set ("tune", 1.0f);
    p.set ("output", -12.0f);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> noSamples (2, 0);
    // Covers both ways a block can be empty: channels without samples, then samples without
    // channels. Either one must return before parameters are read or the readout is written.
    p.processor.processBlock (noSamples, midi);
    juce::AudioBuffer<float> noChannels (0, blockSize);
    p.processor.processBlock (noChannels, midi);

    EXPECT_EQ (p.engineParams().key, before.key);
    EXPECT_EQ (p.engineParams().tuneOn, before.tuneOn);
    EXPECT_EQ (p.engineParams().outputGain, before.outputGain);
    EXPECT_EQ (p.processor.detectedHz.load(), 123.0f);
    EXPECT_EQ (p.processor.snappedHz.load(), 456.0f);
    EXPECT_EQ (p.processor.confidence.load(), 0.75f);

    // The next real block picks everything up.
    p.processTone (2, 16);
    // The settings made before the empty blocks were only postponed, and the marker values are now
    // overwritten by the engine's own.
    EXPECT_EQ (p.engineParams().key, 2);
    EXPECT_TRUE (p.engineParams().tuneOn);
    EXPECT_EQ (p.processor.detectedHz.load(), p.processor.getEngine().getDetectedHz());
}

TEST (Processor, EveryChangeBetweenBlocksReachesTheEngine)
{
    // The settings are handed to the engine again only when a value has moved since the last
    // block: each parameter in turn moves after blocks have run, and the engine must then hold
    // exactly what a fresh instance with the same values gets on its first block.
    auto sameSettings = [] (const EngineParams& a, const EngineParams& b)
    {
        return a.tuneOn == b.tuneOn && a.key == b.key && a.scaleMask == b.scaleMask && a.glide == b.glide
            && a.synth == b.synth && a.detune == b.detune && a.sub == b.sub && a.tone == b.tone
            && a.reso == b.reso && a.envMod == b.envMod && a.drive == b.drive && a.verb == b.verb
            && a.mix == b.mix && a.outputGain == b.outputGain && a.levelMatch == b.levelMatch;
    };

    PreparedProcessor moved;
    moved.processTone (2, blockSize);
    moved.processTone (2, blockSize);

    for (const auto& row : parameterTable)
    {
        SCOPED_TRACE (row.id);
        // Another value of the row's own: the custom scale (so that the degree switches count),
        // a switch flipped, a choice one further, a continuous value at the other end.
        float value = row.defaultValue;
        if (std::string (row.id) == "scale")
            value = (float) customScaleIndex;
        else if (row.kind == ParameterRow::Kind::toggle)
            value = row.defaultValue > 0.5f ? 0.0f : 1.0f;
        else if (row.kind == ParameterRow::Kind::choice)
            value = (float) (((int) row.defaultValue + 1) % row.choices->size());
        else
            value = row.defaultValue == row.maximum ? row.minimum : row.maximum;

        moved.set (row.id, value);
        moved.processTone (2, 64);

        PreparedProcessor fresh;
        for (const auto& other : parameterTable)
            fresh.set (other.id, moved.processor.apvts.getRawParameterValue (other.id)->load());
        fresh.processTone (2, 64);

        EXPECT_TRUE (sameSettings (moved.engineParams(), fresh.engineParams()));
    }
}

TEST (Processor, PreparingAgainKeepsTheReadout)
{
    PreparedProcessor p;
    p.processTone (2, blockSize);
    // The markers are not the engine's results, so finding them again proves that neither
    // releasing nor preparing writes the readout. No block is processed in between, as that would
    // publish new values.
    p.processor.detectedHz.store (111.0f);
    p.processor.snappedHz.store (222.0f);
    p.processor.confidence.store (0.5f);

    p.processor.releaseResources();
    p.processor.prepareToPlay (48000.0, 128);

    EXPECT_EQ (p.processor.detectedHz.load(), 111.0f);
    EXPECT_EQ (p.processor.snappedHz.load(), 222.0f);
    EXPECT_EQ (p.processor.confidence.load(), 0.5f);
}

TEST (Processor, ReadoutInterfaceOutlivingItsProcessorStopsAnsweringSafely)
{
    // A host may keep the interface after releasing the instance, and release it late. Under
    // AddressSanitizer the reads below would be reported if the view still pointed at freed memory.
    auto processor = std::make_unique<KeshdravoAudioProcessor>();
    processor->detectedHz.store (220.0f);
    processor->snappedHz.store (233.0f);
    processor->confidence.store (0.9f);

    // Each successful query hands out one reference, which the caller must release. The void
    // pointers take the results.
    void* objects[2] {};
    ASSERT_EQ (processor->queryIAudioProcessor (IKeshdravoReadout_iid, &objects[0]), Steinberg::kResultOk);
    auto* readout = static_cast<IKeshdravoReadout*> (objects[0]);
    ASSERT_EQ (readout->queryInterface (Steinberg::FUnknown_iid, &objects[1]), Steinberg::kResultOk);

    KeshdravoReadoutValues values;
    ASSERT_EQ (readout->getReadout (&values), Steinberg::kResultOk);
    EXPECT_EQ (values.detectedHz, 220.0f);
    EXPECT_EQ (values.snappedHz, 233.0f);
    EXPECT_EQ (values.confidence, 0.9f);
    // A null target is refused with its own code while the processor is still alive, apart from
    // the answer given after it is gone.
    EXPECT_EQ (readout->getReadout (nullptr), Steinberg::kInvalidArgument);

    // Destroys the processor while both references are held, so the view must be told that its
    // source is gone and must not be destroyed with it.
    processor.reset();

    // The marker values show that a refused read leaves the caller's struct as it was, so the
    // return code is what tells whether the values are new.
    KeshdravoReadoutValues untouched { 1.0f, 2.0f, 3.0f };
    EXPECT_EQ (readout->getReadout (&untouched), Steinberg::kResultFalse);
    EXPECT_EQ (untouched.detectedHz, 1.0f);
    EXPECT_EQ (untouched.snappedHz, 2.0f);
    EXPECT_EQ (untouched.confidence, 3.0f);

    // Two references are still out; the last release frees the view.
    EXPECT_EQ (readout->release(), 1u);
    // This pointer was requested as FUnknown, so the cast relies on both interfaces sharing one
    // address. A count of 0 shows that the destroyed processor kept no reference of its own.
    EXPECT_EQ (static_cast<IKeshdravoReadout*> (objects[1])->release(), 0u);
}

TEST (Processor, NonFiniteInputNeverReachesTheOutputAndLeavesNoTrace)
{
    // The same voice through two instances, one of which gets a burst of NaN or infinity where the
    // other gets silence. Every output sample must be finite, and from the block after the burst
    // on the two must sound the same: nothing may linger in a filter, the reverb or a follower.
    constexpr int blocks = 60, burstBlock = 20;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();

    struct Setting { const char* what; std::vector<std::pair<const char*, float>> values; };
    const Setting settings[] {
        { "defaults", {} },
        { "tune on, full reverb and drive", { { "tune", 1.0f }, { "verb", 1.0f }, { "drive", 1.0f } } },
        { "dry only, no level match", { { "mix", 0.0f }, { "match", 0.0f } } },
    };
    // The start and length may run past the block's end, where the position wraps round. So 255
    // with length 2 hits the last and the first sample, and 700 covers the whole block.
    const struct { const char* what; float value; int numChannels; bool bothChannels; int start, length; } bursts[] {
        { "one NaN sample", nan, 2, true, 100, 1 },
        { "NaN burst on the left only", nan, 2, false, 0, 700 },
        { "+Inf burst", inf, 2, true, 31, 300 },
        { "-Inf burst", -inf, 2, true, 255, 2 },
        { "NaN across a whole block, mono", nan, 1, true, 0, blockSize },
        { "+Inf, mono", inf, 1, true, 17, 64 },
    };

    for (const auto& setting : settings)
    {
        for (const auto& burst : bursts)
        {
            SCOPED_TRACE (std::string (setting.what) + ", " + burst.what);
            PreparedProcessor hit, clean;
            for (auto* p : { &hit, &clean })
                for (const auto& [id, value] : setting.values)
                    p->set (id, value);

            for (int block = 0; block < blocks; ++block)
            {
                juce::AudioBuffer<float> hitBuffer (burst.numChannels, blockSize), cleanBuffer (burst.numChannels, blockSize);
                for (int i = 0; i < blockSize; ++i)
                {
                    // Time comes from the block and sample index, so both instances get exactly
                    // the same samples and any later difference must stem from the burst.
                    const auto t = (double) (block * blockSize + i) / sampleRate;
                    const auto sample = (float) (0.3 * std::sin (juce::MathConstants<double>::twoPi * 196.0 * t));
                    for (int ch = 0; ch < burst.numChannels; ++ch)
                    {
                        hitBuffer.setSample (ch, i, sample);
                        cleanBuffer.setSample (ch, i, sample);
                    }
                }

                if (block == burstBlock)
                {
                    for (int i = burst.start; i < burst.start + burst.length; ++i)
                    {
                        const int position = i % blockSize;
                        hitBuffer.setSample (0, position, burst.value);
                        // The reference gets silence at the same places, which sets the rule being
                        // tested: a non-finite sample counts as 0. The second channel follows only
                        // if the burst covers both; otherwise its voice goes on in both instances.
                        cleanBuffer.setSample (0, position, 0.0f);
                        if (burst.bothChannels && burst.numChannels > 1)
                        {
                            hitBuffer.setSample (1, position, burst.value);
                            cleanBuffer.setSample (1, position, 0.0f);
                        }
                    }
                }

                juce::MidiBuffer midi;
                hit.processor.processBlock (hitBuffer, midi);
                clean.processor.processBlock (cleanBuffer, midi);

                for (int ch = 0; ch < burst.numChannels; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                    {
                        ASSERT_TRUE (std::isfinite (hitBuffer.getSample (ch, i))) << "block " << block << " sample " << i;
                        // Compared only after the burst block; within it the output merely has to
                        // be finite. Equality is exact, so even a tiny remainder in a decaying
                        // reverb tail would fail.
                        if (block > burstBlock)
                            ASSERT_EQ (hitBuffer.getSample (ch, i), cleanBuffer.getSample (ch, i)) << "block " << block << " sample " << i;
                    }
            }

            // The readout is published separately from the audio, so finite samples alone would
            // not prove it.
            EXPECT_TRUE (std::isfinite (hit.processor.detectedHz.load()));
            EXPECT_TRUE (std::isfinite (hit.processor.snappedHz.load()));
            EXPECT_TRUE (std::isfinite (hit.processor.confidence.load()));
        }
    }
}

TEST (Processor, AbsurdlyLoudInputGivesFiniteOutputAndRecovers)
{
    // Finite but far beyond any real signal: whatever overflows inside, the host gets finite
    // samples, and a normal voice afterwards is heard again within a block.
    for (const float level : { 1.0e20f, 3.0e38f })
    {
        // Squaring 1e20 already exceeds the float limit of about 3.4e38, while 3e38 lies so near
        // it that doubling is enough. The two levels therefore overflow at different kinds of
        // steps.
        SCOPED_TRACE (level);
        PreparedProcessor p;
        p.set ("verb", 1.0f);
        // Above the parameter's range, so set brings it to the maximum of 8.
        p.set ("reso", 12.0f);

        for (int block = 0; block < 40; ++block)
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            // Ten loud blocks, then thirty at a normal level.
            const float amplitude = block < 10 ? level : 0.3f;
            for (int i = 0; i < blockSize; ++i)
            {
                const auto t = (double) (block * blockSize + i) / sampleRate;
                const auto sample = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * 196.0 * t);
                buffer.setSample (0, i, sample);
                buffer.setSample (1, i, sample);
            }

            juce::MidiBuffer midi;
            p.processor.processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << "block " << block;

            // Blocks 10 and 11 are already at the normal level but are checked only for finite
            // samples. From 12 on, silence would mean that the overflow had left the processor
            // stuck.
            if (block >= 12)
                EXPECT_GT (buffer.getMagnitude (0, blockSize), 0.01f) << "block " << block;
        }
    }
}

TEST (Processor, AcceptsMonoOrStereoThroughAndMonoIntoStereo)
{
    using Set = juce::AudioChannelSet;
    // The set itself decides, not the channel count: two discrete channels are refused although
    // stereo is accepted. Both sides must be enabled, and stereo into mono is refused because
    // nothing defines a downmix here.
    const struct { Set in, out; bool accepted; } cases[] {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::disabled(), false },
        { Set::stereo(), Set::disabled(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false },
        { Set::createLCR(), Set::createLCR(), false },
        { Set::discreteChannels (2), Set::discreteChannels (2), false },
    };

    KeshdravoAudioProcessor processor;
    for (const auto& c : cases)
    {
        const auto layout = makeLayout (c.in, c.out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }

    // A layout without any bus counts as disabled.
    EXPECT_FALSE (processor.checkBusesLayoutSupported (juce::AudioProcessor::BusesLayout()));

    // Negotiation goes through the same check.
    EXPECT_TRUE (processor.setBusesLayout (makeLayout (Set::mono(), Set::mono())));
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 1);
    // A refused layout must leave the accepted one in place, hence the output count of 1 checked
    // again below.
    EXPECT_FALSE (processor.setBusesLayout (makeLayout (Set::stereo(), Set::mono())));
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 1);
    EXPECT_TRUE (processor.setBusesLayout (makeLayout (Set::mono(), Set::stereo())));
    EXPECT_EQ (processor.getTotalNumInputChannels(), 1);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
    EXPECT_TRUE (processor.setBusesLayout (makeLayout (Set::stereo(), Set::stereo())));
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
}

TEST (Processor, MonoInputOnStereoOutputIsTheVoiceOnBothSides)
{
    // A host hands over the input in the first channel; the second channel is output only and
    // holds whatever the host left there.
    PreparedProcessor monoToStereo;
    // The layout has to be set before preparing. The fixture has already prepared for stereo in
    // and out, so prepareToPlay is called again for the new channel counts.
    ASSERT_TRUE (monoToStereo.processor.setBusesLayout (makeLayout (juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo())));
    monoToStereo.processor.prepareToPlay (sampleRate, blockSize);
    PreparedProcessor stereo;

    for (auto* p : { &monoToStereo, &stereo })
        p->set ("mix", 0.5f);   // the dry half shows where each side's input came from

    juce::MidiBuffer midi;
    for (int block = 0; block < 40; ++block)
    {
        juce::AudioBuffer<float> hostBuffer (2, blockSize), stereoBuffer (2, blockSize);
        for (int i = 0; i < blockSize; ++i)
        {
            // About 220 Hz at this sample rate. The same expression fills both instances, so their
            // inputs match exactly.
            const auto sample = 0.4f * std::sin (0.0314f * (float) (block * blockSize + i));
            hostBuffer.setSample (0, i, sample);
            // A constant unlike the voice. If the right input were read, it would show in the dry
            // half and break the comparison.
            hostBuffer.setSample (1, i, 0.9f);
            stereoBuffer.setSample (0, i, sample);
            stereoBuffer.setSample (1, i, sample);
        }

        monoToStereo.processor.processBlock (hostBuffer, midi);
        stereo.processor.processBlock (stereoBuffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_EQ (hostBuffer.getSample (ch, i), stereoBuffer.getSample (ch, i)) << ch << ":" << block << ":" << i;
    }
}

TEST (Processor, MonoBlockTreatsTheVoiceAsBothChannels)
{
    // The engine gets a null right channel and works as if the right channel were the left one.
    PreparedProcessor mono;
    // Mono both ways, prepared again afterwards because the fixture was prepared as stereo.
    ASSERT_TRUE (mono.processor.setBusesLayout (makeLayout (juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono())));
    mono.processor.prepareToPlay (sampleRate, blockSize);
    PreparedProcessor stereo;

    juce::MidiBuffer midi;
    for (int block = 0; block < 40; ++block)
    {
        juce::AudioBuffer<float> monoBuffer (1, blockSize), stereoBuffer (2, blockSize);
        for (int i = 0; i < blockSize; ++i)
        {
            const auto sample = 0.4f * std::sin (0.0314f * (float) (block * blockSize + i));
            monoBuffer.setSample (0, i, sample);
            stereoBuffer.setSample (0, i, sample);
            stereoBuffer.setSample (1, i, sample);
        }

        mono.processor.processBlock (monoBuffer, midi);
        stereo.processor.processBlock (stereoBuffer, midi);

        // The mono block has only a left side, so it is compared with the left of a stereo run
        // given the voice on both channels. Summing a missing channel as silence would change the
        // level and fail here.
        for (int i = 0; i < blockSize; ++i)
            ASSERT_EQ (monoBuffer.getSample (0, i), stereoBuffer.getSample (0, i)) << block << ":" << i;
    }

    // The pitch result must agree as well as the audio.
    EXPECT_EQ (mono.processor.snappedHz.load(), stereo.processor.snappedHz.load());
}

// The buffer has one channel more than the default stereo layout. Each channel starts 1.0 above
// the one before, so data copied from another channel would be noticed.
TEST (Processor, ChannelsBeyondTheSecondAreNotTouched)
{
    PreparedProcessor p;
    juce::AudioBuffer<float> buffer (3, 64);
    for (int i = 0; i < 64; ++i)
        for (int ch = 0; ch < 3; ++ch)
            buffer.setSample (ch, i, 0.01f * (float) (i + 100 * ch));

    juce::MidiBuffer midi;
    p.processor.processBlock (buffer, midi);

    // Repeats the expression that filled channel 2, so the values can be compared exactly.
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (buffer.getSample (2, i), 0.01f * (float) (i + 200)) << i;
}
