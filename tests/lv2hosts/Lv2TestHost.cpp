/*
 * Loads one LV2 plug-in through lilv and runs it block by block, telling it the block lengths in a
 * chosen form. instantiate finds the plug-in, builds options and features, creates the instance
 * and connects its ports; from then on setParameters queues values, and the next run turns them
 * into atom messages before it processes audio. One URID map serves the options, the messages and
 * the saved state, so a number means the same URI in all of them. Parameter descriptions and
 * required features come from the loaded bundle data alone, while saving state needs the live
 * instance.
 */
#include "Lv2TestHost.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>

#include <algorithm>
#include <cstring>

namespace keshdravo::lv2hosts
{
namespace
{
    // Room for a block's patch:Set messages on the way in and the plug-in's notifications out.
    constexpr size_t atomBufferBytes = 1 << 16;

    /** A lilv node released when it goes out of scope. */
    struct Node
    {
        // Takes over a node that the caller would otherwise have to free, such as one from
        // lilv_new_uri or lilv_world_get. A node borrowed from a collection with lilv_nodes_get
        // must stay a plain pointer, or it would be freed twice. Null is accepted, as
        // lilv_node_free ignores it.
        explicit Node (LilvNode* n) : node (n) {}
        ~Node() { lilv_node_free (node); }
        Node (const Node&) = delete;
        Node& operator= (const Node&) = delete;
        operator const LilvNode*() const { return node; }
        LilvNode* node;
    };

    // A missing node becomes an empty text, so an absent label or range reads as "" and no
    // std::string is built from a null pointer.
    std::string stringOf (const LilvNode* node)
    {
        if (node == nullptr)
            return {};

        return lilv_node_is_uri (node) ? lilv_node_as_uri (node) : lilv_node_as_string (node);
    }

    // An integer literal counts as a number too: 3 in the description gives 3.0f. A missing node,
    // or a literal of another type, gives the fallback.
    float floatOf (const LilvNode* node, float fallback)
    {
        return node != nullptr && (lilv_node_is_float (node) || lilv_node_is_int (node)) ? lilv_node_as_float (node) : fallback;
    }
}

//==============================================================================
UridMap::UridMap()
{
    // Both handles point back at this object, so it must stay at its address for as long as a
    // plug-in holds the feature data. The lambdas capture nothing, which lets them convert to the
    // plain C function pointers LV2 expects.
    mapData.handle = this;
    mapData.map = [] (LV2_URID_Map_Handle handle, const char* uri) { return static_cast<UridMap*> (handle)->map (uri); };
    unmapData.handle = this;
    unmapData.unmap = [] (LV2_URID_Unmap_Handle handle, LV2_URID urid) { return static_cast<UridMap*> (handle)->unmap (urid); };
}

LV2_URID UridMap::map (const std::string& uri)
{
    // Numbers start at 1 because LV2 reserves 0 for "no URID". The first URI gets 1 and the second
    // 2; asking for the first again inserts nothing, leaves uris as it is and returns 1. The
    // number is therefore always the URI's place in uris plus one, which unmap relies on.
    const auto [where, added] = ids.emplace (uri, (LV2_URID) (uris.size() + 1));

    if (added)
        uris.push_back (uri);

    return where->second;
}

const char* UridMap::unmap (LV2_URID urid) const
{
    // With three URIs mapped, 3 reads uris[2], while 0 and 4 give null.
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
}

//==============================================================================
/** The option values the plug-in may keep pointers to for as long as it lives. */
struct AudacityLikeHost::OptionValues
{
    // Each length is held in both widths, since an option carries only a pointer and a size: the
    // plug-in reads exactly these bytes, and the chosen BlockLengthOptions decides which copy it
    // is shown.
    int64_t minBlockLength = 1, maxBlockLength = 0, nominalBlockLength = 0, sequenceSize = (int64_t) atomBufferBytes;
    int32_t minBlockLength32 = 1, maxBlockLength32 = 0, nominalBlockLength32 = 0, sequenceSize32 = (int32_t) atomBufferBytes;
    float sampleRate = 0.0f;
    // Each list points into the one before it: features holds the address of the options array,
    // and featureList holds addresses of the features. A list must be complete before the next is
    // built, as growing it later could move its elements.
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> features;
    std::vector<const LV2_Feature*> featureList;
};

AudacityLikeHost::AudacityLikeHost() = default;

AudacityLikeHost::~AudacityLikeHost()
{
    // LV2 wants an instance deactivated before it is freed. This runs before the members are
    // destroyed, so the option values, URID map and port buffers still exist while the plug-in
    // cleans up. The world goes last because the plug-in description belongs to it.
    if (instance != nullptr)
    {
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }

    if (world != nullptr)
        lilv_world_free (world);
}

std::string AudacityLikeHost::instantiate (const std::string& lv2Path, const std::string& pluginUri, double sampleRate,
                                           int64_t announcedMaxBlockLength, BlockLengthOptions blockLengths,
                                           uint32_t largestRunLength)
{
    // Meant for one call per object: the world and the instance made here are released only by the
    // destructor, also after an early return with an error text.
    world = lilv_world_new();
    {
        Node path (lilv_new_string (world, lv2Path.c_str()));
        // The search path has to be set before lilv_world_load_all, which reads it to decide which
        // bundles to load.
        lilv_world_set_option (world, LILV_OPTION_LV2_PATH, path);
    }
    lilv_world_load_all (world);

    Node uri (lilv_new_uri (world, pluginUri.c_str()));
    // The plug-in belongs to the world and is not freed on its own.
    plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);

