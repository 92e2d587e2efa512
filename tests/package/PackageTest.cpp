// The Debian package as a user gets it: built by CPack from this build, checked with dpkg-deb
// and lintian, installed with dpkg -i, found where hosts look, rendering, then purged without a
// trace. Installing needs root; CI runs as root.

#include <gtest/gtest.h>

#include "FactoryPresets.h"
#include "WavFile.h"

#include <juce_events/juce_events.h>

#include <unistd.h>

namespace
{
// Used both as dpkg's package name and as the first part of the .deb file's name.
constexpr const char* packageName = "keshdravo";
constexpr const char* vst3Bundle = "/usr/lib/vst3/KESHDRAVO.vst3";
constexpr const char* lv2Bundle = "/usr/lib/lv2/KESHDRAVO.lv2";
constexpr const char* lv2Uri = "https://keshdravo.com/plugins/keshdravo";
constexpr const char* vst3PresetFolder = "/usr/share/vst3/presets/KESH/KESHDRAVO";
// Five minutes, counted from the moment a command has closed its output.
constexpr int commandTimeoutMs = 300000;

/** Every file the package may hold outside the two bundles, which must all be there. */
const juce::StringArray singleFiles { "/usr/bin/KESHDRAVO",
                                      "/usr/share/applications/keshdravo.desktop",
                                      "/usr/share/icons/hicolor/256x256/apps/keshdravo.png",
                                      "/usr/share/doc/keshdravo/copyright",
                                      "/usr/share/doc/keshdravo/changelog.gz" };

/** Files inside the bundles that hosts need. */
const juce::StringArray bundleFiles { "/usr/lib/vst3/KESHDRAVO.vst3/Contents/x86_64-linux/KESHDRAVO.so",
                                      "/usr/lib/lv2/KESHDRAVO.lv2/manifest.ttl",
                                      "/usr/lib/lv2/KESHDRAVO.lv2/dsp.ttl",
                                      "/usr/lib/lv2/KESHDRAVO.lv2/presets.ttl",
                                      "/usr/lib/lv2/KESHDRAVO.lv2/libKESHDRAVO.so" };

/** The factory presets' .vstpreset files, one per preset of the table, where VST3 hosts look. */
juce::StringArray vst3PresetFiles()
{
    std::vector<FactoryPreset> presets;
    // EXPECT, because ASSERT can only return from a void function. An unreadable table fails the
    // test here and may leave the list short or empty, so a caller that only loops over it should
    // also check that it holds something.
    EXPECT_EQ (readFactoryPresets (factoryPresetTable(), presets), juce::String());
    juce::StringArray files;

    for (const auto& preset : presets)
        files.add (juce::String (vst3PresetFolder) + "/" + preset.name + ".vstpreset");

    return files;
}

struct CommandResult
{
    // Stays -1 when the command could not be started or ran out of time, so a check for 0 or 1
    // fails in both cases.
    int exitCode = -1;
    juce::String output;   ///< standard output and standard error together
};

// Starts the command directly with its argument list, without a shell: spaces in paths need no
// quoting, and the ${Status} given to dpkg-query reaches it unexpanded.
CommandResult run (const juce::StringArray& command)
{
    juce::ChildProcess process;

    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return { -1, "could not start " + command[0] };

    CommandResult result;
    // Output is read to its end before waiting. A child that writes more than the pipe holds would
    // otherwise block and never exit.
    result.output = process.readAllProcessOutput();

    if (! process.waitForProcessToFinish (commandTimeoutMs))
    {
        process.kill();
        result.output << "\n(timed out)";
        return result;
    }

    result.exitCode = (int) process.getExitCode();
    return result;
}

bool isPackageInstalled()
{
    // The status text is checked and not the exit code, because dpkg-query also succeeds for a
    // package that was removed but still has its configuration files. For an unknown package the
    // output is an error message, which lacks these words.
    return run ({ "dpkg-query", "-W", "-f=${Status}", packageName }).output.contains ("install ok installed");
}

/** The paths a package holds, from `dpkg-deb -c` ("./usr/bin/X" becomes "/usr/bin/X"; folders
    keep no trailing slash). */
juce::StringArray pathsInPackage (const juce::File& deb)
{
    juce::StringArray paths;

    // Standard error is part of the text as well; a message without a " ./" in it gives an empty
    // path further down and is dropped.
    for (const auto& line : juce::StringArray::fromLines (run ({ "dpkg-deb", "-c", deb.getFullPathName() }).output))
    {
        auto fields = juce::StringArray::fromTokens (line, " ", "");
        fields.removeEmptyStrings();

        // An entry has at least six fields: permissions, owner, size, date, time and path. Blank
        // lines have fewer.
        if (fields.size() < 6)
            continue;

        // The path runs to the end of the line: preset files' names hold spaces.
        auto path = line.fromFirstOccurrenceOf (" ./", true, false).substring (2);

        // The length check keeps the root entry "./" as "/", which the next condition drops, since
        // every package lists it.
        if (path.length() > 1 && path.endsWithChar ('/'))
            path = path.dropLastCharacters (1);

        if (path.isNotEmpty() && path != "/")
            paths.add (path);
    }

    return paths;
}

/** The largest sample difference between two renders of the same length and layout. */
float largestDifference (const juce::File& a, const juce::File& b)
{
    keshdravo::host::WavData first, second;

    // Infinity makes any tolerance check fail, so a missing, empty or differently shaped render
    // can never pass for an equal one.
    if (keshdravo::host::readWav (a, first).isNotEmpty() || keshdravo::host::readWav (b, second).isNotEmpty()
        || first.audio.getNumChannels() != second.audio.getNumChannels()
        || first.audio.getNumSamples() != second.audio.getNumSamples() || first.audio.getNumSamples() == 0)
        return std::numeric_limits<float>::infinity();

    float largest = 0.0f;

    for (int c = 0; c < first.audio.getNumChannels(); ++c)
        for (int i = 0; i < first.audio.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (first.audio.getSample (c, i) - second.audio.getSample (c, i)));

    return largest;
}

// Builds the package once for the whole suite and shares it between the tests, which each check
// the same .deb. Without root nothing is built and each test is skipped.
class DebianPackage : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (geteuid() != 0)
            return;

