/*
 * Loads the plug-in as a VST3 or LV2 host would, sets its layout and parameters, runs audio
 * through it and reads its pitch readout. Every loader ends in createFirstPlugin, which fills the
 * caller's result. Parameter access goes through findParameter, which matches the hashed or URI
 * form of an ID against what the host side reports. Failures come back as error texts or empty
 * values. BlockRenderer only calls processBlock, so the caller sets the layout and prepares the
 * instance before rendering.
 */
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

juce::File defaultLv2Bundle()
{
    return juce::File (KESHDRAVO_DEFAULT_LV2);
}

juce::String lv2PluginUri()
{
    return KESHDRAVO_LV2_URI;
}

bool isLv2Bundle (const juce::File& file)
{
    return file.getFileExtension().equalsIgnoreCase (".lv2");
}

namespace
{
/** Creates the first plug-in the format finds for this file or identifier. */
juce::String createFirstPlugin (juce::AudioPluginFormat& format, const juce::String& fileOrIdentifier, const juce::String& shownAs,
                                double sampleRate, int blockSize, LoadedPlugin& result)
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, fileOrIdentifier);

    if (types.isEmpty())
        return "no " + format.getName() + " plug-in could be loaded from " + shownAs;

    juce::String error;
    auto instance = format.createInstanceFromDescription (*types.getFirst(), sampleRate, blockSize, error);

    if (instance == nullptr)
        return "the plug-in in " + shownAs + " could not be created" + (error.isNotEmpty() ? ": " + error : juce::String());

    // The result is written only here, once creation has succeeded, so a failed load leaves the
    // caller's LoadedPlugin as it was.
    result.description = *types.getFirst();
    result.instance = std::move (instance);
    return {};
}

/** The URI of the first plug-in a bundle's manifest describes ("<uri> a lv2:Plugin"). */
juce::String pluginUriInBundle (const juce::File& bundle)
{
    const auto manifest = bundle.getChildFile ("manifest.ttl").loadFileAsString();

    // A match at position 0 also ends the search, since no URI could stand before it.
    for (auto end = manifest.indexOf ("a lv2:Plugin"); end > 0; end = manifest.indexOf (end + 1, "a lv2:Plugin"))
    {
        // Takes the last <...> before the match and accepts it only if nothing but white space
        // lies between. In "<urn:x> a lv2:Plugin" the match is at 8, the brackets at 0 and 6, and
        // the result is "urn:x". Otherwise the search moves on to the next match.
        const auto close = manifest.substring (0, end).lastIndexOfChar ('>');
        const auto open = manifest.substring (0, close).lastIndexOfChar ('<');

        if (open >= 0 && close > open && manifest.substring (close + 1, end).trim().isEmpty())
            return manifest.substring (open + 1, close);
    }

    return {};
}

/** The bundles in the folders LV2 hosts search whose manifest names this URI. */
juce::Array<juce::File> installedBundlesServing (const juce::String& uri)
{
    // The manifest is searched for the URI with its angle brackets, so a longer URI that starts
    // the same way does not count. Only the direct subfolders of each search folder are examined.
    juce::Array<juce::File> bundles;
    const auto searchPath = juce::LV2PluginFormat().getDefaultLocationsToSearch();

    for (int i = 0; i < searchPath.getNumPaths(); ++i)
        for (const auto& bundle : searchPath[i].findChildFiles (juce::File::findDirectories, false))
            if (bundle.getChildFile ("manifest.ttl").loadFileAsString().contains ("<" + uri + ">"))
                bundles.add (bundle);

    return bundles;
}

