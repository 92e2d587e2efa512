/*
 * Loads a VST3 module into this process and drives it without a window, as a DAW would. The
 * constructor walks from the shared library to its factory, component, processor and controller,
 * wires them together and reads the parameter list. After that, prepare() must come before
 * process(), since it sets up and activates the processor, while states travel in both directions
 * through MemoryStream. The host objects handed to the plug-in are shared at namespace scope: the
 * constructor sizes the input queues and process() refills them for each block. Set-up failures
 * abort, whereas later calls hand back the plug-in's own result code.
 */
#include "Vst3Client.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace keshfuzz
{
using namespace Steinberg;

namespace
{
    // Being noreturn, this lets the constructor use a pointer straight after its null check. The
    // abort also makes libFuzzer record the run as a crash.
    [[noreturn]] void fail (const std::string& what)
    {
        std::fprintf (stderr, "VST3 host: %s\n", what.c_str());
        std::abort();
    }

    /** The host's own objects live for the whole run; reference counts are not theirs to end. */
    template <typename Interface>
    class HostObject : public Interface
    {
    public:
        // Answers only for FUnknown and the one interface the object implements. Other ids get a
        // null pointer along with kNoInterface, so a caller that looks only at the pointer still
        // sees the refusal.
        tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
        {
            if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, Interface::iid))
            {
                *obj = static_cast<Interface*> (this);
                return kResultOk;
            }

            *obj = nullptr;
            return kNoInterface;
        }

        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }
    };

    class HostApplication final : public HostObject<Vst::IHostApplication>
    {
    public:
        tresult PLUGIN_API getName (Vst::String128 name) override
        {
            // Widened one character at a time because String128 holds 16-bit units; this works as
            // the name is plain ASCII. Its 19 characters and the terminating zero fit well within
            // the 128 units.
            const char* ours = "KESHDRAVO fuzz host";
            size_t i = 0;

            for (; ours[i] != 0; ++i)
                name[i] = (Vst::TChar) ours[i];

            name[i] = 0;
            return kResultOk;
        }

        // The component and the controller talk directly (they share a module), so no messages.
        tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
        {
            *obj = nullptr;
            return kNotImplemented;
        }
    };

    /** Accepts every edit and restart request as a DAW does, without acting on them. */
    class ComponentHandler final : public HostObject<Vst::IComponentHandler>
    {
    public:
        tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
        tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { return kResultOk; }
        tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }
        tresult PLUGIN_API restartComponent (int32) override { return kResultOk; }
    };

    /** One parameter's single change at the block's start. */
    class ValueQueue final : public HostObject<Vst::IParamValueQueue>
    {
    public:
        Vst::ParamID id = 0;
        double value = 0.0;

        Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        int32 PLUGIN_API getPointCount() override { return 1; }

        tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& v) override
        {
            // getPointCount() promises a single point, so index 0 is the only one that exists; for
            // other indices the output arguments stay untouched.
            if (index != 0)
                return kResultFalse;

            sampleOffset = 0;
            v = value;
            return kResultTrue;
        }

        tresult PLUGIN_API addPoint (int32, Vst::ParamValue, int32&) override { return kResultFalse; }
    };

    /** The changes a host sends with one block; the output side takes and forgets the plug-in's. */
    class ParameterChanges final : public HostObject<Vst::IParameterChanges>
    {
    public:
        // Sized once in the Vst3Plugin constructor and reused for every block, so process() fills
        // existing entries and never grows the vector. Only the first count entries belong to the
        // current block.
        std::vector<ValueQueue> queues;
        int32 count = 0;

        int32 PLUGIN_API getParameterCount() override { return count; }

        Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
        {
            // The bound is count, not queues.size(), which hides entries left over from an earlier
            // block with more changes.
            return index >= 0 && index < count ? &queues[(size_t) index] : nullptr;
        }

        Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32& index) override
        {
            // No queue is ever handed out, so a plug-in reporting output changes gets null and the
            // output count stays 0.
            index = 0;
            return nullptr;
        }
    };

    HostApplication hostApplication;
    ComponentHandler componentHandler;
    ParameterChanges inputChanges, outputChanges;

    // Gives null both for a null object and for a refused interface, so callers need just one
    // check.
    template <typename Interface>
    Interface* queryFrom (FUnknown* object)
    {
        void* result = nullptr;

        if (object == nullptr || object->queryInterface (Interface::iid, &result) != kResultOk)
            return nullptr;

        return static_cast<Interface*> (result);
    }
}

