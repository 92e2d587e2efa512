#include "update/UpdateSettings.h"

#include "UpdateTestSupport.h"

TEST (UpdateSettingsFile, MissingFileMeansOnAndIsNotCreatedByReading)
{
    keshtest::ScopedTempHome home;

    {
        auto settings = UpdateSettings::open();
        EXPECT_EQ (settings->getFile(), home.settingsFile());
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
