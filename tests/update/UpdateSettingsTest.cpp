#include "update/UpdateSettings.h"

#include "UpdateTestSupport.h"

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
