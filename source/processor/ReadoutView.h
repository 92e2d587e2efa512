#pragma once

#include "processor/ReadoutInterface.h"

#include <atomic>
#include <mutex>

class KeshdravoAudioProcessor;

/** The processor's answer to a host that asks for IKeshdravoReadout.

    A host may hold the interface for as long as it likes, even past the instance it came from,
    so the view is reference-counted on its own: the processor holds one reference and drops it
    when it is destroyed, each interface handed out holds another, and the last release deletes
    the view. Once the processor is gone, getReadout answers kResultFalse instead of reading
    freed memory. The processor creates its one view up front, so handing it out never allocates.
*/
class KeshdravoReadoutView final : public IKeshdravoReadout
{
public:
    /** create: a view of this processor holding one reference, the caller's. */
    static KeshdravoReadoutView* create (const KeshdravoAudioProcessor& ownerToRead);

    /** detach: the owner is being destroyed; from now on getReadout reads nothing. */
    void detach() noexcept;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID queriedIid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    /** getReadout: copies the three readout atomics, one load each, while the owner lives. */
    Steinberg::tresult PLUGIN_API getReadout (KeshdravoReadoutValues* values) override;

private:
    explicit KeshdravoReadoutView (const KeshdravoAudioProcessor& ownerToRead) noexcept : owner (&ownerToRead) {}
    ~KeshdravoReadoutView() = default;

    // Guards owner against the processor going away on another thread mid-read. Only host
    // threads take it (never the audio thread, which writes the atomics themselves).
    std::mutex ownerLock;
    const KeshdravoAudioProcessor* owner;
    std::atomic<Steinberg::uint32> references { 1 };
};
