#include "processor/PluginProcessor.h"
#include "processor/ReadoutView.h"

Steinberg::tresult PLUGIN_API KeshdravoReadoutView::queryInterface (const Steinberg::TUID queriedIid, void** obj)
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

Steinberg::tresult PLUGIN_API KeshdravoReadoutView::getReadout (KeshdravoReadoutValues* values)
{
    if (values == nullptr)
        return Steinberg::kInvalidArgument;

    values->detectedHz = owner.detectedHz.load();
    values->snappedHz = owner.snappedHz.load();
    values->confidence = owner.confidence.load();
    return Steinberg::kResultOk;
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
