// An LV2 host's saved state for the built KESHDRAVO.lv2, as a session or a preset brings it back:
// the fuzzer's bytes are the plug-in's state string, handed to the state interface's restore the
// way an LV2 host's state library does (a string atom with its closing zero), so they pass JUCE's
// LV2 wrapper (its base-64 decoder) before our own reader. The host must survive, the state must
// save and restore again, and the next block must be finite.

#include "Require.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int32_t blockSize = 64;

    /** The host's URI table, as an LV2 host shares it with every plug-in through urid:map. */
    class UridTable
    {
    public:
        LV2_URID map (const char* uri)
        {
            const std::lock_guard<std::mutex> lock (mutex);

            for (size_t i = 0; i < uris.size(); ++i)
                if (uris[i] == uri)
                    return (LV2_URID) (i + 1);

            uris.emplace_back (uri);
            return (LV2_URID) uris.size();
        }

        const char* unmap (LV2_URID urid)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
        }

        LV2_URID_Map mapFeature { this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridTable*> (h)->map (uri); } };
        LV2_URID_Unmap unmapFeature { this, [] (LV2_URID_Unmap_Handle h, LV2_URID urid) { return static_cast<UridTable*> (h)->unmap (urid); } };

    private:
        std::mutex mutex;
        std::vector<std::string> uris;
    };

    /** KESHDRAVO.lv2 instantiated with the features a real host gives (URID map and unmap, the
        block length and sample rate as options, bounded block lengths), its ports connected. */
    class Lv2Plugin
    {
    public:
        Lv2Plugin (const char* bundlePath, const char* soPath)
        {
            auto* handle = dlopen (soPath, RTLD_NOW | RTLD_LOCAL);
            keshfuzz::require (handle != nullptr, "the LV2 module loads");
            auto* getDescriptor = reinterpret_cast<const LV2_Descriptor* (*) (uint32_t)> (dlsym (handle, "lv2_descriptor"));
            keshfuzz::require (getDescriptor != nullptr, "lv2_descriptor is exported");
            descriptor = getDescriptor (0);
            keshfuzz::require (descriptor != nullptr, "the bundle describes a plug-in");

            const auto intType = urids.map (LV2_ATOM__Int);
            options = { { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &blockLength },
                        { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &minBlockLength },
                        { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), intType, &blockLength },
                        { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_PARAMETERS__sampleRate), sizeof (float), urids.map (LV2_ATOM__Float), &rate },
                        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };

            const LV2_Feature map { LV2_URID__map, &urids.mapFeature };
            const LV2_Feature unmap { LV2_URID__unmap, &urids.unmapFeature };
            const LV2_Feature optionsFeature { LV2_OPTIONS__options, options.data() };
            const LV2_Feature bounded { LV2_BUF_SIZE__boundedBlockLength, nullptr };
            const LV2_Feature* features[] { &map, &unmap, &optionsFeature, &bounded, nullptr };

            instance = descriptor->instantiate (descriptor, sampleRate, bundlePath, features);
            keshfuzz::require (instance != nullptr, "the plug-in instantiates");

            state = static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
            keshfuzz::require (state != nullptr && state->save != nullptr && state->restore != nullptr, "a state interface");

            stateKey = urids.map ((std::string (descriptor->URI) + ":StateString").c_str());
            stringType = urids.map (LV2_ATOM__String);
            sequenceType = urids.map (LV2_ATOM__Sequence);
            chunkType = urids.map (LV2_ATOM__Chunk);

            // Stereo in (0, 1) and out (2, 3), then the events in and out, latency, free-wheeling, enabled.
            descriptor->connect_port (instance, 0, left.data());
            descriptor->connect_port (instance, 1, right.data());
            descriptor->connect_port (instance, 2, left.data());
            descriptor->connect_port (instance, 3, right.data());
            descriptor->connect_port (instance, 4, &eventsIn);
            descriptor->connect_port (instance, 5, eventsOut.data());
            descriptor->connect_port (instance, 6, &latency);
            descriptor->connect_port (instance, 7, &freeWheeling);
            descriptor->connect_port (instance, 8, &enabled);
            descriptor->activate (instance);
        }

        /** restore, with the state string the host kept: these bytes and a closing zero. */
        LV2_State_Status restore (const uint8_t* data, size_t size)
        {
            retrieved.assign (data, data + size);
            retrieved.push_back (0);
            return state->restore (instance, retrieveFromHost, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
        }

        /** save: the state string the plug-in stores (without its closing zero). */
        std::vector<uint8_t> save()
        {
            stored.clear();
            keshfuzz::require (state->save (instance, storeInHost, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr) == LV2_STATE_SUCCESS,
                               "the state saves");
            return stored;
        }

        /** One block of a steady tone through the plug-in; true when every output sample is finite. */
        bool runFinite()
        {
            for (int32_t i = 0; i < blockSize; ++i)
                left[(size_t) i] = right[(size_t) i] = 0.25f * std::sin ((float) i * 0.1f);

            eventsIn.atom = { sizeof (LV2_Atom_Sequence_Body), sequenceType };
            eventsIn.body = { 0, 0 };
            auto* out = reinterpret_cast<LV2_Atom*> (eventsOut.data());
            *out = { (uint32_t) (eventsOut.size() * sizeof (eventsOut[0]) - sizeof (LV2_Atom)), chunkType };

            descriptor->run (instance, (uint32_t) blockSize);

            for (int32_t i = 0; i < blockSize; ++i)
                if (! std::isfinite (left[(size_t) i]) || ! std::isfinite (right[(size_t) i]))
                    return false;

            return true;
        }

    private:
        static const void* retrieveFromHost (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
        {
            auto& self = *static_cast<Lv2Plugin*> (handle);

            if (key != self.stateKey)
                return nullptr;

            *size = self.retrieved.size();
            *type = self.stringType;
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            return self.retrieved.data();
        }

        static LV2_State_Status storeInHost (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t)
        {
            auto& self = *static_cast<Lv2Plugin*> (handle);

            if (key != self.stateKey || type != self.stringType)
                return LV2_STATE_ERR_BAD_TYPE;

            const auto* bytes = static_cast<const uint8_t*> (value);
            self.stored.assign (bytes, bytes + (size > 0 && bytes[size - 1] == 0 ? size - 1 : size));
            return LV2_STATE_SUCCESS;
        }

        UridTable urids;
        int32_t blockLength = blockSize, minBlockLength = 0;
        float rate = (float) sampleRate;
        std::vector<LV2_Options_Option> options;

        const LV2_Descriptor* descriptor = nullptr;
        LV2_Handle instance = nullptr;
        const LV2_State_Interface* state = nullptr;
        LV2_URID stateKey = 0, stringType = 0, sequenceType = 0, chunkType = 0;

        std::vector<float> left = std::vector<float> ((size_t) blockSize), right = std::vector<float> ((size_t) blockSize);
        LV2_Atom_Sequence eventsIn {};
        std::vector<uint64_t> eventsOut = std::vector<uint64_t> (1024);
        float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;

        std::vector<uint8_t> retrieved, stored;
    };

    Lv2Plugin* plugin = nullptr;
}

// Loading the module happens before libFuzzer starts timing inputs.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    plugin = new Lv2Plugin (KESHDRAVO_LV2_BUNDLE, KESHDRAVO_LV2_SO);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    plugin->restore (data, size);

    const auto saved = plugin->save();
    keshfuzz::require (! saved.empty(), "the saved state string is not empty");
    keshfuzz::require (plugin->restore (saved.data(), saved.size()) == LV2_STATE_SUCCESS, "the saved state restores");

    keshfuzz::require (plugin->runFinite(), "finite output after a restore");
    return 0;
}