juce::String loadLv2Bundle (const juce::File& bundle, double sampleRate, int blockSize, LoadedPlugin& result)
{
    if (! bundle.getChildFile ("manifest.ttl").existsAsFile())
        return "LV2 bundle not found (no manifest.ttl): " + bundle.getFullPathName();

    const auto uri = pluginUriInBundle (bundle);

    if (uri.isEmpty())
        return "the manifest of " + bundle.getFullPathName() + " describes no LV2 plug-in";

    // LV2 hosts keep the first bundle they meet for a URI and ignore later ones.
    for (const auto& other : installedBundlesServing (uri))
        if (! other.isAChildOf (bundle) && other != bundle
            && other.getLinkedTarget().getFullPathName() != bundle.getLinkedTarget().getFullPathName())
            return "LV2 hosts would load " + other.getFullPathName() + " (the same URI, " + uri
                   + ", in a folder they search) instead of " + bundle.getFullPathName();

    juce::LV2PluginFormat format;
    // createFirstPlugin is given a URI here, not a path, so the format must first have searched
    // the folder that holds the bundle.
    format.searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false, false);
    return createFirstPlugin (format, uri, bundle.getFullPathName(), sampleRate, blockSize, result);
}
} // namespace

juce::String loadPlugin (const juce::File& module, double sampleRate, int blockSize, LoadedPlugin& result)
{
    if (! module.exists())
        return "plug-in module not found: " + module.getFullPathName();

    // The LV2 branch needs the manifest and the check for a rival bundle; a VST3 module is
    // identified by its path alone.
    if (isLv2Bundle (module))
        return loadLv2Bundle (module, sampleRate, blockSize, result);

    juce::VST3PluginFormat format;
    return createFirstPlugin (format, module.getFullPathName(), module.getFullPathName(), sampleRate, blockSize, result);
}

juce::String loadInstalledLv2 (const juce::String& uri, double sampleRate, int blockSize, LoadedPlugin& result)
{
    juce::LV2PluginFormat format;   // loads the bundles of the default folders, as hosts do
    return createFirstPlugin (format, uri, uri, sampleRate, blockSize, result);
}

std::vector<FoundPlugin> findInstalledPlugins()
{
    std::vector<FoundPlugin> found;
    // Both the name and the maker must match, so a plug-in that merely shares the name is not
    // listed.
    const auto isOurs = [] (const juce::PluginDescription& d) { return d.name == "KESHDRAVO" && d.manufacturerName == "KESH"; };

    juce::VST3PluginFormat vst3;

    for (const auto& path : vst3.searchPathsForPlugins (vst3.getDefaultLocationsToSearch(), true, false))
    {
        juce::OwnedArray<juce::PluginDescription> types;
        vst3.findAllTypesForFile (types, path);

        for (const auto* type : types)
            if (isOurs (*type))
                found.push_back ({ "VST3", juce::File (path), *type });
    }

    juce::LV2PluginFormat lv2;

    // This search yields URIs rather than files, so the folders are looked up afterwards through
    // their manifests. A URI served by two bundles gives two entries.
    for (const auto& uri : lv2.searchPathsForPlugins (lv2.getDefaultLocationsToSearch(), true, false))
    {
        juce::OwnedArray<juce::PluginDescription> types;
        lv2.findAllTypesForFile (types, uri);

        for (const auto* type : types)
            if (isOurs (*type))
                for (const auto& bundle : installedBundlesServing (uri))
                    found.push_back ({ "LV2", bundle, *type });
    }

    return found;
}

bool setMainLayout (juce::AudioPluginInstance& instance, const juce::AudioChannelSet& input, const juce::AudioChannelSet& output)
{
    // Starts from the present layout and replaces only the first bus on each side, so further
    // buses keep their channel sets.
    auto layout = instance.getBusesLayout();

    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        return false;

    layout.inputBuses.getReference (0) = input;
    layout.outputBuses.getReference (0) = output;

    // The check comes first, so an unsupported layout never reaches setBusesLayout.
    return instance.checkBusesLayoutSupported (layout) && instance.setBusesLayout (layout);
}

//==============================================================================
const juce::StringArray& knownParameterIds()
{
    // Built once, on first use, so the returned reference stays valid. It holds 27 IDs: key and
    // scale, cust0 to cust11, then the 13 below.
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
    // Clearing the sign bit turns a hash of -1 (0xffffffff) into 2147483647. The result is decimal
    // text because hostIdOf compares it as a string.
    return juce::String (hash);
}

