#include "processor/PluginProcessor.h"
#include "processor/ReadoutView.h"
#include "processor/StateBlock.h"
#include "editor/PluginEditor.h"

#include <cmath>

namespace
{
    // Type of the state tree's root; a restored document must carry it too (in any letter case).
    const char* const stateType = "KESHDRAVO";

    std::array<juce::String, numCustomDegrees> makeCustomDegreeIds()
    {
        std::array<juce::String, numCustomDegrees> ids;

        for (int i = 0; i < numCustomDegrees; ++i)
            ids[(size_t) i] = customDegreeId (i);

        return ids;
    }

    /** Truncates a choice's raw value toward zero. A value no int can hold (only a host that
        pushes NaN could produce one) reads as 0 rather than an undefined conversion.
    */
    int32_t truncateTowardZero (float value) noexcept
    {
        return std::abs (value) < 2147483648.0f ? (int32_t) value : 0;
    }

    /** Replaces every NaN and infinity in the first numSamples of data with silence. A single one
        from the host or an upstream plug-in would otherwise settle in the filters' and reverb's
        memories and keep the output silent or noisy until the instance is re-created.
    */
    void silenceNonFiniteSamples (float* data, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
            data[i] = std::isfinite (data[i]) ? data[i] : 0.0f;
    }

    bool allFinite (const float* data, int numSamples) noexcept
    {
        bool finite = true;

        for (int i = 0; i < numSamples; ++i)
            finite &= (bool) std::isfinite (data[i]);

        return finite;
    }
}

KeshdravoAudioProcessor::KeshdravoAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, stateType, createParameterLayout()),
      customDegreeIds (makeCustomDegreeIds()),
      readoutView (KeshdravoReadoutView::create (*this))
{
}

KeshdravoAudioProcessor::~KeshdravoAudioProcessor() = default;

void KeshdravoAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    engine.prepare (sampleRate, maximumExpectedSamplesPerBlock);
}

float KeshdravoAudioProcessor::readRaw (juce::StringRef parameterId) const noexcept
{
    // The tree's lookup takes a StringRef and searches a map: no allocation, no lock.
    if (auto* value = apvts.getRawParameterValue (parameterId))
        return value->load();

    return 0.0f;
}

void KeshdravoAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    const int lastOutputToClear = juce::jmin (getTotalNumOutputChannels(), numChannels);
    for (int channel = getTotalNumInputChannels(); channel < lastOutputToClear; ++channel)
        buffer.clear (channel, 0, numSamples);

    if (numChannels == 0 || numSamples == 0)
        return;

    const auto tune = readRaw ("tune");
    const auto key = readRaw ("key");
    const auto scaleIndex = truncateTowardZero (readRaw ("scale"));

    uint16_t scaleMask = 0;

    if (scaleIndex == customScaleIndex)
    {
        for (int i = 0; i < numCustomDegrees; ++i)
            if (readRaw (customDegreeIds[(size_t) i]) > 0.5f)
                scaleMask = (uint16_t) (scaleMask | (1u << i));

        // No degree switched on would leave nothing to snap to: allow all twelve instead.
        if (scaleMask == 0)
            scaleMask = 0xFFF;
    }
    else
    {
        scaleMask = scaleMaskForIndex (scaleIndex);
    }

    const auto glide = readRaw ("glide");
    const auto synth = readRaw ("synth");
    const auto detune = readRaw ("detune");
    const auto sub = readRaw ("sub");
    const auto tone = readRaw ("tone");
    const auto reso = readRaw ("reso");
    const auto envMod = readRaw ("envmod");
    const auto drive = readRaw ("drive");
    const auto verb = readRaw ("verb");
    const auto mix = readRaw ("mix");
    const auto outputDb = readRaw ("output");
    const auto match = readRaw ("match");

    engine.params = EngineParams { tune > 0.5f,
                                   truncateTowardZero (key),
                                   scaleMask,
                                   glide,
                                   synth,
                                   detune,
                                   sub,
                                   tone,
                                   reso,
                                   envMod,
                                   drive,
                                   verb,
                                   mix,
                                   juce::Decibels::decibelsToGain (outputDb),
                                   match > 0.5f };

    float* const left = buffer.getWritePointer (0);
    float* const right = numChannels >= 2 ? buffer.getWritePointer (1) : nullptr;

    silenceNonFiniteSamples (left, numSamples);
    if (right != nullptr)
        silenceNonFiniteSamples (right, numSamples);

    engine.process (left, right, numSamples);

    // Finite input can still overflow somewhere in the chain when it is absurdly loud. A host must
    // never get a NaN or infinity back, and the chain must not stay stuck on one: start it afresh.
    if (! allFinite (left, numSamples) || (right != nullptr && ! allFinite (right, numSamples)))
    {
        engine.reset();
        buffer.clear (0, numSamples);
    }

    detectedHz.store (engine.getDetectedHz());
    snappedHz.store (engine.getSnappedHz());
    confidence.store (engine.getConfidence());
}

bool KeshdravoAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // A missing bus reads as the disabled (empty) set, which is refused below.
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    if (in != out)
        return false;

    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

juce::AudioProcessorEditor* KeshdravoAudioProcessor::createEditor()
{
    return new KeshdravoAudioProcessorEditor (*this);
}

void KeshdravoAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // JUCE's envelope: "VC2!", the text length, the XML on one line, a closing zero byte.
    if (auto xml = apvts.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void KeshdravoAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = readStateBlock (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateType))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    removeNotANumberValues (tree);
    appendMissingParameters (tree, apvts);
    apvts.replaceState (tree);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KeshdravoAudioProcessor();
}
