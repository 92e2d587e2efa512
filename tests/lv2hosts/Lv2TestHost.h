#pragma once

#include <lilv/lilv.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace keshdravo::lv2hosts
{
/** URIDs as a host hands them out: one number per URI, for the lifetime of the host. */
class UridMap
{
public:
    UridMap();

    LV2_URID map (const std::string& uri);
    const char* unmap (LV2_URID urid) const;

    LV2_URID_Map* getMapFeatureData()     { return &mapData; }
    LV2_URID_Unmap* getUnmapFeatureData() { return &unmapData; }

private:
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;
    LV2_URID_Map mapData;
    LV2_URID_Unmap unmapData;
};

/** How the host tells the plug-in its block lengths (LV2 options of the buf-size extension). */
enum class BlockLengthOptions
{
    audacity,      ///< min, max, nominal and sequence size as 8-byte values typed atom:Int
    int32,         ///< the same as 4-byte atom:Int, as most hosts send them
    int64,         ///< the same as 8-byte atom:Long
    none           ///< no block length at all, only the sample rate
};

/** A minimal lilv host that offers a plug-in exactly what Audacity 3.2 offers: urid map and
    unmap and options, no bufs:boundedBlockLength, block lengths as BlockLengthOptions says; and
    like Audacity it may then run blocks of any length, longer than it announced.

    Audio runs through the plug-in's first two inputs and outputs. Parameters are set with
    patch:Set messages on the plug-in's atom input, in the parameter's own unit, as LV2 hosts do.
    Not real-time safe: this is a test host.
*/
class AudacityLikeHost
{
public:
    AudacityLikeHost();
    ~AudacityLikeHost();

    /** Loads the bundles in lv2Path (a colon-separated LV2_PATH) and creates the plug-in with
        this URI, activated. largestRunLength sizes the host's own port buffers. Returns an error
        text, empty on success. */
    std::string instantiate (const std::string& lv2Path, const std::string& pluginUri, double sampleRate,
                             int64_t announcedMaxBlockLength, BlockLengthOptions, uint32_t largestRunLength);

    /** Queues patch:Set messages for the next run: parameter URI → value in its own unit. */
    void setParameters (const std::map<std::string, float>& values);

    /** Runs one block of `length` samples from two input channels into two output channels. */
    void run (const float* const* input, float* const* output, uint32_t length);

    /** The features the plug-in requires and the options it requires, as URIs. */
    std::vector<std::string> requiredFeatures() const;
    std::vector<std::string> requiredOptions() const;

    /** The features and options this host offers, as URIs. */
    std::vector<std::string> offeredFeatures() const;
    std::vector<std::string> offeredOptions() const;

    /** Saves the plug-in's state (its state:interface) as a state folder jalv can load with -l. */
    std::string saveState (const std::string& folder);

    /** The plug-in's parameters (patch:writable) with the range and kind hosts read from the
        description; empty before instantiate. */
    struct ParameterInfo
    {
        std::string uri, label, range;   ///< range: the rdfs:range URI (atom:Float, atom:Bool, atom:Int)
        float minimum = 0, maximum = 0, defaultValue = 0;
        std::vector<std::pair<float, std::string>> scalePoints;
    };
    std::vector<ParameterInfo> describeParameters() const;

    LilvWorld* getWorld() const { return world; }
    UridMap& getUrids()         { return urids; }

private:
    struct Port
    {
        enum class Kind { audioIn, audioOut, control, atomIn, atomOut, other } kind = Kind::other;
        float controlValue = 0.0f;
        std::vector<uint64_t> atomBuffer;   // 8-byte aligned, as atoms must be
    };

    void prepareAtomPorts();

    UridMap urids;
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    std::vector<Port> ports;
    std::vector<uint32_t> audioInputs, audioOutputs;
    std::vector<float> silence, discard;
    std::vector<std::pair<std::string, float>> pendingParameters;

    struct OptionValues;
    std::unique_ptr<OptionValues> optionValues;
};
} // namespace keshdravo::lv2hosts
