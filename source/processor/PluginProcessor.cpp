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
}

KeshdravoAudioProcessor::KeshdravoAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, stateType, createParameterLayout()),
      customDegreeIds (makeCustomDegreeIds()),
      readoutView (std::make_unique<KeshdravoReadoutView> (*this))
{
}

KeshdravoAudioProcessor::~KeshdravoAudioProcessor() = default;

// Hosts prepare, reset and release from threads of their own while their audio thread may be
// inside processBlock (Ardour re-activates an insert from its session thread while the engine
// runs). Every plug-in wrapper holds the callback lock around processBlock, so taking it here
// keeps the engine from being resized or cleared under a block in progress; the audio thread
// itself takes no lock of ours.
void KeshdravoAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const juce::ScopedLock lock (getCallbackLock());
    engine.prepare (sampleRate, maximumExpectedSamplesPerBlock);
}

void KeshdravoAudioProcessor::reset()
{
    const juce::ScopedLock lock (getCallbackLock());
    engine.reset();
}

void KeshdravoAudioProcessor::releaseResources()
{
    // The engine keeps its buffers until the next prepare or its end: a host may process again
    // without preparing first, and nothing it may still be using is freed here.
    const juce::ScopedLock lock (getCallbackLock());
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

    // Output channels without an input of their own: a mono voice feeds both sides of a stereo
    // output; anything else starts silent.
    const int numInputs = getTotalNumInputChannels();
    const int lastOutputToFill = juce::jmin (getTotalNumOutputChannels(), numChannels);
    for (int channel = numInputs; channel < lastOutputToFill; ++channel)
    {
        if (numInputs == 1)
            buffer.copyFrom (channel, 0, buffer, 0, 0, numSamples);
        else
            buffer.clear (channel, 0, numSamples);
    }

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

    engine.process (buffer.getWritePointer (0),
                    numChannels >= 2 ? buffer.getWritePointer (1) : nullptr,
                    numSamples);

    detectedHz.store (engine.getDetectedHz());
    snappedHz.store (engine.getSnappedHz());
    confidence.store (engine.getConfidence());
}

bool KeshdravoAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // A missing bus reads as the disabled (empty) set, which is refused below.
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    // Mono or stereo straight through, or a mono voice onto a stereo output. The channel counts
    // are listed once more for the wrappers (JucePlugin_PreferredChannelConfigurations).
    return (in == out && (out == mono || out == stereo)) || (in == mono && out == stereo);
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