    if (plugin == nullptr)
        return "no plug-in " + pluginUri + " in " + lv2Path;

    // Options as Audacity 3.2 passes them: its size_t members, each labelled atom:Int.
    optionValues = std::make_unique<OptionValues>();
    auto& o = *optionValues;
    o.maxBlockLength = o.nominalBlockLength = announcedMaxBlockLength;
    // The announced length has to fit in 32 bits for this copy to hold the same number.
    o.maxBlockLength32 = o.nominalBlockLength32 = (int32_t) announcedMaxBlockLength;
    o.sampleRate = (float) sampleRate;

    const auto intType = urids.map (LV2_ATOM__Int);
    const auto longType = urids.map (LV2_ATOM__Long);
    const auto addOption = [&] (const char* key, uint32_t size, LV2_URID type, const void* value)
    {
        o.options.push_back ({ LV2_OPTIONS_INSTANCE, 0, urids.map (key), size, type, value });
    };
    // Both values come in by reference because their addresses are stored in the option. They must
    // be members of OptionValues; a temporary would be gone by the time the plug-in reads it.
    const auto addLength = [&] (const char* key, const int64_t& value64, const int32_t& value32)
    {
        switch (blockLengths)
        {
            // Eight bytes labelled with the four-byte type: a plug-in that checks the size against
            // atom:Int sees a mismatch here, unlike in the two cases below.
            case BlockLengthOptions::audacity: addOption (key, sizeof (int64_t), intType, &value64); break;
            case BlockLengthOptions::int32:    addOption (key, sizeof (int32_t), intType, &value32); break;
            case BlockLengthOptions::int64:    addOption (key, sizeof (int64_t), longType, &value64); break;
            case BlockLengthOptions::none:     break;
        }
    };

