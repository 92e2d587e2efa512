#pragma once

#include "processor/ReadoutInterface.h"

#include <atomic>

class KeshdravoAudioProcessor;

/** The processor's answer to a host that asks for IKeshdravoReadout.

    The processor owns exactly one view for its whole life, so handing it out never allocates or
    locks. Reference counting only keeps the VST3 contract: a release never deletes the view. Hosts
    release the interfaces of a component before they destroy it.
*/
class KeshdravoReadoutView final : public IKeshdravoReadout
{
public:
    explicit KeshdravoReadoutView (const KeshdravoAudioProcessor& ownerToRead) noexcept : owner (ownerToRead) {}

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID queriedIid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override   { return (Steinberg::uint32) ++references; }
    Steinberg::uint32 PLUGIN_API release() override  { return (Steinberg::uint32) --references; }

    /** getReadout: copies the three readout atomics, one load each. */
    Steinberg::tresult PLUGIN_API getReadout (KeshdravoReadoutValues* values) override;

private:
    const KeshdravoAudioProcessor& owner;
    std::atomic<int> references { 0 };
};
