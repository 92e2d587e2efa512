#pragma once

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace keshfuzz
{
/** A host's memory stream: the bytes of a preset or a project's chunk, readable and writable
    from any position, with its size on request (the wrapper asks for it before reading). */
class MemoryStream final : public Steinberg::IBStream,
                           public Steinberg::ISizeableStream
{
public:
    MemoryStream() = default;
    MemoryStream (const uint8_t* data, size_t size) : bytes (data, data + size) {}

    const std::vector<uint8_t>& getBytes() const noexcept { return bytes; }

    Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override;
    Steinberg::tresult PLUGIN_API write (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesWritten) override;
    Steinberg::tresult PLUGIN_API seek (Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override;
    Steinberg::tresult PLUGIN_API tell (Steinberg::int64* pos) override;
    Steinberg::tresult PLUGIN_API getStreamSize (Steinberg::int64& size) override;
    Steinberg::tresult PLUGIN_API setStreamSize (Steinberg::int64 size) override;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    // The host owns the stream; the plug-in's references neither keep nor free it.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    std::vector<uint8_t> bytes;
    size_t position = 0;
};

/** One parameter change a host sends with a block: the value lands at the block's start. */
struct ParameterChange
{
    Steinberg::Vst::ParamID id = 0;
    double normalisedValue = 0.0;
};

/** A VST3 module loaded and driven as a DAW drives it: the factory's component and its edit
    controller, initialised with a host context and connected to each other, set up for stereo
    in and out at 32 bits. One instance per process: the module stays loaded until exit. */
class Vst3Plugin
{
public:
    /** Loads the .so inside the .vst3 bundle; aborts with a message if it is not a plug-in. */
    explicit Vst3Plugin (const std::string& moduleSoPath);

    /** What a host does when it opens a project or a preset: the component's setState, then
        the controller's setComponentState with the same bytes. Returns the component's answer. */
    Steinberg::tresult loadState (const uint8_t* data, size_t size);

    /** The component's state, as a host saves it into a project. */
    std::vector<uint8_t> saveState();

    /** setupProcessing (realtime, 32-bit) and activation, as a host does before playing;
        deactivates first when already active. Returns setupProcessing's answer. */
    Steinberg::tresult prepare (double sampleRate, int maxSamplesPerBlock);

    /** One process call over stereo buffers (left, right) in place, numSamples long each,
        with these parameter changes; returns process's answer. */
    Steinberg::tresult process (float* left, float* right, int numSamples, const std::vector<ParameterChange>& changes = {});

    /** The controller's parameter list. */
    const std::vector<Steinberg::Vst::ParameterInfo>& getParameters() const noexcept { return parameters; }

    /** The controller's view of a parameter's normalised value. */
    double getNormalised (Steinberg::Vst::ParamID id) const;

    Steinberg::Vst::IEditController& getController() const noexcept { return *controller; }

private:
    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    std::vector<Steinberg::Vst::ParameterInfo> parameters;
    bool active = false;
};
} // namespace keshfuzz