    addLength (LV2_BUF_SIZE__minBlockLength, o.minBlockLength, o.minBlockLength32);
    addLength (LV2_BUF_SIZE__maxBlockLength, o.maxBlockLength, o.maxBlockLength32);
    addLength (LV2_BUF_SIZE__nominalBlockLength, o.nominalBlockLength, o.nominalBlockLength32);
    addLength (LV2_BUF_SIZE__sequenceSize, o.sequenceSize, o.sequenceSize32);
    addOption (LV2_PARAMETERS__sampleRate, sizeof (float), urids.map (LV2_ATOM__Float), &o.sampleRate);
    // An option with key 0 and a null value ends the array, as LV2 options carry no count.
    o.options.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });

    // Audacity's features for a plug-in without a UI: no bufs:boundedBlockLength among them.
    o.features = { { LV2_URID__map, urids.getMapFeatureData() },
                   { LV2_URID__unmap, urids.getUnmapFeatureData() },
                   { LV2_OPTIONS__options, o.options.data() } };

    for (auto& feature : o.features)
        o.featureList.push_back (&feature);

    // The feature array has no count either, so a null pointer ends it.
    o.featureList.push_back (nullptr);

    instance = lilv_plugin_instantiate (plugin, sampleRate, o.featureList.data());

    if (instance == nullptr)
        return "the plug-in refused to be instantiated";

    Node audioPort (lilv_new_uri (world, LV2_CORE__AudioPort));
    Node controlPort (lilv_new_uri (world, LV2_CORE__ControlPort));
    Node atomPort (lilv_new_uri (world, LV2_ATOM__AtomPort));
    Node inputPort (lilv_new_uri (world, LV2_CORE__InputPort));

    silence.assign (largestRunLength, 0.0f);
    discard.assign (largestRunLength, 0.0f);
    // Sized once, before any port is connected: the plug-in keeps the addresses of controlValue
    // and of the atom buffers, so resizing ports later would leave it with dangling pointers.
    ports.resize (lilv_plugin_get_num_ports (plugin));

    for (uint32_t i = 0; i < ports.size(); ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, i);
        const bool isInput = lilv_port_is_a (plugin, port, inputPort);
        auto& p = ports[i];

        if (lilv_port_is_a (plugin, port, audioPort))
        {
            p.kind = isInput ? Port::Kind::audioIn : Port::Kind::audioOut;
            (isInput ? audioInputs : audioOutputs).push_back (i);
            // Channels past the two we run read silence and write into a scratch buffer.
            lilv_instance_connect_port (instance, i, isInput ? silence.data() : discard.data());
        }
        else if (lilv_port_is_a (plugin, port, controlPort))
        {
            // Control outputs pass through here as well, and a port without a default starts at 0.
            // lilv hands the default over to the caller, hence the explicit free.
            LilvNode* defaultValue = nullptr;
            lilv_port_get_range (plugin, port, &defaultValue, nullptr, nullptr);
            p.kind = Port::Kind::control;
            p.controlValue = floatOf (defaultValue, 0.0f);
            lilv_node_free (defaultValue);
            lilv_instance_connect_port (instance, i, &p.controlValue);
        }
        else if (lilv_port_is_a (plugin, port, atomPort))
        {
            p.kind = isInput ? Port::Kind::atomIn : Port::Kind::atomOut;
            // 65536 bytes make 8192 zeroed words of 8 bytes.
            p.atomBuffer.assign (atomBufferBytes / sizeof (uint64_t), 0);
            lilv_instance_connect_port (instance, i, p.atomBuffer.data());
        }
        else
        {
            // The kind stays "other", so prepareAtomPorts and saveState pass over this port.
            lilv_instance_connect_port (instance, i, nullptr);
        }
    }

    // run indexes the first two entries of both lists without checking, so this has to hold before
    // an instance is used.
    if (audioInputs.size() < 2 || audioOutputs.size() < 2)
        return "the plug-in has fewer than two audio inputs and outputs";

    // Gives the atom ports valid headers before activation. It also empties the parameter queue,
    // so values must be queued after instantiate to reach a run.
    prepareAtomPorts();
    lilv_instance_activate (instance);
    return {};
}

void AudacityLikeHost::setParameters (const std::map<std::string, float>& values)
{
    // Appends and replaces nothing: a URI queued twice before a run is sent twice, in the order of
    // the calls. Within one call the messages follow the map's URI order.
    pendingParameters.insert (pendingParameters.end(), values.begin(), values.end());
}

