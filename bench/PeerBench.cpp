// KESHDRAVO side by side with two open pitch correctors, each hosted the way a DAW hosts it:
// the built KESHDRAVO.vst3 and KESHDRAVO.lv2 (stereo, tune on, every stage at its default, all
// active), x42 fat1 (LV2, mono) and Autotalent (LADSPA, mono), all through JUCE's own plug-in
// hosting, all fed the same demo voice at 44.1 kHz in the same block size, then a half-silent
// voice (every other two seconds silent). Runs alternate between the plug-ins so a change in the
// machine's load falls on all of them alike; the table shows medians over the runs and their spread.
// The worst block of a run is mostly where the machine interrupted it; the worst own block takes
// each block's lowest time over the runs (an interruption seldom falls on the same block twice)
// and shows the largest: the slowest block the plug-in itself makes. The cold block is a block
// run straight after every cache level was filled with other data, as a block is where the machine
// interrupted it with other work: what the plug-in's code and state cost to fetch from memory.
//
// Usage: keshdravo_peer_bench [--runs N] [--seconds S] [--vst3 path] [--lv2 path]

#include "CacheEvictor.h"
#include "DemoVoice.h"
#include "PluginHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

// Debian 12's Autotalent binary was built against a glibc that still exported the "_finite"
// variants of exp, exp2 and log10; today's glibc only keeps them for old binaries, under a symbol
// version the plug-in does not ask for, so dlopen fails. The host provides them instead (this
// program is linked with its symbols exported), each the plain function it stood for.
extern "C"
{
__attribute__ ((visibility ("default"))) double __exp_finite (double x)   { return std::exp (x); }
__attribute__ ((visibility ("default"))) double __exp2_finite (double x)  { return std::exp2 (x); }
__attribute__ ((visibility ("default"))) double __log10_finite (double x) { return std::log10 (x); }
}

namespace
{
constexpr double sampleRate = 44100.0;   // JUCE 7's LADSPA host instantiates at this rate
const char* const fat1Uri = "http://gareus.org/oss/lv2/fat1";
const char* const autotalentModule = "/usr/lib/ladspa/autotalent.so";

struct Peer
{
    juce::String name;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    int channels = 1;
    std::vector<double> cpuPerAudioSecond;   // one per run
    std::vector<double> worstBlockSeconds;   // one per run
    std::vector<double> lowestBlockSeconds;  // one per block: its lowest over the runs
    std::vector<double> coldBlockSeconds;    // one per eviction, in a pass of its own
};

juce::String createFirst (juce::AudioPluginFormat& format, const juce::String& fileOrIdentifier, int blockSize,
                          std::unique_ptr<juce::AudioPluginInstance>& result)
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, fileOrIdentifier);

    for (auto* type : types)
    {
        // A module may hold several plug-ins (fat1's bundle has three); take the one asked for.
        if (format.getName() == "LV2" && type->fileOrIdentifier != fileOrIdentifier)
            continue;

        juce::String error;
        result = format.createInstanceFromDescription (*type, sampleRate, blockSize, error);
        return result != nullptr ? juce::String() : "could not create " + fileOrIdentifier + ": " + error;
    }

    return "no " + format.getName() + " plug-in found in " + fileOrIdentifier;
}

/** Starts a run: the voice in each channel the plug-in takes (the rest silent), and the plug-in
    deactivated and activated again, as a host starts it. */
juce::AudioBuffer<float> startRun (Peer& peer, const juce::AudioBuffer<float>& voice, int blockSize)
{
    auto& plugin = *peer.instance;
    const auto total = voice.getNumSamples();
    juce::AudioBuffer<float> audio (juce::jmax (peer.channels, plugin.getTotalNumOutputChannels()), total);
    audio.clear();

    for (int ch = 0; ch < peer.channels; ++ch)
        audio.copyFrom (ch, 0, voice, 0, 0, total);

    // reset() would not do: JUCE's LV2 and LADSPA hosting leave it empty, so those plug-ins went
    // on from where their last run ended and no block did the same work from run to run (which
    // the worst own block relies on); its VST3 hosting makes reset() this same deactivation.
    plugin.releaseResources();
    plugin.prepareToPlay (sampleRate, blockSize);
    return audio;
}

/** Runs the whole voice through one freshly activated plug-in; notes its CPU seconds, its worst
    block and every block's time. */
void runOnce (Peer& peer, const juce::AudioBuffer<float>& voice, int blockSize)
{
    auto& plugin = *peer.instance;
    const auto total = voice.getNumSamples();
    auto audio = startRun (peer, voice, blockSize);
    juce::MidiBuffer midi;
    double cpuSeconds = 0.0, worst = 0.0;
    peer.lowestBlockSeconds.resize ((std::size_t) (total / blockSize), std::numeric_limits<double>::infinity());

    for (int start = 0; start + blockSize <= total; start += blockSize)
    {
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, blockSize);
        midi.clear();

        const auto before = keshdravo::host::threadCpuSeconds();
        plugin.processBlock (block, midi);
        const auto spent = keshdravo::host::threadCpuSeconds() - before;

        cpuSeconds += spent;
        worst = std::max (worst, spent);
        auto& lowest = peer.lowestBlockSeconds[(std::size_t) (start / blockSize)];
        lowest = std::min (lowest, spent);
    }

    peer.cpuPerAudioSecond.push_back (cpuSeconds / ((double) total / sampleRate));
    peer.worstBlockSeconds.push_back (worst);
}

