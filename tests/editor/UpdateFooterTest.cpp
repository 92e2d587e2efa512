/*
 * Opens plugin editors against a local test server and checks what the update footer shows, saves,
 * requests and opens. A test scripts the server's answer first, because opening a window with the
 * automatic check on starts a request straight away. It then pumps the message loop until the link
 * leaves its "CHECKING..." text, and compares the link's text, colour and tooltip with the
 * server's request log. Windows opened within one test share the processor, the temporary home and
 * the server, so a saved preference and the request count carry over from one window to the next.
 */
#include "editor/EditorTestAccess.h"
#include "ui/Palette.h"
#include "update/UpdateSettings.h"

#include "common/UpdateTestSupport.h"

#include <memory>

using keshtest::pumpMessagesFor;
using keshtest::pumpMessagesUntil;
using Access = EditorTestAccess;

namespace
{
    // Limit for waits on results and handled clicks. The fixed pauses of 200 and 300 ms further
    // down do the opposite job: they give an unwanted request time to show up.
    constexpr int resultTimeoutMs = 10000;

    const juce::String failedTip { "Non sono riuscito a contattare il server degli aggiornamenti. Clicca per riprovare." };
    const juce::String upToDateTip { "Stai usando l'ultima versione. Clicca per ricontrollare." };
    const juce::String downloadTip { "Clicca per scaricare." };
}

// Every case opens real editor windows under a temporary HOME, talking to the stand-in
// service on 127.0.0.1; the browser opener is replaced so that a click only records the address.
class EditorUpdateFooter : public keshtest::WithTestServer
{
protected:
    void SetUp() override
    {
        WithTestServer::SetUp();
        // A fatal failure in the base set-up only returns from that function, so it has to be
        // checked here before the server is used.
        if (HasFatalFailure())
            return;

        // The default answer names the version the plugin itself reports, so a check ends in "UP
        // TO DATE" unless a test scripts something else.
        server->setAnswer (R"({"version":"1.0.0"})");
    }

    std::unique_ptr<KeshdravoAudioProcessorEditor> openEditor()
    {
        auto editor = std::make_unique<KeshdravoAudioProcessorEditor> (processor, server->getBaseUrl());
        // The opener is replaced after construction, when the first check may already be running;
        // that is early enough because the tests reach it only through a click. The lambda writes
        // to the fixture's list, so the editor must not outlive the fixture.
        Access::downloadPageOpener (*editor) = [this] (const juce::String& url)
        {
            openedUrls.add (url);
            return true;
        };
        return editor;
    }

    static bool linkShows (KeshdravoAudioProcessorEditor& editor, const juce::String& text)
    {
        return Access::statusLink (editor).getStatusText() == text;
    }

    /** Waits for the result of the check the editor is running. */
    static bool waitForResult (KeshdravoAudioProcessorEditor& editor)
    {
        // The text can change while the checker's thread is still finishing, so both are awaited
        // before a test clicks again or closes the window. Call this only once a check has
        // started: a link that shows any other text passes the first wait at once.
        return pumpMessagesUntil ([&] { return ! linkShows (editor, "CHECKING..."); }, resultTimeoutMs)
            && keshtest::waitUntil ([&] { return ! Access::updateChecker (editor).isThreadRunning(); }, resultTimeoutMs);
    }

    /** Clicks like the mouse does, through the message loop, and waits until the click has been handled. */
    static void click (juce::Button& button)
    {
        bool handled = false;
        // The button's own handler is copied and called first, so when the flag is set its effects
        // are complete. The button must have a handler, since calling an empty one would throw.
        const auto previous = button.onClick;
        button.onClick = [&] { previous(); handled = true; };
        button.triggerClick();
        EXPECT_TRUE (pumpMessagesUntil ([&] { return handled; }, resultTimeoutMs));
        // The temporary handler refers to locals of this function, so it has to be taken off
        // before returning, even after a timeout.
        button.onClick = previous;
    }


    // Members are built in this order and destroyed in reverse, so the temporary home exists
    // before the processor and outlasts it.
    keshtest::ScopedTempHome home;
    KeshdravoAudioProcessor processor;
    juce::StringArray openedUrls;
};