//==============================================================================
tresult PLUGIN_API MemoryStream::read (void* buffer, int32 numBytes, int32* numBytesRead)
{
    // seek() and setStreamSize() can leave position beyond the end; the min keeps this unsigned
    // subtraction from wrapping round to a huge count. With 10 bytes and position 8, a request for
    // 4 yields 2; at position 15 it yields 0.
    const auto available = bytes.size() - std::min (position, bytes.size());
    const auto n = numBytes > 0 ? std::min ((size_t) numBytes, available) : (size_t) 0;

    if (n > 0)
        std::memcpy (buffer, bytes.data() + position, n);

    position += n;

    // A short or empty read still returns kResultOk, so this count is how the caller learns that
    // the end was reached.
    if (numBytesRead != nullptr)
        *numBytesRead = (int32) n;

    return kResultOk;
}

tresult PLUGIN_API MemoryStream::write (void* buffer, int32 numBytes, int32* numBytesWritten)
{
    if (numBytes < 0)
        return kInvalidArgument;

    // Grows the stream only when the write passes its end; bytes beyond a shorter write are kept.
    // With 10 bytes and position 8, writing 4 makes it 12 long. If position was already past the
    // end, resize fills the gap with zeros.
    if (position + (size_t) numBytes > bytes.size())
        bytes.resize (position + (size_t) numBytes);

    if (numBytes > 0)
        std::memcpy (bytes.data() + position, buffer, (size_t) numBytes);

    position += (size_t) numBytes;

    if (numBytesWritten != nullptr)
        *numBytesWritten = numBytes;

    return kResultOk;
}

tresult PLUGIN_API MemoryStream::seek (int64 pos, int32 mode, int64* result)
{
    // Any mode other than set or current counts from the end, so pos is then usually zero or
    // negative: -4 on a 10-byte stream gives position 6.
    const auto base = mode == kIBSeekSet ? (int64) 0 : mode == kIBSeekCur ? (int64) position : (int64) bytes.size();

    // A target before the start is refused with position unchanged. One past the end is accepted:
    // read() then finds nothing and write() extends the stream.
    if (base + pos < 0)
        return kInvalidArgument;

    position = (size_t) (base + pos);

    if (result != nullptr)
        *result = (int64) position;

    return kResultTrue;
}

tresult PLUGIN_API MemoryStream::tell (int64* pos)
{
    if (pos == nullptr)
        return kInvalidArgument;

    *pos = (int64) position;
    return kResultTrue;
}

tresult PLUGIN_API MemoryStream::getStreamSize (int64& size)
{
    size = (int64) bytes.size();
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::setStreamSize (int64 size)
{
    if (size < 0)
        return kInvalidArgument;

    // Shrinking leaves position where it was, even if that is now past the end; read() allows for
    // this.
    bytes.resize ((size_t) size);
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::queryInterface (const TUID iid, void** obj)
{
    // Both bases derive from FUnknown, so the cast has to name one of them; FUnknown is always
    // answered through IBStream. The two casts give different addresses, which is why each
    // interface id needs its own branch.
    if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, IBStream::iid))
    {
        *obj = static_cast<IBStream*> (this);
        return kResultOk;
    }

    if (FUnknownPrivate::iidEqual (iid, ISizeableStream::iid))
    {
        *obj = static_cast<ISizeableStream*> (this);
        return kResultOk;
    }

    *obj = nullptr;
    return kNoInterface;
}