/** A pass of its own, from a fresh activation, where the caches are emptied before some blocks:
    notes the time of each of those blocks, and only those are timed. They lie an odd number of
    blocks apart, so that they fall on every phase of an analysis cycle a power of two blocks long
    (KESHDRAVO's is eight 64-sample blocks), not always on the same kind of block. */
void runCold (Peer& peer, const juce::AudioBuffer<float>& voice, int blockSize, CacheEvictor& evictor)
{
    constexpr int evictionsPerPass = 48;
    const auto numBlocks = voice.getNumSamples() / blockSize;
    const auto spacing = std::max (1, numBlocks / evictionsPerPass) | 1;
    auto audio = startRun (peer, voice, blockSize);
    juce::MidiBuffer midi;

    for (int index = 0; index < numBlocks; ++index)
    {
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), index * blockSize, blockSize);
        midi.clear();
        const bool cold = index % spacing == spacing / 2;

        if (cold)
            evictor.evict();

        const auto before = keshdravo::host::threadCpuSeconds();
        peer.instance->processBlock (block, midi);

        if (cold)
            peer.coldBlockSeconds.push_back (keshdravo::host::threadCpuSeconds() - before);
    }
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    const auto n = v.size();
    return n == 0 ? 0.0 : (n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]));
}

double lowest (const std::vector<double>& v)  { return *std::min_element (v.begin(), v.end()); }
double highest (const std::vector<double>& v) { return *std::max_element (v.begin(), v.end()); }

