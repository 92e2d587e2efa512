#include "PluginHost.h"

#include <pluginterfaces/vst/ivstcomponent.h>

#include <cmath>
#include <ctime>

namespace keshdravo::host
{
juce::File defaultPluginFile()
{
    return juce::File (KESHDRAVO_DEFAULT_VST3);
}

juce::String loadPlugin (const juce::File& module, double sampleRate, int blockSize, LoadedPlugin& result)
{
    if (! module.exists())
        return "plug-in module not found: " + module.getFullPathName();

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, module.getFullPathName());

    if (types.isEmpty())
        return "no VST3 plug-in could be loaded from " + module.getFullPathName();

    juce::String error;
    auto instance = format.createInstanceFromDescription (*types.getFirst(), sampleRate, blockSize, error);

    if (instance == nullptr)
        return "the plug-in in " + module.getFullPathName() + " could not be created"
               + (error.isNotEmpty() ? ": " + error : juce::String());

    result.description = *types.getFirst();
    result.instance = std::move (instance);
    return {};
}

bool setMainLayout (juce::AudioPluginInstance& instance, const juce::AudioChannelSet& input, const juce::AudioChannelSet& output)
{
    auto layout = instance.getBusesLayout();

    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        return false;

    layout.inputBuses.getReference (0) = input;
    layout.outputBuses.getReference (0) = output;

    return instance.checkBusesLayoutSupported (layout) && instance.setBusesLayout (layout);
}

//==============================================================================
const juce::StringArray& knownParameterIds()
{
    static const juce::StringArray ids = []
    {
        juce::StringArray result { "key", "scale" };

        for (int i = 0; i < 12; ++i)
            result.add ("cust" + juce::String (i));

        result.addArray (juce::StringArray { "glide", "synth", "detune", "sub", "tone", "reso", "envmod",
                                             "drive", "verb", "mix", "output", "match", "tune" });
        return result;
    }();

    return ids;
}

juce::String vst3ParameterIdFor (const juce::String& parameterId)
{
    // JUCE's VST3 wrapper: the string ID's hash with the sign bit cleared.
    const auto hash = (uint32_t) parameterId.hashCode() & 0x7fffffffu;
    return juce::String (hash);
}

static juce::String hostIdOf (const juce::AudioProcessorParameter& parameter)
{
    if (auto* withId = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&parameter))
        return withId->getParameterID();

    return {};
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& idOrName)
{
    const auto wantedHostId = vst3ParameterIdFor (idOrName);

    for (auto* parameter : instance.getParameters())
        if (hostIdOf (*parameter) == wantedHostId)
            return parameter;

    for (auto* parameter : instance.getParameters())
        if (parameter->getName (256).equalsIgnoreCase (idOrName.trim()))
            return parameter;

    return nullptr;
}

juce::String displayIdOf (const juce::AudioProcessorParameter& parameter)
{
    const auto hostId = hostIdOf (parameter);

    for (const auto& id : knownParameterIds())
        if (vst3ParameterIdFor (id) == hostId)
            return id;

    return hostId;
}

/** The number a parameter's text starts with, and whether the text is a percentage. */
static std::pair<double, bool> leadingNumberOf (const juce::String& text)
{
    return { text.trim().getDoubleValue(), text.trim().endsWithChar ('%') };
}

static bool isSteppedParameter (const juce::AudioProcessorParameter& parameter)
{
    return parameter.isDiscrete() && parameter.getNumSteps() > 1
           && parameter.getNumSteps() < juce::AudioProcessor::getDefaultNumParameterSteps();
}

juce::Range<double> ownUnitRangeOf (const juce::AudioProcessorParameter& parameter)
{
    if (isSteppedParameter (parameter))
        return { 0.0, (double) parameter.getNumSteps() - 1.0 };

    const auto [low, lowIsPercent] = leadingNumberOf (parameter.getText (0.0f, 256));
    const auto [high, highIsPercent] = leadingNumberOf (parameter.getText (1.0f, 256));
    const auto scale = (lowIsPercent && highIsPercent) ? 0.01 : 1.0;
    return { std::min (low, high) * scale, std::max (low, high) * scale };
}

