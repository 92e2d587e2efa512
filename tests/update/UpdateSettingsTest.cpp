#include "update/UpdateSettings.h"

#include "common/UpdateTestSupport.h"

#include <sys/stat.h>

TEST (UpdateSettingsFile, MissingFileMeansOnAndIsNotCreatedByReading)
{
    keshtest::ScopedTempHome home;

    {
        auto settings = UpdateSettings::open();
        EXPECT_EQ (UpdateSettings::location(), home.settingsFile());
        EXPECT_TRUE (UpdateSettings::isAutoCheckOn (*settings));
    }

    EXPECT_FALSE (home.settingsFile().exists());
}

TEST (UpdateSettingsFile, SavingWritesAtOnceAndReadsBack)
{
    keshtest::ScopedTempHome home;
    auto settings = UpdateSettings::open();

    ASSERT_TRUE (UpdateSettings::setAutoCheck (*settings, false));

    // Written now, not after the file's save delay, in JUCE's XML properties format.
    auto xml = juce::parseXML (home.settingsFile());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("PROPERTIES"));
    ASSERT_EQ (xml->getNumChildElements(), 1);
    EXPECT_TRUE (xml->getChildElement (0)->hasTagName ("VALUE"));
    EXPECT_EQ (xml->getChildElement (0)->getStringAttribute ("name"), "autoCheckUpdates");
    EXPECT_EQ (xml->getChildElement (0)->getStringAttribute ("val"), "0");

    // Another instance opening the file later sees the preference.
    EXPECT_FALSE (UpdateSettings::isAutoCheckOn (*UpdateSettings::open()));

    ASSERT_TRUE (UpdateSettings::setAutoCheck (*settings, true));
    EXPECT_EQ (juce::parseXML (home.settingsFile())->getChildElement (0)->getStringAttribute ("val"), "1");
    EXPECT_TRUE (UpdateSettings::isAutoCheckOn (*UpdateSettings::open()));
}