        workFolder = juce::File::createTempFile ("keshdravo-package");
        workFolder.createDirectory();
        // dpkg prints the architecture with a line end, which must not get into the file name. The
        // name follows Debian's pattern of package, version and architecture, for example
        // keshdravo_<version>_amd64.deb.
        const auto arch = run ({ "dpkg", "--print-architecture" }).output.trim();
        const auto packaging = run ({ KESHDRAVO_CPACK_COMMAND, "--config", KESHDRAVO_CPACK_CONFIG, "-B", workFolder.getFullPathName() });
        // A failed build is not reported here. The text is kept so that SetUp can show it in each
        // test that finds no .deb.
        cpackOutput = "cpack exit " + juce::String (packaging.exitCode) + ":\n" + packaging.output;
        deb = workFolder.getChildFile (juce::String (packageName) + "_" + KESHDRAVO_PACKAGE_VERSION + "_" + arch + ".deb");
    }

    static void TearDownTestSuite()
    {
        // Never leave the test's package on the machine, whatever failed on the way.
        if (geteuid() == 0 && deb.existsAsFile() && isPackageInstalled())
            run ({ "dpkg", "-P", packageName });

        workFolder.deleteRecursively();
    }

    void SetUp() override
    {
        // A skip or a failed assertion in SetUp keeps the test body from running, so the tests may
        // take the .deb for granted.
        if (geteuid() != 0)
            GTEST_SKIP() << "installing a Debian package needs root (CI runs the tests as root)";

        ASSERT_TRUE (deb.existsAsFile()) << deb.getFullPathName() << " was not made; " << cpackOutput;
    }

    // Static because googletest creates a new fixture object for each test.
    static inline juce::File workFolder, deb;
    static inline juce::String cpackOutput;
};
} // namespace

TEST_F (DebianPackage, ControlFieldsNameThePackageAndDependsComesFromTheBinaries)
{
    const auto fields = run ({ "dpkg-deb", "-f", deb.getFullPathName() }).output;
    SCOPED_TRACE (fields.toStdString());

    EXPECT_TRUE (fields.contains ("Package: keshdravo\n"));
    // The line end is part of the match; without it a version such as 1.0 would also be found in
    // 1.0.1.
    EXPECT_TRUE (fields.contains (juce::String ("Version: ") + KESHDRAVO_PACKAGE_VERSION + "\n"));
    EXPECT_TRUE (fields.contains ("Section: sound\n"));

    // dpkg-shlibdeps read the binaries: the C library with a minimum version, and the libraries
    // only some formats link (ALSA for the program, curl for the update check, freetype for text).
    const auto depends = fields.fromFirstOccurrenceOf ("Depends: ", false, false).upToFirstOccurrenceOf ("\n", false, false);
    std::cout << "Depends: " << depends << std::endl;

    // These are plain text searches, so a package name with a suffix passes too. Only the C
    // library's entry includes the start of a version bound.
    for (const auto* library : { "libc6 (>=", "libstdc++6", "libasound2", "libcurl4", "libfreetype6", "libx11-6" })
        EXPECT_TRUE (depends.contains (library)) << "Depends lacks " << library;
}

