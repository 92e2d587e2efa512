#include "processor/PluginProcessor.h"
#include "processor/ReadoutView.h"
#include "processor/StateBlock.h"
#include "editor/PluginEditor.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace
{
    // Type of the state tree's root; a restored document must carry it too (in any letter case).
    const char* const stateType = "KESHDRAVO";

    /** Truncates a choice's raw value toward zero. A value no int can hold (only a host that
        pushes NaN could produce one) reads as 0 rather than an undefined conversion.
    */
    int32_t truncateTowardZero (float value) noexcept
    {
        return std::abs (value) < 2147483648.0f ? (int32_t) value : 0;
    }

    /** Stops the parameter tree's timer and, off the message thread, waits until the message thread
        has finished the work in hand.

        The tree writes its values from a timer on the message thread. An LV2 host, and a VST3 host
        that gives the plug-in no run loop, destroys the plug-in on a thread of its own while the
        plug-in's message thread goes on: a timer callback already under way would read the tree as
        it is taken apart (seen as a use after free under the sanitizers). Once the timer is stopped
        no new callback starts; a message posted now runs only after the one in hand has returned.
        A message thread that dispatches nothing at all cannot be running a callback either, so the
        wait is bounded and a host is never held for long.
    */
    void stopParameterTreeTimer (juce::AudioProcessorValueTreeState& tree)
    {
        constexpr int maxWaitMs = 500;

        // The tree's timer is a private base; this cast is the one way to stop it early.
        ((juce::Timer&) tree).stopTimer();

        auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

        // On the message thread, or holding its lock (JUCE's VST3 wrapper destroys under it), the
        // message thread is not inside any callback: nothing to wait for.
        if (messageManager == nullptr || messageManager->currentThreadHasLockedMessageManager())
            return;

        auto workInHandDone = std::make_shared<juce::WaitableEvent>();

        if (juce::MessageManager::callAsync ([workInHandDone] { workInHandDone->signal(); }))
            workInHandDone->wait (maxWaitMs);
    }
}

KeshdravoAudioProcessor::KeshdravoAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, stateType, createParameterLayout()),
      raw (apvts),
      readoutView (KeshdravoReadoutView::create (*this))
{
}

KeshdravoAudioProcessor::~KeshdravoAudioProcessor()
{
    stopParameterTreeTimer (apvts);
}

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

// JUCE's wrappers pass a host's values on unchecked, so the tree can hold NaN, infinities or
// values far outside a range; this is the one place they are made sound for the engine.
float KeshdravoAudioProcessor::BoundedValue::load() const noexcept
{
    const auto raw = value->load();
    return std::isfinite (raw) ? juce::jlimit (minimum, maximum, raw) : defaultValue;
}

KeshdravoAudioProcessor::RawValues::RawValues (juce::AudioProcessorValueTreeState& tree)
{
    for (int i = 0; i < numParameters; ++i)
    {
        auto* parameter = tree.getParameter (parameterTable[i].id);
        jassert (parameter != nullptr);   // the tree is made from the same table
        const auto& range = parameter->getNormalisableRange();
        // The default as the tree gives it to a fresh instance.
        values[(size_t) i] = BoundedValue { tree.getRawParameterValue (parameterTable[i].id), range.start, range.end,
                                            parameter->convertFrom0to1 (parameter->getDefaultValue()) };
    }

    size_t continuousCount = 0, choiceCount = 0, toggleCount = 0;

    for (int i = 0; i < numParameters; ++i)
    {
        const auto& row = parameterTable[i];
        const auto& value = values[(size_t) i];

        if (row.continuousTarget != nullptr)
            continuousTargets[continuousCount++] = { value, row.continuousTarget, row.toEngine };
        else if (row.choiceTarget != nullptr)
            choiceTargets[choiceCount++] = { value.value, row.choiceTarget };
        else if (row.toggleTarget != nullptr)
            toggleTargets[toggleCount++] = { value.value, row.toggleTarget };
    }
}

EngineParams KeshdravoAudioProcessor::RawValues::toEngine() const noexcept
{
    EngineParams params;

    for (const auto& target : choiceTargets)
        params.*target.member = truncateTowardZero (target.value->load());

    for (const auto& target : toggleTargets)
        params.*target.member = target.value->load() > 0.5f;

    for (const auto& target : continuousTargets)
    {
        const auto value = target.value.load();
        params.*target.member = target.toEngine != nullptr ? target.toEngine (value) : value;
    }

    constexpr int scaleRow = parameterIndex ("scale");
    const auto scaleIndex = truncateTowardZero (values[(size_t) scaleRow].value->load());

    if (scaleIndex == customScaleIndex)
    {
        uint16_t scaleMask = 0;

        for (int n = 0; n < numCustomDegrees; ++n)
            if (values[(size_t) (firstCustomDegree + n)].value->load() > 0.5f)
                scaleMask = (uint16_t) (scaleMask | (1u << n));

        // No degree switched on would leave nothing to snap to: allow all twelve instead.
        params.scaleMask = scaleMask != 0 ? scaleMask : uint16_t (0xFFF);
    }
    else
    {
        params.scaleMask = scaleMaskForIndex (scaleIndex);
    }

    return params;
}

bool KeshdravoAudioProcessor::HandedOver::update (const RawValues& raw) noexcept
{
    // A value the host moves between this check and the hand-over is read by the hand-over
    // itself, and seen as changed once more by the next block's check: nothing is ever missed.
    uint32_t differences = any ? 0u : 1u;

    for (size_t i = 0; i < bits.size(); ++i)
    {
        const float value = raw.values[i].value->load (std::memory_order_relaxed);
        uint32_t valueBits;
        std::memcpy (&valueBits, &value, sizeof valueBits);
        differences |= valueBits ^ bits[i];
        bits[i] = valueBits;
    }

    any = true;
    return differences != 0;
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

    // Converting all 27 values costs more than comparing them, and between a host's moves they
    // stay the same for many blocks.
    if (handedOver.update (raw))
        engine.params = raw.toEngine();

    float* const left = buffer.getWritePointer (0);
    float* const right = numChannels >= 2 ? buffer.getWritePointer (1) : nullptr;

    // The engine makes every NaN or infinity in the input silence before it reads it, and never
    // hands one back (should the chain overflow, the block comes out silent and it starts afresh).
    engine.process (left, right, numSamples);

    // Each readout value stands on its own (a reader may see two blocks' values side by side
    // whatever the ordering), so a plain release store does: the default, sequentially
    // consistent one is a locked exchange on x86-64, a full barrier three times a block.
    detectedHz.store (engine.getDetectedHz(), std::memory_order_release);
    snappedHz.store (engine.getSnappedHz(), std::memory_order_release);
    confidence.store (engine.getConfidence(), std::memory_order_release);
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
    writeStateBlock (apvts.copyState(), destData);
}

void KeshdravoAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = readStateBlock (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateType))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    removeNotANumberValues (tree);
    appendMissingParameters (tree, apvts);

    // Foreign content is kept and saved again; a state is taken on only if that save reads back.
    if (! savesWithinLimits (tree))
        return;

    apvts.replaceState (tree);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KeshdravoAudioProcessor();
}
