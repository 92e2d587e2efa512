// keshdravo-render run as a program, as a user runs it.

#include "FactoryPresets.h"
#include "common/HostTestSupport.h"
#include "WavFile.h"

#include <juce_graphics/juce_graphics.h>

#include <regex>
#include <set>

using namespace keshdravo::host;
using namespace keshdravo::host::test;

namespace
{
// Two minutes, in milliseconds, for the tool to exit once its output has been read.
constexpr int toolTimeoutMs = 120000;

struct ToolRun
{
    // Stays -1 when the tool could not be started or had to be killed, so a test that expects 0
    // fails in both cases.
    int exitCode = -1;
    juce::String output;   // stdout and stderr together
};

// Runs the tool to its end and returns what it printed. The working directory belongs to the whole
// test process and is changed for the duration of the call, so two calls must not overlap on
// different threads.
ToolRun runTool (const juce::StringArray& args, const juce::File& workingDirectory)
{
    // The arguments are passed as a list and not through a shell, so one with spaces, such as a
    // preset name, reaches the tool in one piece without quotes.
    juce::StringArray command { KESHDRAVO_RENDER_TOOL };
    command.addArray (args);

    // Relative paths in the arguments are resolved against the test's folder.
    const auto previous = juce::File::getCurrentWorkingDirectory();
    workingDirectory.setAsCurrentWorkingDirectory();

    juce::ChildProcess process;
    ToolRun run;

    if (process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        // Read to the end before waiting for the exit: a tool that fills the pipe would otherwise
        // block on its next write and never finish.
        run.output = process.readAllProcessOutput();

        if (process.waitForProcessToFinish (toolTimeoutMs))
            run.exitCode = (int) process.getExitCode();
        else
            process.kill();
    }

    // Reached whether or not the tool started, so the next test finds the directory it expects.
    previous.setAsCurrentWorkingDirectory();
    return run;
}

/** The line of the output that contains text (empty if none). */
juce::String lineWith (const juce::String& output, const juce::String& text)
{
    // The first match wins, so callers pass a text specific enough not to occur in an earlier
    // line.
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.contains (text))
            return line;

    return {};
}

// Gives each test an empty folder of its own, used as the tool's working directory. File names
// such as out.wav can therefore repeat between tests without one seeing the other's files.
class RenderTool : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("keshdravo-render-test", {});
        ASSERT_TRUE (folder.createDirectory());
    }

    // GoogleTest calls this after a failed assertion too, so the folder does not stay behind.
    void TearDown() override { folder.deleteRecursively(); }

    juce::File writeTone (const juce::String& name, int channels, double sampleRate, double seconds)
    {
        const auto file = folder.getChildFile (name);
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
        // returns void. An empty string from writeWav means success.
        EXPECT_EQ (writeWav (file, harmonicTone (channels, 196.0, sampleRate, seconds), sampleRate), juce::String());
        return file;
    }

    juce::File folder;
};
} // namespace

TEST_F (RenderTool, RefusesBadInputWithOneClearLine)
{
    // A valid input, so that in the cases using it the fault lies in the option or path under test
    // and not in the audio.
    writeTone ("tiny.wav", 1, 44100.0, 0.2);
    folder.getChildFile ("text.wav").replaceWithText ("this is not audio");
    // Laid out like a real Linux VST3 bundle, so the module is found and the failure comes from
    // loading it. That is a different message from the one for a path that does not exist.
    const auto brokenModule = folder.getChildFile ("Broken.vst3/Contents/x86_64-linux/Broken.so");
    ASSERT_TRUE (brokenModule.getParentDirectory().createDirectory());
    brokenModule.replaceWithText ("not a shared library");

    struct Case { juce::StringArray args; const char* message; };
    // Several values sit just past an end of the range: key has 12 choices, so 12 is one beyond
    // the last index, 11, and tune=2 is one beyond On. Settings are given in the parameter's own
    // unit, not as shown, so mix=1.5 would mean 150 %.
    const Case cases[] {
        { { "missing.wav", "out.wav" }, "input file not found" },
        { { "text.wav", "out.wav" }, "not a readable WAV file" },
        { { "tiny.wav", "no/such/folder/out.wav" }, "cannot write output file" },
        { { "--set", "nosuch=1", "tiny.wav", "out.wav" }, "unknown parameter ID 'nosuch'" },
        { { "--set", "output=12.5", "tiny.wav", "out.wav" }, "out of range" },
        { { "--set", "output=-24.5", "tiny.wav", "out.wav" }, "out of range" },
        { { "--set", "key=12", "tiny.wav", "out.wav" }, "out of range" },
        { { "--set", "tune=2", "tiny.wav", "out.wav" }, "out of range" },
        { { "--set", "mix=1.5", "tiny.wav", "out.wav" }, "out of range" },
        { { "--set", "scale=2.5", "tiny.wav", "out.wav" }, "must be a whole number" },
        { { "--set", "tone=bright", "tiny.wav", "out.wav" }, "is not a number" },
        { { "--plugin", "nowhere/KESHDRAVO.vst3", "tiny.wav", "out.wav" }, "plug-in module not found" },
        { { "--plugin", "Broken.vst3", "tiny.wav", "out.wav" }, "no VST3 plug-in could be loaded" },
        { { "--block", "0", "tiny.wav", "out.wav" }, "block size" },
        { { "--frobnicate", "tiny.wav", "out.wav" }, "unknown option" },
        { { "--preset", "No Such Preset", "tiny.wav", "out.wav" }, "no factory preset is called 'No Such Preset'" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" ").toStdString());
        const auto run = runTool (c.args, folder);

        EXPECT_NE (run.exitCode, 0);
        // Trimmed first, since the newline at the end would otherwise count as a second, empty
        // line.
        EXPECT_EQ (juce::StringArray::fromLines (run.output.trim()).size(), 1) << run.output;
        EXPECT_TRUE (run.output.startsWith ("keshdravo-render: ")) << run.output;
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
        // The folder is shared by all the cases, so one that wrote out.wav would make the later
        // ones fail here as well; the first failure reported is the one to look at.
        EXPECT_FALSE (folder.getChildFile ("out.wav").exists());
    }
}