TEST_F (EditorUpdateFooter, FirstOpenChecksAtOnceAndCreatesNoFile)
{
    auto editor = openEditor();
    auto& toggle = Access::autoCheckToggle (*editor);
    auto& link = Access::statusLink (*editor);

    EXPECT_EQ (toggle.getButtonText(), "AUTO");
    EXPECT_TRUE (toggle.getToggleState());
    EXPECT_EQ (toggle.getTooltip(), UpdateFooter::autoCheckTooltip);
    // Read before the test has pumped any messages, so this is how the window looks as soon as it
    // has been constructed.
    EXPECT_EQ (link.getStatusText(), "CHECKING...");
    EXPECT_EQ (link.getStatusColour(), Palette::textDim);
    EXPECT_TRUE (link.getTooltip().isEmpty());

    ASSERT_TRUE (waitForResult (*editor));
    EXPECT_EQ (link.getStatusText(), "UP TO DATE");
    EXPECT_EQ (link.getStatusColour(), Palette::textDim);
    EXPECT_EQ (link.getTooltip(), upToDateTip);

    const auto requests = server->getRequests();
    ASSERT_EQ (requests.size(), 1);
    // The reported version is what answers are measured against: 1.0.0 counts as current and 1.0.1
    // as an update.
    EXPECT_EQ (requests[0]["user_agent"].toString(), "KESHDRAVO/1.0.0");

    // The window is closed before looking for the file, so a write made on closing would be caught
    // too.
    editor.reset();
    EXPECT_FALSE (home.settingsFile().exists());
}

TEST_F (EditorUpdateFooter, AutoOffIsSavedAtOnceAndHonouredByTheNextWindow)
{
    {
        auto editor = openEditor();
        // Letting the opening check finish first fixes the baseline: one request and a settled
        // link text.
        ASSERT_TRUE (waitForResult (*editor));

        click (Access::autoCheckToggle (*editor));
        EXPECT_FALSE (Access::autoCheckToggle (*editor).getToggleState());

        // On disk before the window closes, not after the file's save delay.
        auto xml = juce::parseXML (home.settingsFile());
        ASSERT_NE (xml, nullptr);
        // The properties file keeps a false value as the text "0".
        EXPECT_EQ (xml->getChildByAttribute ("name", "autoCheckUpdates")->getStringAttribute ("val"), "0");

        // The click itself starts no check.
        pumpMessagesFor (200);
        EXPECT_EQ (server->getRequests().size(), 1);
        EXPECT_TRUE (linkShows (*editor, "UP TO DATE"));
    }

    auto editor = openEditor();
    auto& link = Access::statusLink (*editor);
    EXPECT_FALSE (Access::autoCheckToggle (*editor).getToggleState());
    EXPECT_EQ (link.getStatusText(), "CHECK FOR UPDATES");
    EXPECT_EQ (link.getStatusColour(), Palette::textDim);
    EXPECT_TRUE (link.getTooltip().isEmpty());

    pumpMessagesFor (300);
    // The one request is still the first window's; the second window has added none.
    EXPECT_EQ (server->getRequests().size(), 1);
    EXPECT_EQ (link.getStatusText(), "CHECK FOR UPDATES");

    // Turning it back on is saved the same way.
    click (Access::autoCheckToggle (*editor));
    EXPECT_TRUE (UpdateSettings::isAutoCheckOn (*UpdateSettings::open()));
}

TEST_F (EditorUpdateFooter, LinkShowsEveryResult)
{
    struct Case
    {
        const char* what;
        juce::String answer;
        juce::String text;
        juce::Colour colour;
        juce::String tooltip;
    };

    // The version is shown as received behind a fixed "v", which is why "v2.0" reads "vv2.0".
    // Notes become the tooltip only for an update; empty or absent notes fall back to the download
    // hint, and notes sent with the current version are ignored.
    const Case cases[] = {
        { "failed", "not json", "CHECK FAILED - RETRY", Palette::textDim, failedTip },
        { "update with notes", R"({"version":"1.2.0","notes":"Nuovo filtro"})", "UPDATE AVAILABLE: v1.2.0", Palette::accent, "Nuovo filtro" },
        { "update without notes", R"({"version":"1.0.1","notes":""})", "UPDATE AVAILABLE: v1.0.1", Palette::accent, downloadTip },
        { "version written with v", R"({"version":"v2.0"})", "UPDATE AVAILABLE: vv2.0", Palette::accent, downloadTip },
        { "up to date", R"({"version":"1.0.0","notes":"ignored"})", "UP TO DATE", Palette::textDim, upToDateTip },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        server->setAnswer (c.answer);

        // A new window per case makes each answer go through the check made on opening, and it
        // closes before the next answer is set.
        auto editor = openEditor();
        ASSERT_TRUE (waitForResult (*editor));

        auto& link = Access::statusLink (*editor);
        EXPECT_EQ (link.getStatusText(), c.text);
        EXPECT_EQ (link.getStatusColour(), c.colour);
        EXPECT_EQ (link.getTooltip(), c.tooltip);
    }
}