juce::String setParameter (juce::AudioPluginInstance& instance, const juce::String& id, const juce::String& valueText)
{
    auto* parameter = findParameter (instance, id);

    if (parameter == nullptr)
        return "unknown parameter ID '" + id + "'";

    const auto trimmed = valueText.trim();
    char* end = nullptr;
    const auto value = std::strtod (trimmed.toRawUTF8(), &end);

    if (trimmed.isEmpty() || end == nullptr || *end != '\0' || ! std::isfinite (value))
        return "value '" + valueText + "' for parameter '" + id + "' is not a number";

    const auto range = ownUnitRangeOf (*parameter);
    const auto tolerance = 1.0e-6 * std::max (1.0, range.getLength());

    if (value < range.getStart() - tolerance || value > range.getEnd() + tolerance)
        return "value " + trimmed + " for parameter '" + id + "' is out of range ("
               + juce::String (range.getStart()) + " to " + juce::String (range.getEnd()) + ")";

    float normalised = 0.0f;

    if (isSteppedParameter (*parameter))
    {
        if (std::abs (value - std::round (value)) > 1.0e-9)
            return "value " + trimmed + " for parameter '" + id + "' must be a whole number (an index or 0/1)";

        normalised = (float) (std::round (value) / range.getEnd());
    }
    else
    {
        // Through the plug-in's own text conversion, so skew and range are the plug-in's.
        const auto isPercent = leadingNumberOf (parameter->getText (1.0f, 256)).second;
        normalised = parameter->getValueForText (juce::String (isPercent ? value * 100.0 : value, 6));
    }

    parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, normalised));
    return {};
}

//==============================================================================
namespace
{
struct ComponentFinder final : juce::ExtensionsVisitor
{
    void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }

    Steinberg::Vst::IComponent* component = nullptr;
};
} // namespace

ReadoutClient::ReadoutClient (const juce::AudioPluginInstance& instance)
{
    ComponentFinder finder;
    instance.getExtensions (finder);

    if (finder.component == nullptr)
        return;

    void* object = nullptr;

    if (finder.component->queryInterface (IKeshdravoReadout_iid, &object) == Steinberg::kResultOk && object != nullptr)
        readout = static_cast<IKeshdravoReadout*> (object);
}

ReadoutClient::~ReadoutClient()
{
    if (readout != nullptr)
        readout->release();
}

std::optional<KeshdravoReadoutValues> ReadoutClient::read() const
{
    KeshdravoReadoutValues values;

    if (readout == nullptr || readout->getReadout (&values) != Steinberg::kResultOk)
        return std::nullopt;

    return values;
}

//==============================================================================
double threadCpuSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1.0e-9;
}

BlockRenderer::BlockRenderer (juce::AudioPluginInstance& instanceToUse, int blockSizeToUse)
    : instance (instanceToUse), blockSize (juce::jmax (1, blockSizeToUse))
{
}

void BlockRenderer::renderBlock (juce::AudioBuffer<float>& audio, int start, int numSamples)
{
    juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, numSamples);
    midi.clear();

    const auto before = threadCpuSeconds();
    instance.processBlock (block, midi);
    cpuSeconds += threadCpuSeconds() - before;
}

void BlockRenderer::render (juce::AudioBuffer<float>& audio, const std::function<void (int64_t)>& afterBlock)
{
    const auto total = audio.getNumSamples();

    for (int start = 0; start < total; start += blockSize)
    {
        const auto length = juce::jmin (blockSize, total - start);
        renderBlock (audio, start, length);

        if (afterBlock)
            afterBlock ((int64_t) start + length);
    }
}
} // namespace keshdravo::host