TEST_F (RenderTool, ListsIdentityAndParametersWithTheirTexts)
{
    // The settings are applied before the listing, so scale, output and synth must show the values
    // given here while the other rows show their defaults.
    const auto run = runTool ({ "--set", "scale=3", "--set", "output=-6", "--set", "synth=0.25", "--list" }, folder);

    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (lineWith (run.output, "KESHDRAVO by KESH, version 1.0.0").contains ("Fx|Pitch Shift")) << run.output;
    EXPECT_TRUE (lineWith (run.output, "KESHDRAVO by KESH").contains ("effect, MIDI in no, MIDI out no")) << run.output;
    EXPECT_TRUE (run.output.contains ("parameters (28)")) << run.output;

    struct Row { const char* id; const char* text; };
    // The spaces around each ID make it match as a whole word in the table, not as part of a
    // longer word in an earlier line.
    const Row rows[] { { " key ", "A" }, { " scale ", "Major" }, { " output ", "-6.0 dB" }, { " synth ", "25 %" },
                       { " cust10 ", "On" }, { " tone ", "2500 Hz" }, { " tune ", "Off" }, { " Bypass ", "Off" } };

    for (const auto& row : rows)
        EXPECT_TRUE (lineWith (run.output, row.id).trim().endsWith (row.text)) << row.id << " in\n" << run.output;

    // Listing must not also render the demo voice into the folder.
    EXPECT_FALSE (folder.getChildFile ("keshdravo-demo.wav").exists());
}

TEST_F (RenderTool, ListsTheFactoryPresetsWithTheirDescriptions)
{
    std::vector<FactoryPreset> presets;
    ASSERT_EQ (readFactoryPresets (factoryPresetTable(), presets), juce::String());
    // With no presets the loop below would check nothing and the test would pass.
    ASSERT_FALSE (presets.empty());

    const auto run = runTool ({ "--list-presets" }, folder);
    EXPECT_EQ (run.exitCode, 0) << run.output;

    const auto lines = juce::StringArray::fromLines (run.output.trim());
    // One line per preset and nothing else, in the order of the table, because line i is compared
    // with preset i.
    ASSERT_EQ (lines.size(), (int) presets.size()) << run.output;

    for (size_t i = 0; i < presets.size(); ++i)
    {
        // The two spaces belong to the check: they end the name, so a longer name that merely
        // begins the same way does not match.
        EXPECT_TRUE (lines[(int) i].startsWith (presets[i].name + "  ")) << lines[(int) i];
        EXPECT_TRUE (lines[(int) i].endsWith ("  " + presets[i].description)) << lines[(int) i];
    }
}

