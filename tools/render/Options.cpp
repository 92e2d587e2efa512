/*
 * Turns the command line into a RenderOptions record in two passes. The first walks the arguments,
 * stores each option as it comes and collects the bare words as file names; the second decides
 * which of those names is the input and which the output, since that depends on their number and
 * on whether --out was given. Nothing is opened or loaded here, so a wrong path shows up only when
 * the options are used.
 */
#include "Options.h"

#include "PluginHost.h"

namespace
{
constexpr const char* demoOutputName = "keshdravo-demo.wav";
constexpr int largestBlockSize = 65536;

juce::File fileFromArgument (const juce::String& path)
{
    // An absolute path passes through unchanged; a relative one is taken from the directory the
    // program was started in.
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}
} // namespace

juce::String usageText()
{
    // The default block size and output name are written out in this text, so they must be changed
    // together with RenderOptions::blockSize and demoOutputName.
    return "usage: keshdravo-render [options] [IN.wav] OUT.wav\n"
           "Renders IN.wav (or, without it, the built-in demo voice) through KESHDRAVO.vst3 (or KESHDRAVO.lv2)\n"
           "into OUT.wav (default keshdravo-demo.wav), at the input's sample rate, mono or stereo as the input is.\n"
           "\n"
           "  --plugin PATH        the VST3 module, or an LV2 bundle (a folder ending in .lv2)\n"
           "                       (default: the KESHDRAVO.vst3 this build made)\n"
           "  --lv2                the KESHDRAVO.lv2 this build made, through JUCE's LV2 hosting\n"
           "  --scan               look for KESHDRAVO in the folders Linux hosts search for VST3 and LV2\n"
           "                       plug-ins, print what was found, then exit (status 1 when nothing)\n"
           "  --block N            block size in samples (default 512)\n"
           "  --set ID=VALUE       set a parameter in its own unit, e.g. --set tune=1 --set scale=3 --set output=-6\n"
           "                       (choices by index, switches 0/1, amounts 0..1); repeatable\n"
           "  --preset NAME        start from this factory preset (see --list-presets); --set options apply after it\n"
           "  --list-presets       print each factory preset's name and description, then exit\n"
           "  --list               print the plug-in's identity and parameters, then exit\n"
           "  --screenshot FILE    open the editor on screen, play the input through the plug-in in real time\n"
           "                       and save a picture of the window as FILE (PNG); needs an X server; no WAV is written\n"
           "  --out FILE           the output file (instead of the last argument)\n"
           "  --quiet              print only the closing figures\n"
           "  --help               this text\n";
}

// Expects a freshly made options record: only plugin is set to a default here, and an output left
// over from earlier would be taken for an --out. When an option that holds one value is repeated,
// the last one counts, and so it is between --plugin and --lv2. An error anywhere wins over
// --help, which only sets a flag.
juce::String parseOptions (const juce::StringArray& args, RenderOptions& options)
{
    options.plugin = keshdravo::host::defaultPluginFile();
    juce::StringArray files;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        // Steps i forward so that the loop does not look at the value again as an argument of its
        // own. The reference arg stays on the option, so error texts still name it. A value may
        // start with a dash.
        auto nextValue = [&] (juce::String& value) -> juce::String
        {
            if (i + 1 >= args.size())
                return "option " + arg + " needs a value";

            value = args[++i];
            return {};
        };

        juce::String value;

        if (arg == "--help" || arg == "-h")
        {
            options.showHelp = true;
        }
        else if (arg == "--list")
        {
            options.listOnly = true;
        }
        else if (arg == "--list-presets")
        {
            options.listPresets = true;
        }
        else if (arg == "--scan")
        {
            options.scanOnly = true;
        }
        else if (arg == "--lv2")
        {
            options.plugin = keshdravo::host::defaultLv2Bundle();
        }
        else if (arg == "--quiet" || arg == "-q")
        {
            options.quiet = true;
        }
        else if (arg == "--plugin" || arg == "--block" || arg == "--set" || arg == "--screenshot" || arg == "--out"
                 || arg == "--preset")
        {
            if (auto error = nextValue (value); error.isNotEmpty())
                return error;

            if (arg == "--plugin")
            {
                options.plugin = fileFromArgument (value);
            }
            else if (arg == "--block")
            {
                // The digit test rules out signs and spaces, and the empty text needs its own
                // test. The range is checked on the 64-bit value: 4294967808 is refused, although
                // its low 32 bits alone would read as 512.
                if (! value.containsOnly ("0123456789") || value.isEmpty()
                    || value.getLargeIntValue() < 1 || value.getLargeIntValue() > largestBlockSize)
                    return "block size must be a whole number from 1 to " + juce::String (largestBlockSize) + ", not '" + value + "'";

                options.blockSize = value.getIntValue();
            }
            else if (arg == "--set")
            {
                // Only an ID is required, so "=3" is refused while "tune=" is accepted with an
                // empty value.
                if (! value.containsChar ('=') || value.upToFirstOccurrenceOf ("=", false, false).trim().isEmpty())
                    return "--set needs ID=VALUE, not '" + value + "'";

                options.settings.add (value);
            }
            else if (arg == "--preset")
            {
                options.preset = value;
            }
            else if (arg == "--screenshot")
            {
                options.screenshot = fileFromArgument (value);
            }
            else
            {
                options.output = fileFromArgument (value);
            }
        }
        else if (arg.startsWith ("-") && arg.length() > 1)
        {
            // A lone dash does not get here; it counts as a file name.
            return "unknown option " + arg + " (see --help)";
        }
        else
        {
            files.add (arg);
        }
    }

    // With --out there is room for one bare name, the input. Without it the last name is the
    // output: "a.wav b.wav" reads a.wav, while "b.wav" alone leaves input empty, which selects the
    // demo voice.
    if (files.size() > 2 || (files.size() == 2 && options.output != juce::File()))
        return "too many file arguments (see --help)";

    if (options.output != juce::File())
    {
        if (files.size() == 1)
            options.input = fileFromArgument (files[0]);
    }
    else if (files.size() == 2)
    {
        options.input = fileFromArgument (files[0]);
        options.output = fileFromArgument (files[1]);
    }
    else if (files.size() == 1)
    {
        options.output = fileFromArgument (files[0]);
    }
    else
    {
        options.output = fileFromArgument (demoOutputName);
    }

    return {};
}