void AudacityLikeHost::prepareAtomPorts()
{
    const auto sequenceType = urids.map (LV2_ATOM__Sequence);
    const auto chunkType = urids.map (LV2_ATOM__Chunk);

    for (auto& p : ports)
    {
        if (p.kind == Port::Kind::atomOut)
        {
            // An output sequence port offers its whole capacity as an empty chunk.
            auto* atom = reinterpret_cast<LV2_Atom*> (p.atomBuffer.data());
            // The size leaves out the atom's own 8-byte header, 65536 - 8 = 65528. The plug-in
            // overwrites this header with its output, so it has to be restored before each run or
            // the next block would be offered only the size last written.
            atom->size = (uint32_t) (atomBufferBytes - sizeof (LV2_Atom));
            atom->type = chunkType;
        }
        else if (p.kind == Port::Kind::atomIn)
        {
            LV2_Atom_Forge forge;
            lv2_atom_forge_init (&forge, urids.getMapFeatureData());
            lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (p.atomBuffer.data()), atomBufferBytes);
            LV2_Atom_Forge_Frame sequence;
            lv2_atom_forge_sequence_head (&forge, &sequence, 0);

            // Each message takes 72 bytes: 8 for the time stamp, 16 for the object header and 24
            // for each of the two properties. After the 16-byte sequence header the buffer has
            // room for 910 of them.
            for (const auto& [uri, value] : pendingParameters)
            {
                LV2_Atom_Forge_Frame object;
                // All messages are stamped with frame 0, the start of the block.
                lv2_atom_forge_frame_time (&forge, 0);
                lv2_atom_forge_object (&forge, &object, 0, urids.map (LV2_PATCH__Set));
                lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
                lv2_atom_forge_urid (&forge, urids.map (uri));
                lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
                lv2_atom_forge_float (&forge, value);
                // Frames close in the reverse order of opening: each object first, the sequence
                // last.
                lv2_atom_forge_pop (&forge, &object);
            }

            lv2_atom_forge_pop (&forge, &sequence);
            reinterpret_cast<LV2_Atom*> (p.atomBuffer.data())->type = sequenceType;
        }
    }

    // Cleared only after the loop, so that every atom input gets the same messages, and each value
    // is sent for one block only.
    pendingParameters.clear();
}

void AudacityLikeHost::run (const float* const* input, float* const* output, uint32_t length)
{
    // Must come before the run, as it replaces the previous block's messages and resets the output
    // capacity.
    prepareAtomPorts();

    for (int c = 0; c < 2; ++c)
    {
        // The caller's buffers may differ from block to block, so these ports are reconnected each
        // time. Any further audio ports keep their shared buffers from instantiate, which is why
        // length must not exceed largestRunLength. The cast only satisfies lilv, which takes a
        // non-const pointer for inputs too.
        lilv_instance_connect_port (instance, audioInputs[(size_t) c], const_cast<float*> (input[c]));
        lilv_instance_connect_port (instance, audioOutputs[(size_t) c], output[c]);
    }

    lilv_instance_run (instance, length);
}

std::vector<std::string> AudacityLikeHost::requiredFeatures() const
{
    std::vector<std::string> result;
    // Needs a plug-in found by instantiate. The collection belongs to the caller, the nodes inside
    // it do not.
    auto* features = lilv_plugin_get_required_features (plugin);

    LILV_FOREACH (nodes, i, features)
        result.push_back (stringOf (lilv_nodes_get (features, i)));

    lilv_nodes_free (features);
    return result;
}

std::vector<std::string> AudacityLikeHost::requiredOptions() const
{
    std::vector<std::string> result;
    Node requiredOption (lilv_new_uri (world, LV2_OPTIONS__requiredOption));
    auto* options = lilv_plugin_get_value (plugin, requiredOption);

    LILV_FOREACH (nodes, i, options)
        result.push_back (stringOf (lilv_nodes_get (options, i)));

    lilv_nodes_free (options);
    return result;
}

std::vector<std::string> AudacityLikeHost::offeredFeatures() const
{
    std::vector<std::string> result;

    if (optionValues != nullptr)
        for (const auto& feature : optionValues->features)
            result.push_back (feature.URI);

    return result;
}

std::vector<std::string> AudacityLikeHost::offeredOptions() const
{
    std::vector<std::string> result;

    // Skips the terminating entry: unmap gives null for key 0, and a std::string cannot be built
    // from null.
    if (optionValues != nullptr)
        for (const auto& option : optionValues->options)
            if (option.key != 0)
                result.push_back (urids.unmap (option.key));

    return result;
}

