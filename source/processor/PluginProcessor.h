#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

#include "engine/VoiceEngine.h"
#include "processor/Parameters.h"

class KeshdravoReadoutView;

class KeshdravoAudioProcessor : public juce::AudioProcessor,
                                public juce::VST3ClientExtensions
{
public:
    KeshdravoAudioProcessor();
    ~KeshdravoAudioProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    const juce::String getName() const override { return "KESHDRAVO"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void reset() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock; // the double-precision path stays the framework's
    bool isBusesLayoutSupported (const BusesLayout&) const override;

    double getTailLengthSeconds() const override { return 1.2; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "KESHDRAVO"; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** Lets a VST3 host reach the pitch readout through our own interface (see ReadoutExtension.cpp). */
    int32_t queryIAudioProcessor (const Steinberg::TUID iid, void** obj) override;

    /** The engine as the last block left it, including the settings it was handed. */
    const VoiceEngine& getEngine() const noexcept { return engine; }

    juce::AudioProcessorValueTreeState apvts;

    // The pitch readout, written by the audio thread after each block, read by the editor.
    std::atomic<float> detectedHz { 0.0f };
    std::atomic<float> snappedHz { 0.0f };
    std::atomic<float> confidence { 0.0f };

private:
    VoiceEngine engine;

    /** A parameter's value in the tree, with the range and default from its layout that make
        a continuous one sound for the engine. */
    struct BoundedValue
    {
        std::atomic<float>* value;
        float minimum, maximum, defaultValue;

        /** The value within the range; NaN or infinity (a host can send anything) reads as the default. */
        float load() const noexcept;
    };

    /** The tree's value of every parameter, by row of parameterTable. The tree owns them for the
        processor's whole life and never moves them, so they are found by ID once, here, and
        the audio thread only loads them. */
    struct RawValues
    {
        explicit RawValues (juce::AudioProcessorValueTreeState&);

        /** Every row's value handed to the member its row names, and the scale mask. */
        EngineParams toEngine() const noexcept;

        std::array<BoundedValue, numParameters> values;

        // The rows that name a member, sorted by kind once here: handing them over before every
        // block then runs three short loops without asking each of the table's rows what it is
        // (asked row by row, the hand-over was about 500 instructions a block, a third of the
        // processor's own cost around the engine at 64-sample blocks).
        struct ContinuousTarget { BoundedValue value; float EngineParams::* member; float (*toEngine) (float); };
        struct ChoiceTarget     { const std::atomic<float>* value; int32_t EngineParams::* member; };
        struct ToggleTarget     { const std::atomic<float>* value; bool EngineParams::* member; };

        std::array<ContinuousTarget, numRowsWithTarget (&ParameterRow::continuousTarget)> continuousTargets;
        std::array<ChoiceTarget, numRowsWithTarget (&ParameterRow::choiceTarget)> choiceTargets;
        std::array<ToggleTarget, numRowsWithTarget (&ParameterRow::toggleTarget)> toggleTargets;
    };

    /** The raw values as the last hand-over to the engine saw them, bit for bit: a block whose
        values are all still the same keeps the settings the engine has. Read and written by the
        audio thread only. */
    struct HandedOver
    {
        std::array<uint32_t, numParameters> bits {};
        bool any = false;

        /** Notes the values as they are now; true when one has changed since the last call (or
            nothing was handed over yet). */
        bool update (const RawValues&) noexcept;
    };

    const RawValues raw;
    HandedOver handedOver;

    // What a VST3 host gets when it asks for the readout interface. The processor's reference is
    // dropped (and the view told its owner is gone) when the processor is destroyed; a host that
    // still holds the interface keeps the view itself alive.
    struct ReadoutViewReleaser { void operator() (KeshdravoReadoutView*) const noexcept; };
    std::unique_ptr<KeshdravoReadoutView, ReadoutViewReleaser> readoutView;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeshdravoAudioProcessor)
};