TEST_F (EditorUpdateFooter, ClickOnAnUpdateOpensTheDownloadPage)
{
    struct Case { juce::String answer; juce::String opened; };

    // Without a url, or with a file: one, the click opens the server's base address. An https url
    // is passed on as a single string: in the third case the JSON escapes are resolved, while the
    // quotes, semicolons and ${IFS} stay as they are.
    const Case cases[] = {
        { R"({"version":"1.0.1","notes":""})", server->getBaseUrl() },
        { R"({"version":"1.0.1","url":"https://dl.example/keshdravo-1.0.1"})", "https://dl.example/keshdravo-1.0.1" },
        { R"({"version":"1.0.1","url":"https://dl.example/\";touch${IFS}x;\""})", "https://dl.example/\";touch${IFS}x;\"" },
        { R"({"version":"1.0.1","url":"file:///bin/sh"})", server->getBaseUrl() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.answer.toStdString());
        server->setAnswer (c.answer);
        // The log and the opened addresses are emptied for each case, so the expected count of one
        // covers this window alone.
        server->clearLog();
        openedUrls.clear();

        auto editor = openEditor();
        ASSERT_TRUE (waitForResult (*editor));

        auto& link = Access::statusLink (*editor);
        click (link);

        EXPECT_EQ (openedUrls, juce::StringArray (c.opened));
        EXPECT_EQ (link.getStatusText(), "UPDATE AVAILABLE: v1.0.1");
        // Clicking an available update opens the page without asking the server again.
        EXPECT_EQ (server->getRequests().size(), 1);
    }
}

TEST_F (EditorUpdateFooter, ClickOtherwiseChecksAgain)
{
    auto editor = openEditor();
    ASSERT_TRUE (waitForResult (*editor));
    auto& link = Access::statusLink (*editor);
    ASSERT_TRUE (linkShows (*editor, "UP TO DATE"));

    // A click on "UP TO DATE" shows "CHECKING..." (keeping the tooltip) and asks again.
    server->setAnswer ("[]");
    click (link);
    EXPECT_EQ (link.getStatusText(), "CHECKING...");
    EXPECT_EQ (link.getStatusColour(), Palette::textDim);
    EXPECT_EQ (link.getTooltip(), upToDateTip);
    ASSERT_TRUE (waitForResult (*editor));
    EXPECT_EQ (server->getRequests().size(), 2);
    // "[]" is valid JSON but carries no version, so it ends as a failed check just like text that
    // is not JSON.
    EXPECT_EQ (link.getStatusText(), "CHECK FAILED - RETRY");
    EXPECT_EQ (link.getTooltip(), failedTip);

    // Two quick clicks on "CHECK FAILED - RETRY": one request, one result.
    server->setAnswer (R"({"version":"1.0.0"})");
    int clicksHandled = 0;
    // The click helper would wait for the first click before sending the second. Here both are
    // queued before the loop runs, and the counter shows when both have been handled.
    link.onClick = [&, previous = link.onClick] { previous(); ++clicksHandled; };
    link.triggerClick();
    link.triggerClick();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return clicksHandled == 2; }, resultTimeoutMs));
    EXPECT_EQ (link.getStatusText(), "CHECKING...");
    ASSERT_TRUE (waitForResult (*editor));
    pumpMessagesFor (200);
    // Three in all: one on opening, one for the click on "UP TO DATE" and one for the two quick
    // clicks together.
    EXPECT_EQ (server->getRequests().size(), 3);
    EXPECT_EQ (link.getStatusText(), "UP TO DATE");
    EXPECT_TRUE (openedUrls.isEmpty());
}

TEST_F (EditorUpdateFooter, ClosingDuringAStalledCheckReturnsInTime)
{
    server->setAnswer (R"({"version":"1.0.1"})", 200, "drip");

    auto editor = openEditor();
    // Waits for the request to arrive, not for a result, so the window closes in the middle of the
    // check.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return server->getRequests().size() == 1; }, resultTimeoutMs));

    // The host's message thread waits for the closing: it must not wait for the network.
    constexpr double closeBudgetMs = 100.0;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    editor.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, closeBudgetMs);

    // The connection may end later than the window does, so the server gets its own 8 seconds,
    // outside the measured time, to log that the client has gone.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return server->countEvents ("client_left") == 1; }, 8000))
        << server->describeLog();
}
