// What a host can hand the processor that it should not: parameter values that are not numbers or
// lie far outside their ranges, and sample rates from 1 Hz to 1e9 Hz and beyond. Nothing may crash,
// the output must stay finite, and the sound must come back once the host behaves again.

#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 256;

const float notANumber = std::numeric_limits<float>::quiet_NaN();
const float infinity = std::numeric_limits<float>::infinity();
const float denormal = std::numeric_limits<float>::denorm_min() * 1000.0f;

/** Every continuous parameter with the engine setting it becomes; output is handed over as gain. */
struct FloatParameter { const char* id; float EngineParams::*field; bool decibels; };
const FloatParameter floatParameters[] {
    { "glide", &EngineParams::glide, false }, { "synth", &EngineParams::synth, false },
    { "detune", &EngineParams::detune, false }, { "sub", &EngineParams::sub, false },
    { "tone", &EngineParams::tone, false }, { "reso", &EngineParams::reso, false },
    { "envmod", &EngineParams::envMod, false }, { "drive", &EngineParams::drive, false },
    { "verb", &EngineParams::verb, false }, { "mix", &EngineParams::mix, false },
    { "output", &EngineParams::outputGain, true },
};

const float badValues[] { notANumber, infinity, -infinity, 1.0e30f, -1.0e30f, denormal, -denormal };

/** A sung-like tone: three harmonics of a fundamental with a slow vibrato, on both channels. */
struct VoiceSource
{
    explicit VoiceSource (double rate, double hz = 196.0) : rate (rate), hz (hz) {}

    juce::AudioBuffer<float> next (int numSamples)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        for (int i = 0; i < numSamples; ++i)
        {
            const double vibrato = 1.0 + 0.004 * std::sin (juce::MathConstants<double>::twoPi * 5.0 * (double) sample++ / rate);
            phase += juce::MathConstants<double>::twoPi * hz * vibrato / rate;
            const auto x = (float) (0.3 * (std::sin (phase) + 0.5 * std::sin (2.0 * phase) + 0.25 * std::sin (3.0 * phase)) / 1.75);
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }
        return buffer;
    }

    double rate, hz, phase = 0.0;
    long long sample = 0;
};

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;
    return true;
}

bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (ch, i) != b.getSample (ch, i))
                return false;
    return true;
}

void process (KeshdravoAudioProcessor& processor, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
}

std::atomic<float>& rawValue (KeshdravoAudioProcessor& processor, const char* id)
{
    return *processor.apvts.getRawParameterValue (id);
}

std::string describe (const char* id, float value, bool tuneOn)
{
    return std::string (id) + " = " + std::to_string (value) + (tuneOn ? ", tune on" : ", tune off");
}
} // namespace

TEST (HostValues, EveryContinuousParameterReachesTheEngineSound)
{
    // Whatever the tree holds, the engine gets a finite value inside the parameter's range: the
    // default for NaN and infinities, the nearest end of the range for anything outside it.
    for (const auto& parameter : floatParameters)
    {
        for (float value : badValues)
        {
            SCOPED_TRACE (describe (parameter.id, value, false));
            KeshdravoAudioProcessor processor, fresh;
            for (auto* p : { &processor, &fresh })
                p->prepareToPlay (sampleRate, blockSize);

            rawValue (processor, parameter.id).store (value);
            VoiceSource voice (sampleRate);
            auto buffer = voice.next (blockSize);
            process (processor, buffer);
            process (fresh, buffer);

            const auto& range = processor.apvts.getParameter (parameter.id)->getNormalisableRange();
            const float expectedOwnUnit = std::isfinite (value) ? juce::jlimit (range.start, range.end, value)
                                                                : rawValue (fresh, parameter.id).load();
            const float expected = parameter.decibels ? juce::Decibels::decibelsToGain (expectedOwnUnit) : expectedOwnUnit;
            const float handed = processor.getEngine().params.*parameter.field;

            // Inside processBlock denormals count as zero, so a denormal may arrive as 0.
            EXPECT_NEAR (handed, expected, 1.0e-30f);
            EXPECT_TRUE (parameter.decibels || (range.start <= handed && handed <= range.end)) << handed;
            if (! std::isfinite (value))
                EXPECT_EQ (handed, fresh.getEngine().params.*parameter.field);
        }
    }
}