juce::String lv2ParameterUriFor (const juce::String& parameterId)
{
    // JUCE's LV2 wrapper: the plug-in's URI, a colon, then the parameter's ID.
    return lv2PluginUri() + ":" + parameterId;
}

static juce::String hostIdOf (const juce::AudioProcessorParameter& parameter)
{
    // A parameter that is not a hosted one has no ID to report and gives an empty string, which
    // equals neither form built by the two functions above.
    if (auto* withId = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&parameter))
    {
        // JUCE's LV2 host prefixes the parameter URI of an lv2:Parameter with "des:".
        const auto id = withId->getParameterID();
        // Dropping the four characters of the prefix leaves the bare URI, the form
        // lv2ParameterUriFor builds.
        return id.startsWith ("des:") ? id.substring (4) : id;
    }

    return {};
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& idOrName)
{
    // Both host forms are built without asking which format the instance has.
    const juce::StringArray wantedHostIds { vst3ParameterIdFor (idOrName), lv2ParameterUriFor (idOrName) };

    for (auto* parameter : instance.getParameters())
        if (wantedHostIds.contains (hostIdOf (*parameter)))
            return parameter;

    // Names are tried only after every ID has failed, so a display name that equals another
    // parameter's ID cannot take its place. Surrounding spaces are ignored in this pass only.
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (256).equalsIgnoreCase (idOrName.trim()))
            return parameter;

    return nullptr;
}

juce::String displayIdOf (const juce::AudioProcessorParameter& parameter)
{
    const auto hostId = hostIdOf (parameter);

    // A hash cannot be turned back into its ID, so each known ID is converted forwards and
    // compared with what the host reports.
    for (const auto& id : knownParameterIds())
        if (vst3ParameterIdFor (id) == hostId || lv2ParameterUriFor (id) == hostId)
            return id;

    return hostId;
}

/** The number a parameter's text starts with, and whether the text is a percentage. */
static std::pair<double, bool> leadingNumberOf (const juce::String& text)
{
    // getDoubleValue stops at the first character that is not part of the number: "50 %" gives 50
    // and true, "-6.0 dB" gives -6 and false. Text that starts with no number gives 0.
    return { text.trim().getDoubleValue(), text.trim().endsWithChar ('%') };
}

static bool isSteppedParameter (const juce::AudioProcessorParameter& parameter)
{
    // JUCE reports its default step count for parameters without real steps, so that count is
    // excluded. Requiring more than one step also keeps the range's end at 1 or above, and
    // setParameter divides by it.
    return parameter.isDiscrete() && parameter.getNumSteps() > 1
           && parameter.getNumSteps() < juce::AudioProcessor::getDefaultNumParameterSteps();
}

juce::Range<double> ownUnitRangeOf (const juce::AudioProcessorParameter& parameter)
{
    if (isSteppedParameter (parameter))
        return { 0.0, (double) parameter.getNumSteps() - 1.0 };

    // The range is read from the texts the parameter shows at its two ends. "0 %" and "100 %"
    // become 0 to 1, while other units keep their numbers. The ends are sorted because the shown
    // value may fall as the normalised one rises.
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
    // strtod reports where it stopped, which tells "12" from "12abc". The end pointer points into
    // trimmed, so that string must outlive the test below. The test also refuses empty text, "nan"
    // and "inf".
    const auto value = std::strtod (trimmed.toRawUTF8(), &end);

    if (trimmed.isEmpty() || end == nullptr || *end != '\0' || ! std::isfinite (value))
        return "value '" + valueText + "' for parameter '" + id + "' is not a number";

    const auto range = ownUnitRangeOf (*parameter);
    // Forgives rounding at the ends of the range, in proportion to its length: 20 to 20000 allows
    // about 0.02 either way.
    const auto tolerance = 1.0e-6 * std::max (1.0, range.getLength());

    if (value < range.getStart() - tolerance || value > range.getEnd() + tolerance)
        return "value " + trimmed + " for parameter '" + id + "' is out of range ("
               + juce::String (range.getStart()) + " to " + juce::String (range.getEnd()) + ")";

    float normalised = 0.0f;

    if (isSteppedParameter (*parameter))
    {
        if (std::abs (value - std::round (value)) > 1.0e-9)
            return "value " + trimmed + " for parameter '" + id + "' must be a whole number (an index or 0/1)";

        // Steps are spread evenly over 0..1: with five steps the range ends at 4, so index 2
        // becomes 0.5.
        normalised = (float) (std::round (value) / range.getEnd());
    }
    else
    {
        // Through the plug-in's own text conversion, so skew and range are the plug-in's.
        const auto isPercent = leadingNumberOf (parameter->getText (1.0f, 256)).second;
        // Percent parameters take 0..1 from the caller but show 0..100, so 0.25 is passed on as
        // "25.000000".
        normalised = parameter->getValueForText (juce::String (isPercent ? value * 100.0 : value, 6));
    }

    // The limit matters because the tolerance above can let a value through that lies slightly
    // outside the range.
    parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, normalised));
    return {};
}

