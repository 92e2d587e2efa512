#include "processor/PluginProcessor.h"
#include "processor/ReadoutInterface.h"

#include <array>

namespace
{
/** One host's view of a processor's readout.

    Views live in a fixed pool, so handing one out never allocates and never locks: a query
    claims a free view with one compare-and-swap, and the view returns to the pool when the
    host releases its last reference. The host releases its interfaces before it destroys the
    component, so a view never outlives the processor it reads.
*/
class ReadoutView final : public IKeshdravoReadout
{
public:
    bool tryClaim (const KeshdravoAudioProcessor& processor) noexcept
    {
        int expected = 0;

        if (! references.compare_exchange_strong (expected, 1))
            return false;

        owner.store (&processor);
        return true;
    }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID queriedIid, void** obj) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (queriedIid, IKeshdravoReadout_iid)
            || Steinberg::FUnknownPrivate::iidEqual (queriedIid, Steinberg::FUnknown_iid))
        {
            addRef();
            *obj = static_cast<IKeshdravoReadout*> (this);
            return Steinberg::kResultOk;
        }

        *obj = nullptr;
        return Steinberg::kNoInterface;
    }

    Steinberg::uint32 PLUGIN_API addRef() override   { return (Steinberg::uint32) ++references; }
    Steinberg::uint32 PLUGIN_API release() override  { return (Steinberg::uint32) --references; }

    Steinberg::tresult PLUGIN_API getReadout (KeshdravoReadoutValues* values) override
    {
        const auto* processor = owner.load();

        if (values == nullptr || processor == nullptr)
            return Steinberg::kInvalidArgument;

        values->detectedHz = processor->detectedHz.load();
        values->snappedHz = processor->snappedHz.load();
        values->confidence = processor->confidence.load();
        return Steinberg::kResultOk;
    }

private:
    std::atomic<int> references { 0 };
    std::atomic<const KeshdravoAudioProcessor*> owner { nullptr };
};

// Enough for every instance a session opens at once, each asked by a few host components.
constexpr size_t readoutViewPoolSize = 256;
std::array<ReadoutView, readoutViewPoolSize> readoutViews;
} // namespace

int32_t KeshdravoAudioProcessor::queryIAudioProcessor (const Steinberg::TUID iid, void** obj)
{
    if (Steinberg::FUnknownPrivate::iidEqual (iid, IKeshdravoReadout_iid))
    {
        for (auto& view : readoutViews)
        {
            if (view.tryClaim (*this))
            {
                *obj = static_cast<IKeshdravoReadout*> (&view);
                return Steinberg::kResultOk;
            }
        }

        *obj = nullptr;
        return Steinberg::kOutOfMemory;
    }

    return juce::VST3ClientExtensions::queryIAudioProcessor (iid, obj);
}
