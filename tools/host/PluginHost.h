#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "processor/ReadoutInterface.h"

#include <functional>
#include <optional>

namespace keshdravo::host
{
/** The KESHDRAVO.vst3 this build made. */
juce::File defaultPluginFile();

/** The KESHDRAVO.lv2 bundle this build made. */
juce::File defaultLv2Bundle();

/** The URI under which LV2 hosts know KESHDRAVO. */
juce::String lv2PluginUri();

/** True for an LV2 bundle (a folder whose name ends in .lv2); anything else is taken as VST3. */
bool isLv2Bundle (const juce::File&);

/** A plug-in instance created from a VST3 module or an LV2 bundle, as a host creates it. */
struct LoadedPlugin
{
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

/** loadPlugin: scans the VST3 module with JUCE's VST3PluginFormat, or the LV2 bundle with its
    LV2PluginFormat, and creates its first plug-in. An LV2 bundle is refused when another bundle
    with the same URI sits in a folder that LV2 hosts search, since hosts would load that one.
    Returns an error text (one line), empty on success. Call on the message thread. */
juce::String loadPlugin (const juce::File& module, double sampleRate, int blockSize, LoadedPlugin& result);

/** loadInstalledLv2: creates the plug-in with this URI from the folders LV2 hosts search
    (~/.lv2, /usr/lib/lv2, /usr/local/lib/lv2), as a host does. Returns an error text. */
juce::String loadInstalledLv2 (const juce::String& uri, double sampleRate, int blockSize, LoadedPlugin& result);

/** Where an installed KESHDRAVO was found: its format and its module or bundle. */
struct FoundPlugin
{
    juce::String format;           ///< "VST3" or "LV2"
    juce::File location;           ///< the .vst3 module or the .lv2 bundle
    juce::PluginDescription description;
};

/** findInstalledPlugins: looks for KESHDRAVO in the folders Linux hosts search by default
    (JUCE's VST3 and LV2 default locations), as a host's plug-in scan does. */
std::vector<FoundPlugin> findInstalledPlugins();

/** setMainLayout: asks the instance for this input and output channel set on its main buses.
    Returns false when the plug-in refuses it (the instance then keeps its layout). */
bool setMainLayout (juce::AudioPluginInstance&, const juce::AudioChannelSet& input, const juce::AudioChannelSet& output);

//==============================================================================
/** The IDs of the plug-in's parameters, in the order it lists them. A VST3 host sees each one as
    a VST3 parameter ID derived from it, an LV2 host as the plug-in's URI, a colon and the ID;
    these are what --set and the listing use. */
const juce::StringArray& knownParameterIds();

/** The VST3 parameter ID (decimal, as JUCE's host reports it) a plug-in built with JUCE gives
    the parameter with this ID. */
juce::String vst3ParameterIdFor (const juce::String& parameterId);

/** The LV2 parameter URI KESHDRAVO's LV2 bundle gives the parameter with this ID. */
juce::String lv2ParameterUriFor (const juce::String& parameterId);

/** The host-side parameter for an ID (through its VST3 parameter ID or LV2 parameter URI), or
    for a display name (ignoring case); nullptr when there is none. */
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance&, const juce::String& idOrName);

/** The parameter's ID if it is one of ours, otherwise the host's ID for it. */
juce::String displayIdOf (const juce::AudioProcessorParameter&);

/** setParameter: sets a parameter to a value in the parameter's own unit, as the parameter
    shows it: the index for a choice, 0 or 1 for a switch, ms, cents, Hz, Q or dB for those
    values, 0..1 for amounts shown as percent. Returns an error text, empty on success. */
juce::String setParameter (juce::AudioPluginInstance&, const juce::String& id, const juce::String& valueText);

/** The lowest and highest value in the parameter's own unit (as setParameter takes them). */
juce::Range<double> ownUnitRangeOf (const juce::AudioProcessorParameter&);

//==============================================================================
/** The plug-in's pitch readout, reached through its own VST3 interface (LV2 has no such
    interface: isAvailable is false there). */
class ReadoutClient
{
public:
    explicit ReadoutClient (const juce::AudioPluginInstance&);
    ~ReadoutClient();

    bool isAvailable() const noexcept { return readout != nullptr; }

    /** read: the values the plug-in published after its last block, if it answers. */
    std::optional<KeshdravoReadoutValues> read() const;

private:
    IKeshdravoReadout* readout = nullptr;

    JUCE_DECLARE_NON_COPYABLE (ReadoutClient)
};

//==============================================================================
/** Runs audio through a prepared instance block by block, in place, and keeps the CPU time the
    calling thread spent inside processBlock. */
class BlockRenderer
{
public:
    BlockRenderer (juce::AudioPluginInstance&, int blockSize);

    /** render: processes every sample of audio (whose channel count must match the instance's
        layout) and calls afterBlock with the number of samples done so far after each block. */
    void render (juce::AudioBuffer<float>& audio, const std::function<void (int64_t)>& afterBlock = {});

    /** renderBlock: processes audio[start .. start + numSamples) as one block. */
    void renderBlock (juce::AudioBuffer<float>& audio, int start, int numSamples);

    double getCpuSeconds() const noexcept { return cpuSeconds; }

private:
    juce::AudioPluginInstance& instance;
    const int blockSize;
    juce::MidiBuffer midi;
    double cpuSeconds = 0.0;
};

/** CPU time the calling thread has used so far, in seconds. */
double threadCpuSeconds();
} // namespace keshdravo::host