std::string AudacityLikeHost::saveState (const std::string& folder)
{
    // lilv asks for control port values by symbol while it builds the state. It captures nothing
    // and gets the host through userData, since lilv takes a plain function pointer. Returning
    // null leaves a port's value out.
    const auto getValue = [] (const char* symbol, void* userData, uint32_t* size, uint32_t* type) -> const void*
    {
        auto& self = *static_cast<AudacityLikeHost*> (userData);
        Node name (lilv_new_string (self.world, symbol));
        const auto* port = lilv_plugin_get_port_by_symbol (self.plugin, name);

        if (port == nullptr)
            return nullptr;

        auto& p = self.ports[lilv_port_get_index (self.plugin, port)];

        if (p.kind != Port::Kind::control)
            return nullptr;

        *size = sizeof (float);
        *type = self.urids.map (LV2_ATOM__Float);
        return &p.controlValue;
    };

    // Needs a successful instantiate. The plug-in is given the same features for saving as when it
    // was created, so URIDs and options still agree.
    auto* state = lilv_state_new_from_instance (plugin, instance, urids.getMapFeatureData(), nullptr, nullptr, nullptr,
                                                folder.c_str(), getValue, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                                                optionValues->featureList.data());

    if (state == nullptr)
        return "the plug-in saved no state";

    const auto status = lilv_state_save (world, urids.getMapFeatureData(), urids.getUnmapFeatureData(), state, nullptr,
                                         folder.c_str(), "state.ttl");
    lilv_state_free (state);
    return status == 0 ? std::string() : "lilv_state_save failed (" + std::to_string (status) + ")";
}

std::vector<AudacityLikeHost::ParameterInfo> AudacityLikeHost::describeParameters() const
{
    std::vector<ParameterInfo> result;

    // Only the description is read, so this also works when the plug-in was found but could not be
    // instantiated.
    if (plugin == nullptr)
        return result;

    Node writable (lilv_new_uri (world, LV2_PATCH__writable));
    Node label (lilv_new_uri (world, LILV_NS_RDFS "label"));
    Node range (lilv_new_uri (world, LILV_NS_RDFS "range"));
    Node minimum (lilv_new_uri (world, LV2_CORE__minimum));
    Node maximum (lilv_new_uri (world, LV2_CORE__maximum));
    Node defaultValue (lilv_new_uri (world, LV2_CORE__default));
    Node scalePoint (lilv_new_uri (world, LV2_CORE__scalePoint));
    Node value (lilv_new_uri (world, LILV_NS_RDF "value"));

    auto* properties = lilv_world_find_nodes (world, lilv_plugin_get_uri (plugin), writable, nullptr);

    LILV_FOREACH (nodes, i, properties)
    {
        const auto* property = lilv_nodes_get (properties, i);
        ParameterInfo info;
        info.uri = stringOf (property);

        // lilv_world_get returns a new node or null, so each result goes into a Node to be freed
        // at the end of the iteration.
        const auto get = [&] (const LilvNode* predicate) { return lilv_world_get (world, property, predicate, nullptr); };
        Node labelNode (get (label)), rangeNode (get (range)), minimumNode (get (minimum)), maximumNode (get (maximum)),
             defaultNode (get (defaultValue));
        info.label = stringOf (labelNode);
        info.range = stringOf (rangeNode);
        info.minimum = floatOf (minimumNode, 0.0f);
        info.maximum = floatOf (maximumNode, 0.0f);
        info.defaultValue = floatOf (defaultNode, 0.0f);

        auto* points = lilv_world_find_nodes (world, property, scalePoint, nullptr);

        LILV_FOREACH (nodes, j, points)
        {
            const auto* point = lilv_nodes_get (points, j);
            Node pointValue (lilv_world_get (world, point, value, nullptr));
            Node pointLabel (lilv_world_get (world, point, label, nullptr));
            info.scalePoints.emplace_back (floatOf (pointValue, -1.0f), stringOf (pointLabel));
        }

        lilv_nodes_free (points);
        // RDF gives the points in no fixed order. Sorting by value lets a caller use the index as
        // the step: points read as 2, 0, 1 become 0, 1, 2. A point without a numeric value has -1
        // and sorts ahead of these.
        std::sort (info.scalePoints.begin(), info.scalePoints.end());
        result.push_back (std::move (info));
    }

    lilv_nodes_free (properties);
    return result;
}
} // namespace keshdravo::lv2hosts