//==============================================================================
namespace
{
// getExtensions calls the visit method that fits the plug-in's format. For anything but VST3 this
// one is not called and component stays null. The pointer is borrowed: no reference is taken on it
// here.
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

    // A successful queryInterface hands over a reference that the caller must give back. The
    // client keeps it for its whole life, which is why the class cannot be copied: two copies
    // would release it twice.
    if (finder.component->queryInterface (IKeshdravoReadout_iid, &object) == Steinberg::kResultOk && object != nullptr)
        readout = static_cast<IKeshdravoReadout*> (object);
}

ReadoutClient::~ReadoutClient()
{
    // Releasing calls into the plug-in's code, so destroy the client before the instance it was
    // made from.
    if (readout != nullptr)
        readout->release();
}

std::optional<KeshdravoReadoutValues> ReadoutClient::read() const
{
    KeshdravoReadoutValues values;

    // An absent interface and a plug-in that declines to answer both give nullopt, so callers need
    // no separate isAvailable check.
    if (readout == nullptr || readout->getReadout (&values) != Steinberg::kResultOk)
        return std::nullopt;

    return values;
}

//==============================================================================
double threadCpuSeconds()
{
    // This clock advances only while the calling thread runs. Time spent waiting, or work the
    // plug-in hands to other threads, is not counted.
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1.0e-9;
}

// A block size below 1 is raised to 1, because render advances by it and would never finish with
// 0. The instance is held by reference and must outlive the renderer.
BlockRenderer::BlockRenderer (juce::AudioPluginInstance& instanceToUse, int blockSizeToUse)
    : instance (instanceToUse), blockSize (juce::jmax (1, blockSizeToUse))
{
}

void BlockRenderer::renderBlock (juce::AudioBuffer<float>& audio, int start, int numSamples)
{
    // This buffer only refers to the caller's samples, so processBlock writes its output straight
    // into audio and nothing is copied back.
    juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, numSamples);
    // Events the plug-in left in the buffer during the last block must not return to it as input.
    midi.clear();

    // Read after the set-up above so that only processBlock is measured. The total keeps growing
    // over all calls, whether made directly or through render.
    const auto before = threadCpuSeconds();
    instance.processBlock (block, midi);
    cpuSeconds += threadCpuSeconds() - before;
}

void BlockRenderer::render (juce::AudioBuffer<float>& audio, const std::function<void (int64_t)>& afterBlock)
{
    const auto total = audio.getNumSamples();

    for (int start = 0; start < total; start += blockSize)
    {
        // The last block may be shorter: 1000 samples in blocks of 512 run as 512 and 488, and
        // afterBlock receives 512 and then 1000. An empty buffer runs no block and makes no call.
        const auto length = juce::jmin (blockSize, total - start);
        renderBlock (audio, start, length);

        if (afterBlock)
            afterBlock ((int64_t) start + length);
    }
}
} // namespace keshdravo::host
