// keshdravo-render: a command-line VST3 and LV2 host for KESHDRAVO. Loads the module as a host does,
// renders a WAV file (or the built-in demo voice) through it and reports what it saw.

#include "DemoVoice.h"
#include "FactoryPresets.h"
#include "Notes.h"
#include "Options.h"
#include "PluginHost.h"
#include "Screenshot.h"
#include "WavFile.h"

#include <iostream>

using namespace keshdravo::host;

namespace
{
constexpr double demoReadoutsPerSecond = 4.0;
constexpr double progressEverySeconds = 2.0;
constexpr double longInputSeconds = 5.0;

// Returns the exit status along with printing, so callers can end with "return fail (...)". Errors
// go to stderr and leave the report on stdout unmixed.
int fail (const juce::String& message)
{
    std::cerr << "keshdravo-render: " << message << std::endl;
    return 1;
}

void printIdentity (const LoadedPlugin& plugin)
{
    const auto& d = plugin.description;
    const auto& p = *plugin.instance;
    std::cout << "plug-in   " << d.name << " by " << d.manufacturerName << ", version " << d.version
              << ", category " << d.category << (d.isInstrument ? ", instrument" : ", effect")
              << ", MIDI in " << (p.acceptsMidi() ? "yes" : "no") << ", MIDI out " << (p.producesMidi() ? "yes" : "no")
              << "\n          " << d.fileOrIdentifier << "\n";
}

// Numbers the parameters from 1. run calls this after the preset and the settings were applied, so
// the values shown include them.
void printParameters (juce::AudioPluginInstance& instance)
{
    std::cout << "parameters (" << instance.getParameters().size() << ")\n";

    for (auto* parameter : instance.getParameters())
        std::cout << "  " << juce::String (parameter->getParameterIndex() + 1).paddedLeft (' ', 2) << "  "
                  << displayIdOf (*parameter).paddedRight (' ', 10) << " " << parameter->getName (64).paddedRight (' ', 13)
                  << " " << parameter->getCurrentValueAsText() << "\n";
}

/** --list-presets: one line per factory preset, its name and its description. */
int listPresets()
{
    std::vector<FactoryPreset> presets;

    if (auto error = readFactoryPresets (factoryPresetTable(), presets); error.isNotEmpty())
        return fail (error);

    for (const auto& preset : presets)
        std::cout << preset.name.paddedRight (' ', 20) << "  " << preset.description << "\n";

    return 0;
}

/** --scan: what a host's plug-in scan of the default folders finds of KESHDRAVO. */
int scan()
{
    const auto found = findInstalledPlugins();

    for (const auto& plugin : found)
        std::cout << plugin.format.paddedRight (' ', 5) << plugin.description.name << " by " << plugin.description.manufacturerName
                  << ", version " << plugin.description.version << "  " << plugin.location.getFullPathName()
                  << (plugin.format == "LV2" ? "  <" + plugin.description.fileOrIdentifier + ">" : juce::String()) << "\n";

    if (found.empty())
        std::cout << "KESHDRAVO was not found in the VST3 or LV2 folders hosts search\n";

    // The exit status lets a script tell whether anything was found without reading the text.
    return found.empty() ? 1 : 0;
}

juce::String describeReadout (const KeshdravoReadoutValues& r)
{
    // Zero or below means there is no pitch to show and prints as a dash, which also keeps such
    // values away from the note conversion.
    auto hzText = [] (float hz)
    {
        return hz > 0.0f ? juce::String (hz, 1) + " Hz (" + noteName (hzToNote (hz)) + ")" : juce::String ("-");
    };

    return "detected " + hzText (r.detectedHz) + "  snapped " + hzText (r.snappedHz)
           + "  confidence " + juce::String (r.confidence, 2);
}

// Does the whole job for one set of options and returns the exit status. The order matters: the
// input is read first, the output path is checked before the plug-in is loaded, and the preset
// comes before the single settings. The channel layout is settled before prepareToPlay, and the
// file is written only after the last block. --list leaves after printing and --screenshot after
// the picture, so neither writes a WAV.
int run (const RenderOptions& options)
{
    // The input decides the sample rate and the channel layout.
    WavData input;
    // Stays empty for a file input; its presence later decides whether the pitch figures are
    // printed.
    std::optional<DemoVoice> demo;

    if (options.input != juce::File())
    {
        if (auto error = readWav (options.input, input); error.isNotEmpty())
            return fail (error);

        if (input.audio.getNumChannels() > 2)
            return fail ("only mono or stereo input can be rendered, " + options.input.getFileName() + " has "
                         + juce::String (input.audio.getNumChannels()) + " channels");
    }
    else
    {
        demo = makeDemoVoice();
        // Copied, because the buffer may be widened to stereo below while the demo itself is still
        // needed for comparing pitches at the end.
        input.audio = demo->audio;
        input.sampleRate = demo->sampleRate;
    }

    const auto wantsWav = options.screenshot == juce::File() && ! options.listOnly;

    // Finds out before the render that the result could not be saved. The folder must be writable
    // even when the file exists, since writeWav creates its temporary file beside the target.
    if (wantsWav && (! options.output.getParentDirectory().isDirectory() || options.output.isDirectory()
                     || (options.output.exists() && ! options.output.hasWriteAccess())
                     || ! options.output.getParentDirectory().hasWriteAccess()))
        return fail ("cannot write output file: " + options.output.getFullPathName());

    LoadedPlugin plugin;

    if (auto error = loadPlugin (options.plugin, input.sampleRate, options.blockSize, plugin); error.isNotEmpty())
        return fail (error);

    auto& instance = *plugin.instance;

    if (options.preset.isNotEmpty())
    {
        std::vector<FactoryPreset> presets;

        if (auto error = readFactoryPresets (factoryPresetTable(), presets); error.isNotEmpty())
            return fail (error);

        // Points into the local presets vector, which therefore has to stay in scope until the
        // loop below is done.
        const auto* preset = findFactoryPreset (presets, options.preset);

        if (preset == nullptr)
            return fail ("no factory preset is called '" + options.preset + "' (see --list-presets)");

        // Keys and values are parallel lists, so the same index gives an ID and its value. The
        // first one refused ends the run.
        for (int i = 0; i < preset->values.size(); ++i)
            if (auto error = setParameter (instance, preset->values.getAllKeys()[i], preset->values.getAllValues()[i]); error.isNotEmpty())
                return fail ("preset '" + preset->name + "': " + error);
    }

    for (const auto& setting : options.settings)
    {
        // Splits at the first equals sign: "tune = 1" gives "tune" and "1", and "a=b=c" gives "a"
        // and "b=c". The settings run after the preset and in the order typed, so a later one
        // overrides an earlier one.
        const auto id = setting.upToFirstOccurrenceOf ("=", false, false).trim();
        const auto value = setting.fromFirstOccurrenceOf ("=", false, false).trim();

        if (auto error = setParameter (instance, id, value); error.isNotEmpty())
            return fail (error);
    }

    // --list prints even together with --quiet, as this text is all it produces.
    if (! options.quiet || options.listOnly)
    {
        printIdentity (plugin);
        printParameters (instance);
    }

    if (options.listOnly)
        return 0;

    // More than two channels were refused above for files, so anything that is not mono is treated
    // as stereo here.
    const auto channels = input.audio.getNumChannels() == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();

    if (! setMainLayout (instance, channels, channels))
    {
        // An LV2 plug-in has a fixed set of ports, KESHDRAVO's stereo: a mono input then plays
        // on both sides and the output is stereo.
        const auto stereo = juce::AudioChannelSet::stereo();

        // Only a mono input has this second try; a stereo input that is refused ends the run.
        if (channels != juce::AudioChannelSet::mono() || ! setMainLayout (instance, stereo, stereo))
            return fail ("the plug-in refuses " + channels.getDescription() + " in and out");

        // The last argument keeps the existing samples while the buffer grows. Without it the left
        // channel could be lost before it is copied to the right one.
        input.audio.setSize (2, input.audio.getNumSamples(), true);
        input.audio.copyFrom (1, 0, input.audio, 0, 0, input.audio.getNumSamples());

        if (! options.quiet)
            std::cout << "the plug-in takes stereo only here: the mono input plays on both channels, the output is stereo\n";
    }

    // Read after the fallback, so a widened mono input counts as 2.
    const auto numChannels = input.audio.getNumChannels();

    // Rendering to a file runs as fast as it can, while a screenshot plays at the pace of the
    // clock. The plug-in is told which before it prepares.
    instance.setNonRealtime (options.screenshot == juce::File());
    instance.prepareToPlay (input.sampleRate, options.blockSize);

    if (options.screenshot != juce::File())
    {
        const auto error = takeScreenshot (instance, input.audio, input.sampleRate, options.blockSize, options.screenshot);
        // Comes before the error check so that it happens on both outcomes.
        instance.releaseResources();

        if (error.isNotEmpty())
            return fail (error);

        if (! options.quiet)
            std::cout << "screenshot " << options.screenshot.getFullPathName() << "\n";

        return 0;
    }

    const auto sampleRate = input.sampleRate;
    const auto totalSamples = input.audio.getNumSamples();
    const auto seconds = totalSamples / sampleRate;

    if (! options.quiet)
        std::cout << "rendering " << (demo ? juce::String ("the demo voice") : options.input.getFileName()) << ", "
                  << juce::String (seconds, 2) << " s, " << numChannels << (numChannels == 1 ? " channel" : " channels")
                  << " at " << sampleRate << " Hz, blocks of " << options.blockSize << "\n";

    ReadoutClient readout (instance);

    if (! readout.isAvailable() && ! options.quiet)
        std::cout << "the plug-in does not answer the pitch readout query\n";

    // This one buffer goes into the renderer as input and is then written out as the result, so
    // the render replaces its contents.
    auto audio = input.audio;
    BlockRenderer renderer (instance, options.blockSize);
    std::vector<ReadoutPoint> points;
    // Intervals in samples: at 48000 Hz a readout line is due every 12000 and a progress line
    // every 96000.
    const auto readoutEvery = (int64_t) (sampleRate / demoReadoutsPerSecond);
    const auto progressEvery = (int64_t) (sampleRate * progressEverySeconds);
    int64_t nextReadout = readoutEvery, nextProgress = progressEvery;

    // Every readout received is kept for the closing figures, also with --quiet; only the printing
    // is thinned out. The limits move by a fixed step instead of restarting from done, so delays
    // do not add up: if done grows by 512, the lines for 12000 and 24000 appear at 12288 and
    // 24064.
    renderer.render (audio, [&] (int64_t done)
    {
        if (auto values = readout.read())
        {
            points.push_back ({ done, values->detectedHz, values->snappedHz, values->confidence });

            if (! options.quiet && done >= nextReadout)
            {
                std::cout << juce::String (done / sampleRate, 2).paddedLeft (' ', 7) << " s  " << describeReadout (*values) << "\n";
                nextReadout += readoutEvery;
            }
        }

        // Short inputs get no progress lines. For 10 s at 48000 Hz, the first one reads 20 %.
        if (! options.quiet && seconds > longInputSeconds && done >= nextProgress)
        {
            std::cout << "progress " << juce::roundToInt (100.0 * (double) done / totalSamples) << " % ("
                      << juce::String (done / sampleRate, 1) << " of " << juce::String (seconds, 1) << " s)\n";
            nextProgress += progressEvery;
        }
    });

    instance.releaseResources();

    if (auto error = writeWav (options.output, audio, sampleRate); error.isNotEmpty())
        return fail (error);

    if (! options.quiet)
        std::cout << "wrote " << options.output.getFullPathName() << "\n";

    // The same figure in three forms: 0.02 s of CPU per second of audio prints as 20 ms, 2 % of a
    // core and 50 x real time. A measured time of zero prints 0 x instead of dividing by it. These
    // lines appear with --quiet too.
    const auto cpuPerSecond = renderer.getCpuSeconds() / seconds;
    std::cout << "cpu in processBlock: " << juce::String (cpuPerSecond * 1000.0, 3) << " ms per second of audio ("
              << juce::String (cpuPerSecond * 100.0, 3) << " % of one core, "
              << juce::roundToInt (cpuPerSecond > 0.0 ? 1.0 / cpuPerSecond : 0.0) << " x real time)\n";

    if (demo)
    {
        // Only the demo comes with known notes to compare against. The answer is "yes" only if at
        // least one readout was compared, so a silent readout cannot pass. Neither these figures
        // nor the ones for the rests change the exit status.
        const auto accuracy = readoutAccuracy (*demo, points);
        std::cout << "demo pitch: median distance between detected Hz and the sung note "
                  << juce::String (accuracy.medianCents, 2) << " cents over " << accuracy.pointsCompared
                  << " voiced readouts (within 10 cents: " << (accuracy.medianCents <= 10.0 && accuracy.pointsCompared > 0 ? "yes" : "no") << ")\n";
        const auto rests = restReadouts (*demo, points);
        std::cout << "demo rests: " << rests.offTheLastNote << " of " << rests.pointsInRests
                  << " readouts away from the last sung note, " << rests.confidentWhenSettled << " of "
                  << rests.pointsSettled << " settled readouts with a confidence above 0\n";
    }

    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    // Declared first so that it is destroyed last, after the plug-in and any window made in run.
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;

    // Skips the program name, which parseOptions does not expect.
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    RenderOptions options;

    if (auto error = parseOptions (args, options); error.isNotEmpty())
        return fail (error);

    // The modes are tested in a fixed order, whatever order they were typed in: help, then scan,
    // then the preset list. --list is left to run, because it needs the plug-in loaded.
    if (options.showHelp)
    {
        std::cout << usageText();
        return 0;
    }

    if (options.scanOnly)
        return scan();

    if (options.listPresets)
        return listPresets();

    return run (options);
}