//==============================================================================
Vst3Plugin::Vst3Plugin (const std::string& moduleSoPath)
{
    // RTLD_NOW resolves the module's functions here, so a missing symbol fails at load rather than
    // in the middle of a run. RTLD_LOCAL keeps its symbols from being used to resolve those of
    // libraries loaded later.
    auto* handle = dlopen (moduleSoPath.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (handle == nullptr)
        fail ("cannot load " + moduleSoPath + ": " + dlerror());

    // A Linux host calls the module's entry before anything else, with the library's handle.
    if (auto* entry = reinterpret_cast<bool (*) (void*)> (dlsym (handle, "ModuleEntry")))
        if (! entry (handle))
            fail ("ModuleEntry refused");

    auto* getFactory = reinterpret_cast<IPluginFactory* (PLUGIN_API*) ()> (dlsym (handle, "GetPluginFactory"));

    if (getFactory == nullptr)
        fail ("no GetPluginFactory");

    auto* factory = getFactory();

    if (factory == nullptr)
        fail ("no factory");

    // Stops at the first audio effect class that yields a component; other categories in the
    // factory are skipped.
    for (int32 i = 0; i < factory->countClasses() && component == nullptr; ++i)
    {
        PClassInfo info;

        if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
            factory->createInstance (info.cid, Vst::IComponent::iid, reinterpret_cast<void**> (&component));
    }

    if (component == nullptr || component->initialize (&hostApplication) != kResultOk)
        fail ("no audio effect component");

    processor = queryFrom<Vst::IAudioProcessor> (component);

    if (processor == nullptr)
        fail ("the component is no IAudioProcessor");

    TUID controllerId;

    if (component->getControllerClassId (controllerId) == kResultOk)
        factory->createInstance (controllerId, Vst::IEditController::iid, reinterpret_cast<void**> (&controller));

    // A plug-in may keep its controller in a separate class or implement it on the component
    // itself; the second form is tried when the first gave nothing.
    if (controller == nullptr)
        controller = queryFrom<Vst::IEditController> (component);

    if (controller == nullptr || controller->initialize (&hostApplication) != kResultOk)
        fail ("no edit controller");

    auto* componentPoint = queryFrom<Vst::IConnectionPoint> (component);
    auto* controllerPoint = queryFrom<Vst::IConnectionPoint> (controller);

    // Connected in both directions so that either side can notify the other, and only when both
    // offer a connection point.
    if (componentPoint != nullptr && controllerPoint != nullptr)
    {
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
    }

    controller->setComponentHandler (&componentHandler);

    for (int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};

        if (controller->getParameterInfo (i, info) == kResultOk)
            parameters.push_back (info);
    }

    // One queue per listed parameter plus one, so there is at least one even when the list is
    // empty. With 3 parameters, a block carries up to 4 changes.
    inputChanges.queues.resize (parameters.size() + 1);

    Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
    processor->setBusArrangements (&stereo, 1, &stereo, 1);
    component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
    component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
}

tresult Vst3Plugin::loadState (const uint8_t* data, size_t size)
{
    MemoryStream forComponent (data, size);
    const auto result = component->setState (&forComponent);

    // Reading moves a stream's position, so the controller gets a fresh one that starts at byte 0.
    // Its answer is not part of the result.
    MemoryStream forController (data, size);
    controller->setComponentState (&forController);
    return result;
}

std::vector<uint8_t> Vst3Plugin::saveState()
{
    MemoryStream stream;

    // A refused save gives an empty vector, which looks the same to the caller as a state of no
    // bytes.
    if (component->getState (&stream) != kResultOk)
        return {};

    return stream.getBytes();
}

tresult Vst3Plugin::prepare (double sampleRate, int maxSamplesPerBlock)
{
    // VST3 allows setupProcessing only while the component is inactive, so a running one is
    // stopped first, in the reverse order of starting: processing off, then inactive.
    if (active)
    {
        processor->setProcessing (false);
        component->setActive (false);
        active = false;
    }

    Vst::ProcessSetup setup {};
    setup.processMode = Vst::kRealtime;
    setup.symbolicSampleSize = Vst::kSample32;
    setup.maxSamplesPerBlock = maxSamplesPerBlock;
    setup.sampleRate = sampleRate;

    // Kept for the caller, but activation goes ahead whatever the answer was.
    const auto result = processor->setupProcessing (setup);
    component->setActive (true);
    processor->setProcessing (true);
    active = true;
    return result;
}

tresult Vst3Plugin::process (float* left, float* right, int numSamples, const std::vector<ParameterChange>& changes)
{
    float* channels[] { left, right };
    Vst::AudioBusBuffers input {}, output {};
    input.numChannels = output.numChannels = 2;
    // Input and output share the same channel pointers, so the plug-in overwrites the caller's
    // samples in place.
    input.channelBuffers32 = output.channelBuffers32 = channels;

    inputChanges.count = 0;

    for (const auto& change : changes)
    {
        // Changes beyond the prepared queues are dropped, in list order. Each change takes its own
        // queue, so two for the same parameter arrive as two queues with the same id.
        if ((size_t) inputChanges.count == inputChanges.queues.size())
            break;

        auto& queue = inputChanges.queues[(size_t) inputChanges.count++];
        queue.id = change.id;
        queue.value = change.normalisedValue;
    }

    Vst::ProcessData data {};
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = numSamples;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &input;
    data.outputs = &output;
    data.inputParameterChanges = &inputChanges;
    data.outputParameterChanges = &outputChanges;
    return processor->process (data);
}

double Vst3Plugin::getNormalised (Vst::ParamID id) const
{
    // Asks the controller, whereas process() hands its changes to the processor alone; this class
    // does not copy them across.
    return controller->getParamNormalized (id);
}
} // namespace keshfuzz