// dpkg-shlibdeps bounds libcurl by the functions linked; the options the update check sets are
// newer, and an older libcurl would refuse them. No libcurl4 older than the build needs may do.
TEST_F (DebianPackage, DependsOnALibcurlThatKnowsEveryOptionUsed)
{
    // With a field name given, dpkg-deb prints only that field's value, without "Depends: " in
    // front.
    const auto depends = run ({ "dpkg-deb", "-f", deb.getFullPathName(), "Depends" }).output.trim();
    SCOPED_TRACE (depends.toStdString());

    // Clauses separated by commas must all hold, so when libcurl4 appears more than once the
    // highest bound is the one that counts.
    juce::String strongestBound;

    for (auto clause : juce::StringArray::fromTokens (depends, ",", ""))
    {
        clause = clause.trim();

        if (! clause.startsWith ("libcurl4 (>= "))
            continue;

        const auto bound = clause.fromFirstOccurrenceOf (">= ", false, false).upToFirstOccurrenceOf (")", false, false).trim();

        // dpkg compares by Debian's version rules and exits with 0 when the relation holds. As
        // text, 7.9 would rank above 7.85.0; dpkg puts 7.85.0 higher. The first bound is taken as
        // it is, since there is nothing to compare it with.
        if (strongestBound.isEmpty() || run ({ "dpkg", "--compare-versions", bound, "gt", strongestBound }).exitCode == 0)
            strongestBound = bound;
    }

    ASSERT_TRUE (strongestBound.isNotEmpty()) << "no lower bound on libcurl4";
    EXPECT_EQ (run ({ "dpkg", "--compare-versions", strongestBound, "ge", KESHDRAVO_CURL_MINIMUM }).exitCode, 0)
        << "libcurl4 (>= " << strongestBound << ") admits a libcurl older than " << KESHDRAVO_CURL_MINIMUM;
}

TEST_F (DebianPackage, HoldsThePlugInsTheProgramAndItsDesktopFilesAndNothingElse)
{
    const auto paths = pathsInPackage (deb);
    // An empty list would let the loop over unexpected paths pass without checking anything.
    ASSERT_FALSE (paths.isEmpty());

    // A path is allowed if it is one of the three folders, lies inside one, or is a parent of one.
    // /usr/lib passes as a parent of the VST3 bundle, while another bundle in /usr/lib/vst3 does
    // not. The added slash keeps a name that merely begins like the bundle's from passing.
    auto isAllowed = [] (const juce::String& path)
    {
        for (const auto* bundle : { vst3Bundle, lv2Bundle, vst3PresetFolder })
            if (path == bundle || path.startsWith (juce::String (bundle) + "/") || juce::String (bundle).startsWith (path + "/"))
                return true;

        // Single files allow themselves and their parent folders, so a second file in /usr/bin is
        // still reported.
        for (const auto& file : singleFiles)
            if (path == file || file.startsWith (path + "/"))
                return true;

        return false;
    };

    for (const auto& path : paths)
        EXPECT_TRUE (isAllowed (path)) << "unexpected path in the package: " << path;

    for (const auto& required : singleFiles)
        EXPECT_TRUE (paths.contains (required)) << "missing from the package: " << required;

    for (const auto& required : bundleFiles)
        EXPECT_TRUE (paths.contains (required)) << "missing from the package: " << required;

    const auto presetFiles = vst3PresetFiles();
    // Guards the loop below, which would accept an empty list.
    ASSERT_FALSE (presetFiles.isEmpty());

    for (const auto& required : presetFiles)
        EXPECT_TRUE (paths.contains (required)) << "missing from the package: " << required;
}

