/*
 * Gives a VST3 host a reference-counted view that copies the pitch readout from the processor's
 * atomics. The processor's query adds a reference to its view and hands it out; getReadout then
 * reads through owner under ownerLock. On destruction the releaser detaches the view before
 * dropping the processor's reference.
 */
#include "processor/PluginProcessor.h"
#include "processor/ReadoutView.h"

KeshdravoReadoutView* KeshdravoReadoutView::create (const KeshdravoAudioProcessor& ownerToRead)
{
    return new KeshdravoReadoutView (ownerToRead);
}

void KeshdravoReadoutView::detach() noexcept
{
    const std::lock_guard<std::mutex> lock (ownerLock);
    owner = nullptr;
}

Steinberg::uint32 PLUGIN_API KeshdravoReadoutView::addRef()
{
    return ++references;
}

Steinberg::uint32 PLUGIN_API KeshdravoReadoutView::release()
{
    // Kept in a local because references is gone once the view deletes itself.
    const auto remaining = --references;

    if (remaining == 0)
        delete this;

    return remaining;
}

Steinberg::tresult PLUGIN_API KeshdravoReadoutView::queryInterface (const Steinberg::TUID queriedIid, void** obj)
{
    if (obj == nullptr)
        return Steinberg::kInvalidArgument;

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

Steinberg::tresult PLUGIN_API KeshdravoReadoutView::getReadout (KeshdravoReadoutValues* values)
{
    if (values == nullptr)
        return Steinberg::kInvalidArgument;

    const std::lock_guard<std::mutex> lock (ownerLock);

    if (owner == nullptr)
        return Steinberg::kResultFalse;

    // Three separate loads, so the values can come from different blocks.
    values->detectedHz = owner->detectedHz.load();
    values->snappedHz = owner->snappedHz.load();
    values->confidence = owner->confidence.load();
    return Steinberg::kResultOk;
}

void KeshdravoAudioProcessor::ReadoutViewReleaser::operator() (KeshdravoReadoutView* view) const noexcept
{
    // Detached first, since release may delete the view. This waits for a getReadout holding
    // ownerLock; the atomics it reads still exist, as readoutView is declared after them and so
    // destroyed earlier.
    view->detach();
    view->release();
}

int32_t KeshdravoAudioProcessor::queryIAudioProcessor (const Steinberg::TUID iid, void** obj)
{
    if (Steinberg::FUnknownPrivate::iidEqual (iid, IKeshdravoReadout_iid))
    {
        readoutView->addRef();
        *obj = static_cast<IKeshdravoReadout*> (readoutView.get());
        return Steinberg::kResultOk;
    }

    return juce::VST3ClientExtensions::queryIAudioProcessor (iid, obj);
}