TEST (UpdateSettingsFile, StoredValuesTable)
{
    struct Case { const char* fileText; bool on; };

    const Case cases[] = {
        { R"(<PROPERTIES><VALUE name="autoCheckUpdates" val="0"/></PROPERTIES>)", false },
        { R"(<PROPERTIES><VALUE name="autoCheckUpdates" val="1"/></PROPERTIES>)", true },
        { R"(<PROPERTIES><VALUE name="autoCheckUpdates" val="7"/></PROPERTIES>)", true },
        { R"(<PROPERTIES><VALUE name="autoCheckUpdates" val="-1"/></PROPERTIES>)", true },
        { R"(<PROPERTIES><VALUE name="autoCheckUpdates" val="0 please"/></PROPERTIES>)", false },
        { R"(<PROPERTIES><VALUE name="autoCheckUpdates" val="yes"/></PROPERTIES>)", false },
        // The key is case-sensitive; another key, no key or an unreadable file leave it on.
        { R"(<PROPERTIES><VALUE name="AUTOCHECKUPDATES" val="0"/></PROPERTIES>)", true },
        { R"(<PROPERTIES><VALUE name="other" val="0"/></PROPERTIES>)", true },
        { R"(<PROPERTIES/>)", true },
        { "not xml at all <<<", true },
        { "", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fileText);
        keshtest::ScopedTempHome home;
        ASSERT_TRUE (home.settingsFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (home.settingsFile().replaceWithText (c.fileText));

        EXPECT_EQ (UpdateSettings::isAutoCheckOn (*UpdateSettings::open()), c.on);
    }
}

TEST (UpdateSettingsFile, UnwritableFolderReportsFailureQuietly)
{
    keshtest::ScopedTempHome home;

    // "KESH" exists as a plain file, so the settings folder cannot be made.
    ASSERT_TRUE (home.settingsFile().getParentDirectory().getParentDirectory().createDirectory());
    ASSERT_TRUE (home.settingsFile().getParentDirectory().replaceWithText ("in the way"));

    auto settings = UpdateSettings::open();
    EXPECT_FALSE (UpdateSettings::setAutoCheck (*settings, false));

    // The window keeps the new state for itself.
    EXPECT_FALSE (UpdateSettings::isAutoCheckOn (*settings));
}

// Documents that JUCE's own reader would choke on, or take for something else: each is unusable
// and reads as on, as a missing file does, and the process survives reading it.
TEST (UpdateSettingsFile, HostileDocumentsAreIgnored)
{
    const auto value = [] (const char* val) { return juce::String ("<VALUE name=\"autoCheckUpdates\" val=\"") + val + "\"/>"; };

    // JUCE's binary properties format ("PROP", a count, then NUL-ended key and value) holding "off".
    juce::MemoryOutputStream binary;
    binary.writeInt ((int) juce::ByteOrder::makeInt ('P', 'R', 'O', 'P'));
    binary.writeInt (1);
    binary.writeString ("autoCheckUpdates");
    binary.writeString ("0");

    struct Case { const char* what; juce::MemoryBlock bytes; };

    const auto text = [] (const juce::String& t) { return juce::MemoryBlock (t.toRawUTF8(), t.getNumBytesAsUTF8()); };

    const Case cases[] = {
        { "entity that expands itself",
          text ("<!DOCTYPE PROPERTIES [<!ENTITY a \"&xa;\">]><PROPERTIES>" + value ("&a;") + "</PROPERTIES>") },
        // A harmless entity is refused as well: entities are live in JUCE's reader, and "off" would come through.
        { "benign entity", text ("<!DOCTYPE PROPERTIES [<!ENTITY b \"0\">]><PROPERTIES>" + value ("&b;") + "</PROPERTIES>") },
        { "bare DOCTYPE", text ("<?xml version=\"1.0\"?><!DOCTYPE PROPERTIES><PROPERTIES>" + value ("0") + "</PROPERTIES>") },
        { "comment", text ("<PROPERTIES><!-- hand edited -->" + value ("0") + "</PROPERTIES>") },
        { "100,000 nested elements", text ("<PROPERTIES>" + value ("0") + juce::String::repeatedString ("<a>", 100000)
                                           + juce::String::repeatedString ("</a>", 100000) + "</PROPERTIES>") },
        { "nesting within the size limit", text ("<PROPERTIES>" + value ("0") + juce::String::repeatedString ("<a>", 9000)
                                                 + juce::String::repeatedString ("</a>", 9000) + "</PROPERTIES>") },
        { "another root", text ("<SETTINGS>" + value ("0") + "</SETTINGS>") },
        { "unfinished", text ("<PROPERTIES>" + value ("0")) },
        { "JUCE's binary format", binary.getMemoryBlock() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        keshtest::ScopedTempHome home;
        ASSERT_TRUE (home.settingsFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (home.settingsFile().replaceWithData (c.bytes.getData(), c.bytes.getSize()));

        auto settings = UpdateSettings::open();
        EXPECT_TRUE (UpdateSettings::isAutoCheckOn (*settings));

        // Saving replaces the unusable file with a document of our own.
        ASSERT_TRUE (UpdateSettings::setAutoCheck (*settings, false));
        EXPECT_FALSE (UpdateSettings::isAutoCheckOn (*UpdateSettings::open()));
    }
}

TEST (UpdateSettingsFile, WhatIsNotAPlainFileIsNotRead)
{
    keshtest::ScopedTempHome home;
    ASSERT_TRUE (home.settingsFile().getParentDirectory().createDirectory());

    // A FIFO under the name (opening it for reading would wait for a writer forever).
    ASSERT_EQ (::mkfifo (home.settingsFile().getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_TRUE (UpdateSettings::isAutoCheckOn (*UpdateSettings::open()));
    ASSERT_TRUE (home.settingsFile().deleteFile());

    // A link to an endless device, and one to a file far longer than any settings file.
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (home.settingsFile(), true));
    EXPECT_TRUE (UpdateSettings::isAutoCheckOn (*UpdateSettings::open()));

    const auto longFile = home.home.folder.getChildFile ("long.xml");
    ASSERT_TRUE (longFile.replaceWithText ("<PROPERTIES><VALUE name=\"autoCheckUpdates\" val=\"0\"/>"
                                           + juce::String::repeatedString ("<VALUE name=\"x\" val=\"y\"/>", 4000)
                                           + "</PROPERTIES>"));
    ASSERT_TRUE (longFile.createSymbolicLink (home.settingsFile(), true));
    EXPECT_TRUE (UpdateSettings::isAutoCheckOn (*UpdateSettings::open()));
}

// With HOME empty, missing or relative there is no settings file: nothing is read or written
// (never /KESH/KESHDRAVO.settings), and automatic checks are on.
TEST (UpdateSettingsFile, NoHomeFolderMeansNoFileAndOn)
{
    const juce::File rootSettingsFolder ("/KESH");
    const bool rootFolderExisted = rootSettingsFolder.exists();

    for (const char* homeValue : { "", "relative/home", static_cast<const char*> (nullptr) })
    {
        SCOPED_TRACE (homeValue == nullptr ? "unset" : homeValue);
        keshtest::ScopedTempHome restoredAfterwards;

        if (homeValue == nullptr)
            ::unsetenv ("HOME");
        else
            ::setenv ("HOME", homeValue, 1);

        auto settings = UpdateSettings::open();
        EXPECT_TRUE (UpdateSettings::isAutoCheckOn (*settings));
        EXPECT_FALSE (UpdateSettings::setAutoCheck (*settings, false));

        // The window keeps the new state for itself.
        EXPECT_FALSE (UpdateSettings::isAutoCheckOn (*settings));
        EXPECT_TRUE (UpdateSettings::isAutoCheckOn (*UpdateSettings::open()));
        EXPECT_EQ (rootSettingsFolder.exists(), rootFolderExisted);
        EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("relative").exists());
    }

    if (! rootFolderExisted)
        rootSettingsFolder.deleteRecursively();
}

namespace
{
    const juce::String offDocument = R"(<PROPERTIES><VALUE name="autoCheckUpdates" val="0"/></PROPERTIES>)";
    const juce::String onDocument = R"(<PROPERTIES><VALUE name="autoCheckUpdates" val="1"/></PROPERTIES>)";

    bool writeFile (const juce::File& file, const juce::String& text)
    {
        return file.getParentDirectory().createDirectory() && file.replaceWithText (text);
    }
}

// The file lives in the configuration folder: $XDG_CONFIG_HOME when it is an absolute path,
// otherwise ~/.config. Saving writes it there and a later open reads it from there.
TEST (UpdateSettingsFile, LivesInTheConfigurationFolder)
{
    struct Case { const char* what; const char* configHome; juce::String expectedFolder; };

    keshtest::TempFolder elsewhere;
    const auto absoluteConfig = elsewhere.folder.getChildFile ("config");
    const auto absoluteConfigText = absoluteConfig.getFullPathName();

    const Case cases[] = {
        { "XDG_CONFIG_HOME unset", nullptr, ".config" },
        { "XDG_CONFIG_HOME empty", "", ".config" },
        { "XDG_CONFIG_HOME relative", "relative/config", ".config" },
        { "XDG_CONFIG_HOME absolute", absoluteConfigText.toRawUTF8(), {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        keshtest::ScopedTempHome home;

        if (c.configHome != nullptr)
            ::setenv ("XDG_CONFIG_HOME", c.configHome, 1);

        const auto expected = (c.expectedFolder.isEmpty() ? absoluteConfig : home.home.folder.getChildFile (c.expectedFolder))
                                  .getChildFile ("KESH/KESHDRAVO.settings");
        EXPECT_EQ (UpdateSettings::location().getFullPathName(), expected.getFullPathName());

        auto settings = UpdateSettings::open();
        ASSERT_TRUE (UpdateSettings::setAutoCheck (*settings, false));
        EXPECT_TRUE (expected.existsAsFile());
        EXPECT_FALSE (home.legacySettingsFile().exists());
        EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("relative").exists());
        EXPECT_FALSE (UpdateSettings::isAutoCheckOn (*UpdateSettings::open()));
        absoluteConfig.deleteRecursively();
    }
}

// A choice saved by an earlier version in ~/KESH is moved once to the new place and kept.
TEST (UpdateSettingsFile, LegacyFileIsMovedKeepingItsValue)
{
    keshtest::ScopedTempHome home;
    ASSERT_TRUE (writeFile (home.legacySettingsFile(), offDocument));

    EXPECT_FALSE (UpdateSettings::isAutoCheckOn (*UpdateSettings::open()));
    EXPECT_FALSE (home.legacySettingsFile().exists());
    EXPECT_FALSE (home.legacySettingsFile().getParentDirectory().exists());

    const auto moved = juce::parseXML (home.settingsFile());
    ASSERT_NE (moved, nullptr);
    ASSERT_NE (moved->getChildByAttribute ("name", UpdateSettings::autoCheckKey), nullptr);
    EXPECT_EQ (moved->getChildByAttribute ("name", UpdateSettings::autoCheckKey)->getStringAttribute ("val"), "0");

    // Later opens read the moved file.
    EXPECT_FALSE (UpdateSettings::isAutoCheckOn (*UpdateSettings::open()));

    // A legacy folder holding something else of the user's stays, with that file.
    keshtest::ScopedTempHome other;
    ASSERT_TRUE (writeFile (other.legacySettingsFile(), offDocument));
    ASSERT_TRUE (other.legacySettingsFile().getSiblingFile ("notes.txt").replaceWithText ("mine"));
    EXPECT_FALSE (UpdateSettings::isAutoCheckOn (*UpdateSettings::open()));
    EXPECT_FALSE (other.legacySettingsFile().exists());
    EXPECT_TRUE (other.legacySettingsFile().getSiblingFile ("notes.txt").existsAsFile());
}

// When the new file exists it is the one that counts; the legacy file is left as it is.
TEST (UpdateSettingsFile, ExistingFileWinsOverTheLegacyOne)
{
    struct Case { juce::String current, legacy; bool on; };

    const Case cases[] = { { onDocument, offDocument, true }, { offDocument, onDocument, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.current);
        keshtest::ScopedTempHome home;
        ASSERT_TRUE (writeFile (home.settingsFile(), c.current));
        ASSERT_TRUE (writeFile (home.legacySettingsFile(), c.legacy));

        EXPECT_EQ (UpdateSettings::isAutoCheckOn (*UpdateSettings::open()), c.on);
        EXPECT_EQ (home.settingsFile().loadFileAsString(), c.current);
        EXPECT_EQ (home.legacySettingsFile().loadFileAsString(), c.legacy);
    }
}

// A legacy file the reader refuses is neither moved nor followed: the check stays on, no new
// file appears, and the old one is left for the user.
TEST (UpdateSettingsFile, DamagedLegacyFileIsNotMoved)
{
    struct Case { const char* what; juce::String text; };

    const Case cases[] = {
        { "entity", "<!DOCTYPE PROPERTIES [<!ENTITY b \"0\">]><PROPERTIES><VALUE name=\"autoCheckUpdates\" val=\"&b;\"/></PROPERTIES>" },
        { "100,000 nested elements", "<PROPERTIES><VALUE name=\"autoCheckUpdates\" val=\"0\"/>" + juce::String::repeatedString ("<a>", 100000)
                                     + juce::String::repeatedString ("</a>", 100000) + "</PROPERTIES>" },
        { "too long", "<PROPERTIES><VALUE name=\"autoCheckUpdates\" val=\"0\"/>"
                      + juce::String::repeatedString ("<VALUE name=\"x\" val=\"y\"/>", 4000) + "</PROPERTIES>" },
        { "unfinished", "<PROPERTIES><VALUE name=\"autoCheckUpdates\" val=\"0\"/>" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        keshtest::ScopedTempHome home;
        ASSERT_TRUE (writeFile (home.legacySettingsFile(), c.text));

        EXPECT_TRUE (UpdateSettings::isAutoCheckOn (*UpdateSettings::open()));
        EXPECT_FALSE (home.settingsFile().exists());
        EXPECT_EQ (home.legacySettingsFile().loadFileAsString(), c.text);
    }

    // A FIFO under the legacy name is not opened for a blocking read.
    keshtest::ScopedTempHome home;
    ASSERT_TRUE (home.legacySettingsFile().getParentDirectory().createDirectory());
    ASSERT_EQ (::mkfifo (home.legacySettingsFile().getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_TRUE (UpdateSettings::isAutoCheckOn (*UpdateSettings::open()));
    EXPECT_FALSE (home.settingsFile().exists());
}

// With the configuration folder unwritable the legacy choice still holds, and stays in place.
TEST (UpdateSettingsFile, LegacyFileThatCannotBeMovedStillCounts)
{
    keshtest::ScopedTempHome home;
    ASSERT_TRUE (writeFile (home.legacySettingsFile(), offDocument));
    ASSERT_TRUE (home.home.folder.getChildFile (".config").replaceWithText ("in the way"));

    EXPECT_FALSE (UpdateSettings::isAutoCheckOn (*UpdateSettings::open()));
    EXPECT_EQ (home.legacySettingsFile().loadFileAsString(), offDocument);
}