TEST_F (DebianPackage, LintianReportsNoError)
{
    // A limit of 0 shows every occurrence of a tag instead of cutting long lists short.
    const auto lintian = run ({ "lintian", "--tag-display-limit", "0", deb.getFullPathName() });
    ASSERT_NE (lintian.exitCode, -1) << lintian.output;

    juce::StringArray errors;

    // The verdict comes from lines marked as errors, so lintian may report warnings without
    // failing the test.
    for (const auto& line : juce::StringArray::fromLines (lintian.output))
        if (line.startsWith ("E:"))
            errors.add (line);

    // Warnings are allowed; they are shown with the test's output for whoever reads it.
    std::cout << "lintian:\n" << (lintian.output.trim().isEmpty() ? "(nothing)" : lintian.output.trim()) << std::endl;
    EXPECT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");
}

// Goes through the package's life in order: install, look for the files, let hosts and tools find
// them, render, purge, and look again. Most checks in between are EXPECTs, so that one failure
// still lets the test reach the purge.
TEST_F (DebianPackage, InstallsWhereHostsFindItRendersAndPurgesWithoutATrace)
{
    // Must come before the install, as the later checks could not tell an earlier copy from the
    // one built here.
    ASSERT_FALSE (isPackageInstalled()) << "keshdravo is already installed on this machine; remove it (dpkg -P keshdravo) "
                                           "so the test can install and remove its own build";

    const auto install = run ({ "dpkg", "-i", deb.getFullPathName() });
    ASSERT_EQ (install.exitCode, 0) << install.output;
    ASSERT_TRUE (isPackageInstalled());

    for (const auto& file : singleFiles)
        EXPECT_TRUE (juce::File (file).existsAsFile()) << file;

    for (const auto& file : bundleFiles)
        EXPECT_TRUE (juce::File (file).existsAsFile()) << file;

    // getSize gives 0 for a file that does not exist, so this checks presence and content at once.
    for (const auto& file : vst3PresetFiles())
        EXPECT_GT (juce::File (file).getSize(), 0) << file;

    // For root this succeeds when any of the execute bits is set.
    EXPECT_EQ (access ("/usr/bin/KESHDRAVO", X_OK), 0);

    {
        SCOPED_TRACE ("a host's scan of the default VST3 and LV2 folders");
        const auto scan = run ({ KESHDRAVO_RENDER_TOOL, "--scan" });
        EXPECT_EQ (scan.exitCode, 0) << scan.output;
        // The path belongs to the expected text, so a copy of the plug-in found in another folder
        // does not count.
        EXPECT_TRUE (scan.output.contains (juce::String ("KESHDRAVO by KESH, version ") + KESHDRAVO_PACKAGE_VERSION + "  " + vst3Bundle)) << scan.output;
        EXPECT_TRUE (scan.output.contains (juce::String (lv2Bundle) + "  <" + lv2Uri + ">")) << scan.output;
    }

    if (const juce::File ardourScanner ("/usr/lib/ardour7/ardour-vst3-scanner"); ardourScanner.existsAsFile())
    {
        SCOPED_TRACE ("Ardour's VST3 scanner");
        // Ardour runs its scanner with its own library folder; the index goes to the (fresh) home.
        setenv ("LD_LIBRARY_PATH", ardourScanner.getParentDirectory().getFullPathName().toRawUTF8(), 1);
        const auto scanned = run ({ ardourScanner.getFullPathName(), "-f", "-v", vst3Bundle });
        // Child processes inherit the environment. Left set, the variable would make the lilv
        // tools and the render tool below look in Ardour's library folder as well.
        unsetenv ("LD_LIBRARY_PATH");

        EXPECT_EQ (scanned.exitCode, 0) << scanned.output;
        EXPECT_TRUE (scanned.output.contains ("Found Plugin: KESHDRAVO")) << scanned.output;
        EXPECT_TRUE (scanned.output.contains (juce::String ("bundle=\"") + vst3Bundle + "\"")) << scanned.output;
        EXPECT_TRUE (scanned.output.contains ("vendor=\"KESH\" category=\"Fx|Pitch Shift\"")) << scanned.output;
    }
    else
    {
        std::cout << "Ardour is not installed: its VST3 scanner was not run" << std::endl;
    }

    {
        SCOPED_TRACE ("lilv's tools, from the LV2 folders they search by default");
        const auto listed = run ({ "lv2ls" });
        // Compares whole lines, so a longer URI that begins with the plug-in's does not count as a
        // find.
        EXPECT_TRUE (juce::StringArray::fromLines (listed.output).contains (lv2Uri)) << listed.output;

        const auto info = run ({ "lv2info", lv2Uri });
        EXPECT_EQ (info.exitCode, 0) << info.output;
        // The library's path shows that lilv resolved the URI to the installed bundle.
        EXPECT_TRUE (info.output.contains (juce::String (lv2Bundle) + "/libKESHDRAVO.so")) << info.output;

        // lilv finds the factory presets in the installed bundle, by their labels.
        std::vector<FactoryPreset> presets;
        ASSERT_EQ (readFactoryPresets (factoryPresetTable(), presets), juce::String());

        for (const auto& preset : presets)
            EXPECT_TRUE (info.output.contains (preset.name)) << preset.name << "\n" << info.output;
    }

    {
        SCOPED_TRACE ("the installed VST3 and LV2 render the demo voice as the built ones do");
        const juce::StringArray settings { "--quiet", "--set", "tune=1", "--set", "key=0", "--set", "scale=3" };

        // Puts the plug-in choice first, then the shared settings, and the output file last. The
        // file is returned even after a failed run; largestDifference then gives infinity if it is
        // missing.
        auto render = [&] (const juce::StringArray& plugin, const juce::File& out)
        {
            juce::StringArray command { KESHDRAVO_RENDER_TOOL };
            command.addArray (plugin);
            command.addArray (settings);
            command.add (out.getFullPathName());
            const auto result = run (command);
            EXPECT_EQ (result.exitCode, 0) << plugin.joinIntoString (" ") << ": " << result.output;
            return out;
        };

        const auto builtVst3 = render ({}, workFolder.getChildFile ("built-vst3.wav"));
        const auto installedVst3 = render ({ "--plugin", vst3Bundle }, workFolder.getChildFile ("installed-vst3.wav"));
        // The tolerance is 120 dB below full scale, so the two VST3 renders must be practically
        // the same sample for sample.
        EXPECT_LE (largestDifference (builtVst3, installedVst3), 1.0e-6f);

        // The built bundle is refused while the installed one shadows it (hosts would load that
        // one): the installed bundle is what the render tool loads by its path.
        const auto installedLv2 = render ({ "--plugin", lv2Bundle }, workFolder.getChildFile ("installed-lv2.wav"));
        const auto shadowed = run ({ KESHDRAVO_RENDER_TOOL, "--lv2", "--quiet", workFolder.getChildFile ("built-lv2.wav").getFullPathName() });
        EXPECT_EQ (shadowed.exitCode, 1);
        EXPECT_TRUE (shadowed.output.contains (juce::String ("LV2 hosts would load ") + lv2Bundle)) << shadowed.output;

        keshdravo::host::WavData lv2Render;
        EXPECT_EQ (keshdravo::host::readWav (installedLv2, lv2Render), juce::String());
        EXPECT_EQ (lv2Render.audio.getNumChannels(), 2);
        // The LV2 render is not compared with the VST3 one. It has to be stereo, with a first
        // channel louder than 40 dB below full scale, which rules out silence.
        EXPECT_GT (lv2Render.audio.getRMSLevel (0, 0, lv2Render.audio.getNumSamples()), 0.01f);
    }

    // Purging with -P also removes configuration files, which a plain removal with -r would keep.
    const auto purge = run ({ "dpkg", "-P", packageName });
    ASSERT_EQ (purge.exitCode, 0) << purge.output;
    EXPECT_FALSE (isPackageInstalled());

    // The .deb still lies in the work folder and supplies the list of what was installed. Shared
    // parents such as /usr/lib/vst3 and /usr/bin are passed over, since they may exist without
    // this package.
    for (const auto& path : pathsInPackage (deb))
    {
        if (path.startsWith (vst3Bundle) || path.startsWith (lv2Bundle) || singleFiles.contains (path) || path == "/usr/share/doc/keshdravo")
        {
            EXPECT_FALSE (juce::File (path).exists()) << "left behind: " << path;
        }
    }

    // The same scan returned 0 while the package was installed, so the change to 1 comes from the
    // purge.
    const auto scanAfter = run ({ KESHDRAVO_RENDER_TOOL, "--scan" });
    EXPECT_EQ (scanAfter.exitCode, 1) << scanAfter.output;
    // A plain text search is the stricter choice for absence: any listed URI that contains the
    // plug-in's makes it fail.
    EXPECT_FALSE (run ({ "lv2ls" }).output.contains (lv2Uri));
}