// A preset sets every parameter first; --set options then change single values, wherever they
// stand on the command line.
TEST_F (RenderTool, PresetAppliesBeforeTheSettings)
{
    // One setting stands before the preset and one after it, so both orders on the command line
    // are covered in a single run.
    const auto run = runTool ({ "--set", "verb=0.5", "--preset", "fuzz box", "--set", "key=0", "--list" }, folder);
    EXPECT_EQ (run.exitCode, 0) << run.output;

    struct Case { const char* id; const char* text; };
    const Case cases[] {
        { "glide", "30 ms" }, { "synth", "85 %" }, { "detune", "18.0 ct" }, { "sub", "50 %" }, { "tone", "1800 Hz" },
        { "reso", "2.50 Q" }, { "envmod", "37 %" }, { "drive", "100 %" },
        { "verb", "50 %" },   // --set, though given before --preset
        { "key", "C" },       // --set after the preset's A
    };

    for (const auto& c : cases)
    {
        const auto line = lineWith (run.output, juce::String ("  ") + c.id + " ");
        EXPECT_TRUE (line.trimEnd().endsWith (c.text)) << c.id << ": " << line << "\n" << run.output;
    }
}

TEST_F (RenderTool, DemoVoiceReadoutFollowsTheSungNotes)
{
    // A small block, a common one and one that is no power of two. The limits below scale with the
    // block size because longer blocks give fewer readouts over the same audio.
    for (const auto blockSize : { 64, 512, 1500 })
    {
        SCOPED_TRACE (blockSize);
        // With a single file name and no input, the tool renders its built-in demo voice into that
        // file.
        const auto run = runTool ({ "--block", juce::String (blockSize), "demo.wav" }, folder);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        std::smatch match;
        // Kept in a variable because the match refers to positions inside this string and is only
        // valid while it lives.
        const auto text = run.output.toStdString();
        ASSERT_TRUE (std::regex_search (text, match, std::regex (R"(median distance .* ([0-9.]+) cents over ([0-9]+) voiced readouts)")))
            << run.output;

        // Both numbers are taken out now, since the next search overwrites the match.
        const auto medianCents = std::stod (match[1].str());
        const auto readouts = std::stoi (match[2].str());
        EXPECT_LE (medianCents, 10.0);
        // Whole-number arithmetic from left to right: more than 1200 readouts are needed at 64
        // samples, 150 at 512 and 51 at 1500. Without a minimum, a good median over a handful of
        // readouts would pass.
        EXPECT_GT (readouts, 300 * 512 / blockSize / 2);

        // In the breaths the readout holds the last sung note and, once the release has died
        // away, reads confidence 0: no formant ring is taken for a pitch.
        ASSERT_TRUE (std::regex_search (text, match, std::regex (
            R"(demo rests: ([0-9]+) of ([0-9]+) readouts away from the last sung note, ([0-9]+) of ([0-9]+) settled)")))
            << run.output;
        EXPECT_EQ (std::stoi (match[1].str()), 0) << run.output;
        // The totals guard the zeros: "0 of 0" would say nothing. At 512 samples more than 20
        // readouts in the rests are needed, and more than 10 of them settled; at 1500 the limits
        // fall to 6 and 3.
        EXPECT_GT (std::stoi (match[2].str()), 20 * 512 / blockSize);
        EXPECT_EQ (std::stoi (match[3].str()), 0) << run.output;
        EXPECT_GT (std::stoi (match[4].str()), 10 * 512 / blockSize);

        EXPECT_TRUE (std::regex_search (text, std::regex (R"(\n +[0-9.]+ s +detected [0-9.]+ Hz \([A-G]#?[0-9]\) +snapped)")));
        EXPECT_TRUE (std::regex_search (text, std::regex (R"(cpu in processBlock: [0-9.]+ ms per second of audio \([0-9.]+ % of one core, [0-9]+ x real time\))")))
            << run.output;
        EXPECT_TRUE (run.output.contains ("progress ")) << run.output;

        WavData written;
        ASSERT_EQ (readWav (folder.getChildFile ("demo.wav"), written), juce::String());
        EXPECT_EQ (written.audio.getNumChannels(), 1);
        EXPECT_EQ (written.sampleRate, 44100.0);
        // Exactly as long as the demo voice: neither padded to a full block nor extended by the
        // reverb's tail.
        EXPECT_EQ (written.audio.getNumSamples(), makeDemoVoice().audio.getNumSamples());
        EXPECT_TRUE (allFinite (written.audio));
    }
}