TEST (HostValues, BadValuesNeitherCrashNorSilenceAndTheSoundComesBack)
{
    // Every continuous parameter gets every bad value for a while, with the correction on and off.
    // All output must be finite. Once the host sets a normal value again the voice must be heard;
    // after a host reset on top the instance must sound exactly like a fresh one.
    constexpr int blocksBefore = 8, badBlocks = 8, blocksAfter = 12, blocksAfterReset = 12;

    for (bool tuneOn : { false, true })
    {
        for (const auto& parameter : floatParameters)
        {
            for (float value : badValues)
            {
                SCOPED_TRACE (describe (parameter.id, value, tuneOn));
                KeshdravoAudioProcessor processor;
                rawValue (processor, "tune").store (tuneOn ? 1.0f : 0.0f);
                processor.prepareToPlay (sampleRate, blockSize);
                const float normal = rawValue (processor, parameter.id).load();

                VoiceSource voice (sampleRate);
                bool finite = true;
                double sumOfSquaresAfter = 0.0;

                for (int block = 0; block < blocksBefore + badBlocks + blocksAfter; ++block)
                {
                    rawValue (processor, parameter.id).store (block >= blocksBefore && block < blocksBefore + badBlocks ? value : normal);
                    auto buffer = voice.next (blockSize);
                    process (processor, buffer);
                    finite = finite && allFinite (buffer);

                    if (block >= blocksBefore + badBlocks + blocksAfter / 2)
                        for (int i = 0; i < blockSize; ++i)
                            sumOfSquaresAfter += (double) buffer.getSample (0, i) * buffer.getSample (0, i);
                }

                EXPECT_TRUE (finite);
                EXPECT_GT (std::sqrt (sumOfSquaresAfter / (blocksAfter / 2 * blockSize)), 0.02);

                // The host resets (a transport stop, a re-activation) and goes on with the same voice.
                rawValue (processor, parameter.id).store (value);
                for (int block = 0; block < badBlocks; ++block)
                {
                    auto buffer = voice.next (blockSize);
                    process (processor, buffer);
                    finite = finite && allFinite (buffer);
                }
                EXPECT_TRUE (finite);

                rawValue (processor, parameter.id).store (normal);
                processor.reset();

                KeshdravoAudioProcessor fresh;
                rawValue (fresh, "tune").store (tuneOn ? 1.0f : 0.0f);
                fresh.prepareToPlay (sampleRate, blockSize);

                for (int block = 0; block < blocksAfterReset; ++block)
                {
                    auto buffer = voice.next (blockSize);
                    juce::AudioBuffer<float> copy (buffer);
                    process (processor, buffer);
                    process (fresh, copy);
                    ASSERT_TRUE (sameSamples (buffer, copy)) << "block " << block << " after the reset";
                }
            }
        }
    }
}

TEST (HostRates, EveryRateAHostCanAnnounceIsSafe)
{
    // One instance, prepared again for every rate as a host changing its rate would. Inside the
    // supported range the voice's pitch is found; at any other rate the input comes back as it
    // went in and no pitch is ever reported.
    const double rates[] { 1.0, 7999.0, 8000.0, 44100.0, 192000.0, 384000.0, 768000.0, 768001.0, 2.46e6, 2.8224e6,
                           1.0e9, 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(), 48000.0 };
    constexpr double toneHz = 440.0;
    constexpr int preparedBlock = 512;

    KeshdravoAudioProcessor processor;
    rawValue (processor, "tune").store (1.0f);

    for (double rate : rates)
    {
        SCOPED_TRACE (rate);
        const bool supported = 8000.0 <= rate && rate <= 768000.0;
        processor.prepareToPlay (rate, preparedBlock);

        const int blocks = supported ? (int) (0.4 * rate) / preparedBlock + 1 : 64;
        VoiceSource voice (supported ? rate : 44100.0, toneHz);
        bool finite = true, reported = false, changed = false;

        for (int block = 0; block < blocks; ++block)
        {
            auto buffer = voice.next (preparedBlock);
            juce::AudioBuffer<float> input (buffer);
            process (processor, buffer);
            finite = finite && allFinite (buffer);
            reported = reported || processor.detectedHz.load() > 0.0f || processor.confidence.load() > 0.0f;
            changed = changed || ! sameSamples (buffer, input);
        }

        EXPECT_TRUE (finite);
        EXPECT_EQ (changed, supported);

        if (supported)
            EXPECT_NEAR (1200.0 * std::log2 (processor.detectedHz.load() / toneHz), 0.0, 15.0);
        else
            EXPECT_FALSE (reported);
    }
}
