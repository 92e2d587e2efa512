// What a careless or broken host sends the built KESHDRAVO.vst3 while it plays: parameter values
// of any bit pattern (NaN, infinities, denormals, huge, outside 0..1) with a block or through the
// controller, sample rates from below zero to 1 GHz, and blocks from empty to several times the
// size the host announced. The input is a list of such steps. Every block must come out finite,
// and once the host behaves again (a usual rate and block size, every parameter at its default)
// the plug-in must sound again: the mute or broken state must not outlive the bad values.

#include "Vst3Client.h"

#include "Require.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
    constexpr double saneSampleRate = 48000.0;
    constexpr int saneBlockSize = 256;
    constexpr int largestAnnouncedBlock = 8192;
    constexpr int oversizeFactor = 4;
    constexpr int recoveryBlocks = 32;
    constexpr double toneHz = 220.0;

    // Rates a host might really send, besides any finite value the input spells out.
    constexpr double listedRates[] { 44100.0, 48000.0, 96000.0, 8000.0, 384000.0, 1.0, 0.0, -48000.0, 1.0e9, 1.0e-300 };

    keshfuzz::Vst3Plugin* plugin = nullptr;
    std::vector<float> left, right;
    double referenceRms = 0.0;

    /** Reads the input front to back; past its end every read gives zeros. */
    struct Reader
    {
        const uint8_t* data;
        size_t size;

        bool empty() const noexcept { return size == 0; }

        template <typename T>
        T read()
        {
            T value {};
            const auto n = std::min (sizeof (T), size);
            std::memcpy (&value, data, n);
            data += n;
            size -= n;
            return value;
        }
    };

    /** The host's input: a steady tone, finite at any rate. Non-finite input is the processor's
        own test's business; here a bypassed plug-in must pass the tone through untouched. */
    void fillTone (int numSamples, double& phase, double sampleRate)
    {
        // Below 1 Hz (down to denormal rates) the step would overflow to infinity and the tone
        // turn into NaN.
        const auto toneRate = sampleRate >= 1.0 && std::isfinite (sampleRate) ? sampleRate : saneSampleRate;
        const auto step = 2.0 * M_PI * toneHz / toneRate;

        for (int i = 0; i < numSamples; ++i, phase += step)
            left[(size_t) i] = right[(size_t) i] = (float) (0.3 * std::sin (phase));
    }

    void processFinite (int numSamples, const std::vector<keshfuzz::ParameterChange>& changes, const char* what)
    {
        plugin->process (left.data(), right.data(), numSamples, changes);

        for (int i = 0; i < numSamples; ++i)
            keshfuzz::require (std::isfinite (left[(size_t) i]) && std::isfinite (right[(size_t) i]), what);
    }

    /** A behaving host: the usual rate and block size, every parameter back at its default, then
        a steady tone. Returns the RMS of the second half of the output. */
    double playSaneTone()
    {
        plugin->prepare (saneSampleRate, saneBlockSize);

        std::vector<keshfuzz::ParameterChange> defaults;

        for (const auto& info : plugin->getParameters())
        {
            plugin->getController().setParamNormalized (info.id, info.defaultNormalizedValue);
            defaults.push_back ({ info.id, info.defaultNormalizedValue });
        }

        double phase = 0.0, sum = 0.0;
        int counted = 0;

        for (int block = 0; block < recoveryBlocks; ++block)
        {
            fillTone (saneBlockSize, phase, saneSampleRate);
            processFinite (saneBlockSize, block == 0 ? defaults : std::vector<keshfuzz::ParameterChange> {},
                           "finite output once the host behaves");

            if (block >= recoveryBlocks / 2)
                for (int i = 0; i < saneBlockSize; ++i, ++counted)
                    sum += (double) left[(size_t) i] * left[(size_t) i];
        }

        return std::sqrt (sum / counted);
    }
}

// Loading the module, and hearing how it sounds with a behaving host, before libFuzzer starts
// timing inputs.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    left.resize ((size_t) (oversizeFactor * largestAnnouncedBlock));
    right.resize (left.size());
    plugin = new keshfuzz::Vst3Plugin (KESHDRAVO_VST3_SO);
    referenceRms = playSaneTone();
    keshfuzz::require (referenceRms > 1.0e-3, "the plug-in sounds with a behaving host");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    Reader input { data, size };
    const auto& parameters = plugin->getParameters();
    double sampleRate = saneSampleRate, phase = 0.0;
    int announcedBlock = saneBlockSize;
    plugin->prepare (sampleRate, announcedBlock);

    while (! input.empty())
    {
        const auto step = input.read<uint8_t>();

        switch (step % 4)
        {
            case 0:
            {
                // New processing setup: a listed rate or the input's own, and any announced size.
                const auto spelled = input.read<double>();
                sampleRate = (step & 0x80) != 0 && std::isfinite (spelled) ? spelled
                                                                           : listedRates[(step >> 2) % std::size (listedRates)];
                announcedBlock = input.read<uint16_t>() % (largestAnnouncedBlock + 1);
                plugin->prepare (sampleRate, announcedBlock);
                break;
            }

            case 1:
            case 2:
            {
                // A value with the next block, or through the controller as automation does.
                const auto& info = parameters[input.read<uint8_t>() % parameters.size()];
                const auto value = input.read<double>();

                if (step % 4 == 1)
                    processFinite (0, { { info.id, value } }, "finite output after a parameter change");
                else
                    plugin->getController().setParamNormalized (info.id, value);

                break;
            }

            default:
            {
                // A block of any length up to several times the announced size.
                const auto longest = oversizeFactor * std::max (announcedBlock, 1);
                const auto numSamples = (int) (input.read<uint16_t>() % (longest + 1));
                fillTone (numSamples, phase, sampleRate);
                processFinite (numSamples, {}, "finite output while the host misbehaves");
                break;
            }
        }
    }

    const auto recoveredRms = playSaneTone();
    keshfuzz::require (recoveredRms > 0.5 * referenceRms, "the sound comes back once the host behaves");
    return 0;
}