TEST_F (RenderTool, KeepsTheInputsRateAndChannels)
{
    struct Case { int channels; double sampleRate; };

    // Neighbouring cases differ in sample rate, so an out.wav left over from the previous pass
    // cannot satisfy the checks.
    for (const auto& c : { Case { 1, 48000.0 }, Case { 2, 44100.0 }, Case { 1, 96000.0 } })
    {
        SCOPED_TRACE (juce::String (c.channels) + " channels at " + juce::String (c.sampleRate));
        const auto in = writeTone ("in.wav", c.channels, c.sampleRate, 0.5);
        const auto run = runTool ({ "--quiet", "--set", "tune=1", "in.wav", "out.wav" }, folder);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        WavData written;
        ASSERT_EQ (readWav (folder.getChildFile ("out.wav"), written), juce::String());
        EXPECT_EQ (written.audio.getNumChannels(), c.channels);
        EXPECT_EQ (written.sampleRate, c.sampleRate);
        // Half a second gives 24000, 22050 and 48000 samples for the three cases, all whole
        // numbers, so the conversion loses nothing.
        EXPECT_EQ (written.audio.getNumSamples(), (int) (0.5 * c.sampleRate));
        EXPECT_TRUE (allFinite (written.audio));
        EXPECT_GT (written.audio.getRMSLevel (0, 0, written.audio.getNumSamples()), 1.0e-3f);
    }
}

TEST_F (RenderTool, ScreenshotShowsTheEditorFromTheXServer)
{
    // Without a display the test fails with a hint instead of being skipped, so a missing X server
    // does not go unnoticed.
    ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
        << "needs an X server: run the tests under xvfb-run (scripts/test.sh does)";

    const auto run = runTool ({ "--quiet", "--screenshot", "window.png" }, folder);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto image = juce::ImageFileFormat::loadFrom (folder.getChildFile ("window.png"));
    // JUCE returns an invalid image when the file is missing or cannot be decoded, so this covers
    // both.
    ASSERT_TRUE (image.isValid());
    EXPECT_GE (image.getWidth(), 200);
    EXPECT_GE (image.getHeight(), 200);

    // A picture of a drawn editor, not an empty or unmapped window.
    std::set<juce::uint32> colours;

    // Every third pixel in both directions is enough to count colours: even a 200 by 200 picture
    // gives 67 x 67 = 4489 samples. A window filled with one colour would yield a single entry.
    for (int y = 0; y < image.getHeight(); y += 3)
        for (int x = 0; x < image.getWidth(); x += 3)
            colours.insert (image.getPixelAt (x, y).getARGB());

    EXPECT_GT (colours.size(), 20u);
}

// The README shows the window as the render tool pictures it. A change to the editor's look must
// come with a new picture: KESHDRAVO_WRITE_README_PICTURE=1 makes this test write it (see README).
// The live readout and the playing position differ between pictures, so a few pixels may.
TEST_F (RenderTool, ReadmePictureIsTheWindowAsItLooksNow)
{
    ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
        << "needs an X server: run the tests under xvfb-run (scripts/test.sh does)";

    const auto run = runTool ({ "--quiet", "--screenshot", "window.png" }, folder);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const juce::File readmePicture (KESHDRAVO_README_PICTURE);

    // Done before the README's picture is loaded, so in this mode the comparison below runs
    // against the new picture and passes.
    if (juce::SystemStats::getEnvironmentVariable ("KESHDRAVO_WRITE_README_PICTURE", {}) == "1")
        ASSERT_TRUE (folder.getChildFile ("window.png").copyFileTo (readmePicture)) << readmePicture.getFullPathName();

    const auto now = juce::ImageFileFormat::loadFrom (folder.getChildFile ("window.png"));
    const auto shown = juce::ImageFileFormat::loadFrom (readmePicture);
    ASSERT_TRUE (shown.isValid()) << readmePicture.getFullPathName();
    // Must stop the test on a mismatch, because the loop reads both pictures at the same
    // coordinates.
    ASSERT_EQ (shown.getBounds(), now.getBounds());

    // Per colour channel, out of 255. A difference of exactly 24 still counts as equal; 25 does
    // not.
    constexpr int channelTolerance = 24;
    constexpr double allowedChangedShare = 0.02;   // the readout box is about 2.5 % of the window
    int changed = 0;

    for (int y = 0; y < now.getHeight(); ++y)
    {
        for (int x = 0; x < now.getWidth(); ++x)
        {
            const auto a = now.getPixelAt (x, y), b = shown.getPixelAt (x, y);

            // One channel over the tolerance is enough, and a pixel counts once however many
            // channels differ. The channel values are bytes, but the subtraction is done in int
            // and so can go negative before abs.
            if (std::abs (a.getRed() - b.getRed()) > channelTolerance || std::abs (a.getGreen() - b.getGreen()) > channelTolerance
                || std::abs (a.getBlue() - b.getBlue()) > channelTolerance)
                ++changed;
        }
    }

    // The limit grows with the window: at 1000 by 600, for instance, up to 12000 pixels may
    // differ.
    EXPECT_LE (changed, (int) (allowedChangedShare * now.getWidth() * now.getHeight()))
        << "the README's picture is out of date: run the tests with KESHDRAVO_WRITE_README_PICTURE=1 to renew it";
}
