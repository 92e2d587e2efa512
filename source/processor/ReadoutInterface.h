#pragma once

// The pitch readout as a VST3 host can reach it: our own interface on the plug-in's audio
// processor component. A host asks the component for IKeshdravoReadout_iid with queryInterface,
// calls getReadout as often as it likes and releases the interface when done.
//
// Plain VST3 SDK types only, so a host includes this header without the plug-in's code.

#include <pluginterfaces/base/funknown.h>

/** The three values of the pitch readout: the last accepted detected frequency (Hz), the
    frequency of the snapped and glided note (Hz) and the confidence of the last analysis (0..1).
*/
struct KeshdravoReadoutValues
{
    float detectedHz = 0.0f;
    float snappedHz = 0.0f;
    float confidence = 0.0f;
};

class IKeshdravoReadout : public Steinberg::FUnknown
{
public:
    /** getReadout: copies the readout the audio thread published after its last block.
        Reads only; safe to call from any thread at any time while the interface is held, also
        after the plug-in instance it came from has been destroyed.
        Returns kResultOk; kResultFalse once that instance is gone (values are left as they were);
        kInvalidArgument for a null pointer.
    */
    virtual Steinberg::tresult PLUGIN_API getReadout (KeshdravoReadoutValues* values) = 0;
};

DECLARE_CLASS_IID (IKeshdravoReadout, 0x8F240E2A, 0xDABD4F99, 0x997CB75A, 0xF879DF90)