int benchBlockSize (int blockSize, int runs, const juce::AudioBuffer<float>& voice, const char* voiceName,
                    const juce::File& vst3, const juce::File& lv2Bundle)
{
    // KESHDRAVO in both of its plug-in formats: the LV2 one reaches the engine the way fat1 does
    // (JUCE's LV2 hosting), the VST3 one through JUCE's VST3 hosting and wrapper.
    std::vector<Peer> peers (4);
    constexpr size_t fat1Index = 2;

    for (auto [peer, module, name] : { std::tuple { &peers[0], vst3, "KESHDRAVO (VST3, stereo, tune on)" },
                                       { &peers[1], lv2Bundle, "KESHDRAVO (LV2, stereo, tune on)" } })
    {
        keshdravo::host::LoadedPlugin loaded;
        if (auto error = keshdravo::host::loadPlugin (module, sampleRate, blockSize, loaded); error.isNotEmpty())
        {
            std::fprintf (stderr, "%s\n", error.toRawUTF8());
            return 1;
        }

        peer->name = name;
        peer->channels = 2;
        peer->instance = std::move (loaded.instance);
        keshdravo::host::setMainLayout (*peer->instance, juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo());

        for (auto [id, value] : { std::pair { "tune", "1" }, { "key", "0" }, { "scale", "3" } })
            if (auto error = keshdravo::host::setParameter (*peer->instance, id, value); error.isNotEmpty())
            {
                std::fprintf (stderr, "%s\n", error.toRawUTF8());
                return 1;
            }
    }

    juce::LV2PluginFormat lv2;
    juce::LADSPAPluginFormat ladspa;
    peers[fat1Index].name = "x42 fat1 (LV2, mono)";
    peers[3].name = "Autotalent (LADSPA, mono)";

    for (auto [peer, format, id] : { std::tuple { &peers[fat1Index], (juce::AudioPluginFormat*) &lv2, juce::String (fat1Uri) },
                                     { &peers[3], (juce::AudioPluginFormat*) &ladspa, juce::String (autotalentModule) } })
    {
        if (auto error = createFirst (*format, id, blockSize, peer->instance); error.isNotEmpty())
        {
            std::fprintf (stderr, "%s\n", error.toRawUTF8());
            return 1;
        }

        keshdravo::host::setMainLayout (*peer->instance, juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono());
    }

    for (auto& peer : peers)
    {
        peer.instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
        peer.instance->prepareToPlay (sampleRate, blockSize);
        peer.channels = std::min (peer.channels, peer.instance->getMainBusNumInputChannels());
    }

    // One warm-up pass each (first-touch page faults, lazily built tables), then the timed runs,
    // rotating which plug-in goes first.
    for (auto& peer : peers)
    {
        runOnce (peer, voice, blockSize);
        peer.cpuPerAudioSecond.clear();
        peer.worstBlockSeconds.clear();
        peer.lowestBlockSeconds.clear();
    }

    for (int run = 0; run < runs; ++run)
        for (size_t i = 0; i < peers.size(); ++i)
            runOnce (peers[(i + (size_t) run) % peers.size()], voice, blockSize);

    static CacheEvictor evictor;

    for (auto& peer : peers)
        runCold (peer, voice, blockSize, evictor);

    const auto blockBudget = blockSize / sampleRate;
    const auto fat1 = median (peers[fat1Index].cpuPerAudioSecond);

    std::printf ("\n%s, %d-sample blocks, %.1f kHz, %.1f s, %d interleaved runs each (median, [lowest, highest])\n",
                 voiceName, blockSize, sampleRate / 1000.0, voice.getNumSamples() / sampleRate, runs);
    std::printf ("| plug-in | CPU per second of audio | real-time factor | worst block (%% of its %.2f ms) | worst own block | cold block | x fat1 |\n",
                 blockBudget * 1000.0);
    std::printf ("|---|---|---|---|---|---|---|\n");

    for (auto& peer : peers)
    {
        const auto& cpu = peer.cpuPerAudioSecond;
        const auto cpuMedian = median (cpu);
        std::printf ("| %s | %.3f %% [%.3f, %.3f] | %.0fx | %.2f %% [%.2f, %.2f] | %.2f %% | %.2f %% [%.2f, %.2f] | %.2f [%.2f, %.2f] |\n",
                     peer.name.toRawUTF8(),
                     100.0 * cpuMedian, 100.0 * lowest (cpu), 100.0 * highest (cpu),
                     1.0 / cpuMedian,
                     100.0 * median (peer.worstBlockSeconds) / blockBudget,
                     100.0 * lowest (peer.worstBlockSeconds) / blockBudget,
                     100.0 * highest (peer.worstBlockSeconds) / blockBudget,
                     100.0 * highest (peer.lowestBlockSeconds) / blockBudget,
                     100.0 * median (peer.coldBlockSeconds) / blockBudget,
                     100.0 * lowest (peer.coldBlockSeconds) / blockBudget,
                     100.0 * highest (peer.coldBlockSeconds) / blockBudget,
                     cpuMedian / fat1, lowest (cpu) / fat1, highest (cpu) / fat1);
    }

    for (auto& peer : peers)
        peer.instance->releaseResources();

    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    int runs = 7;
    double seconds = 20.0;
    auto vst3 = keshdravo::host::defaultPluginFile();
    auto lv2Bundle = keshdravo::host::defaultLv2Bundle();

    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String option (argv[i]), value (argv[i + 1]);

        if (option == "--runs")          runs = std::max (1, value.getIntValue());
        else if (option == "--seconds")  seconds = std::max (1.0, value.getDoubleValue());
        else if (option == "--vst3")     vst3 = juce::File (value);
        else if (option == "--lv2")      lv2Bundle = juce::File (value);
        else
        {
            std::fprintf (stderr, "usage: %s [--runs N] [--seconds S] [--vst3 KESHDRAVO.vst3] [--lv2 KESHDRAVO.lv2]\n", argv[0]);
            return 2;
        }
    }

    // The demo voice, repeated to the length asked for.
    const auto demo = keshdravo::host::makeDemoVoice();
    const auto length = (int) (seconds * sampleRate);
    juce::AudioBuffer<float> voice (1, length);

    for (int start = 0; start < length; start += demo.audio.getNumSamples())
        voice.copyFrom (0, start, demo.audio, 0, 0, std::min (demo.audio.getNumSamples(), length - start));

    // A noise floor 100 dB down, as any microphone has: Autotalent's analysis crashes on the
    // demo's digitally silent rests.
    juce::Random noise (1);
    for (int i = 0; i < length; ++i)
        voice.getWritePointer (0)[i] += 1.0e-5f * (2.0f * noise.nextFloat() - 1.0f);

    // The same voice with every other two seconds silent, as a track is between its phrases: a
    // floor of -160 dBFS there, far below any microphone's, where the voice has a floor of -100.
    juce::AudioBuffer<float> halfSilent (voice);
    constexpr double stretchSeconds = 2.0;
    for (int i = 0; i < length; ++i)
        if (((int) (i / (stretchSeconds * sampleRate))) % 2 == 1)
            halfSilent.getWritePointer (0)[i] = 1.0e-8f * (2.0f * noise.nextFloat() - 1.0f);

    std::setvbuf (stdout, nullptr, _IOLBF, 0);   // the table shows as it is made, also through a pipe
    std::printf ("CPU is the benchmark thread's own CPU time inside processBlock (clock_gettime, thread clock).\n");

    for (auto [buffer, name] : { std::pair { &voice, "demo voice" }, { &halfSilent, "half-silent voice" } })
        for (int blockSize : { 512, 64 })
            if (auto failed = benchBlockSize (blockSize, runs, *buffer, name, vst3, lv2Bundle))
                return failed;

    return 0;
}
