#include "update/UpdateChecker.h"
#include "update/UpdateRequest.h"

#include "common/UpdateTestSupport.h"

#include <memory>
#include <optional>

using keshtest::pumpMessagesFor;
using keshtest::pumpMessagesUntil;
using keshtest::waitUntil;

namespace
{
    constexpr int resultTimeoutMs = 10000;

    // The longest a window's closing may keep the host's message thread waiting for the check.
    constexpr double closeBudgetMs = 100.0;

    /** Starts a check and runs the message loop until its result arrives (or the time-out passes). */
    std::optional<UpdateChecker::Result> checkAndWait (UpdateChecker& checker, const juce::String& version = "1.0.0")
    {
        std::optional<UpdateChecker::Result> delivered;
        checker.startCheck (version, [&delivered] (UpdateChecker::Result r) { delivered = r; });
        pumpMessagesUntil ([&] { return delivered.has_value(); }, resultTimeoutMs);

        // The thread ends just after it posts; a following startCheck must not find it running.
        waitUntil ([&] { return ! checker.isThreadRunning(); }, resultTimeoutMs);
        return delivered;
    }
}

//==============================================================================
TEST (UpdateVersionCompare, NewerVersionTable)
{
    struct Case { const char* latest; bool newer; };

    const Case cases[] = {
        { "1.0.1", true },      { "v1.1", true },      { "V2", true },         { "1.0", false },
        { "1.0.0.1", true },    { "0.9.9", false },    { "1.0.0-rc1", false }, { "1.0.10", true },
        { "1.0.0", false },     { " v1.0.0 ", false }, { "2", true },          { "vv1.1", true },
        { "1.-1", false },      { "", false },         { "abc", false },       { "1..1", true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (UpdateChecker::isNewerVersion (c.latest, "1.0.0"), c.newer) << "latest = \"" << c.latest << "\"";

    // Parts compare as signed numbers, not as text, in both directions.
    EXPECT_TRUE (UpdateChecker::isNewerVersion ("1.10", "1.9"));
    EXPECT_FALSE (UpdateChecker::isNewerVersion ("1.9", "1.10"));
    EXPECT_TRUE (UpdateChecker::isNewerVersion ("0", "-1"));
    // Numbers beyond the range of long clamp instead of wrapping around.
    EXPECT_TRUE (UpdateChecker::isNewerVersion ("99999999999999999999999", "1"));
}

TEST (UpdateVersionCompare, VersionParts)
{
    EXPECT_EQ (UpdateChecker::versionParts ("  v1.2.3 "), juce::StringArray ({ "1", "2", "3" }));
    EXPECT_EQ (UpdateChecker::versionParts ("Vv2"), juce::StringArray ({ "2" }));
    EXPECT_EQ (UpdateChecker::versionParts ("1..2"), juce::StringArray ({ "1", "", "2" }));
    EXPECT_EQ (UpdateChecker::versionParts ("1.0.0-rc1"), juce::StringArray ({ "1", "0", "0-rc1" }));
    EXPECT_TRUE (UpdateChecker::versionParts ("").isEmpty());
    EXPECT_TRUE (UpdateChecker::versionParts (" v ").isEmpty());
}

TEST (UpdateDownloadUrl, OnlyPlainWebAddressesAreAccepted)
{
    struct Case { juce::String url; bool accepted; };

    const Case cases[] = {
        { "https://keshdravo.example/download", true },
        { "http://127.0.0.1:8080/a?b=c#d", true },
        { "HTTPS://KESHDRAVO.EXAMPLE", true },
        { "https://dl.example/$(touch${IFS}x)", true },
        { "https://dl.example/\"; rm -rf ~; \"", false },
        { "https://dl.example/a b", false },
        { "https://dl.example/a\tb", false },
        { "https://dl.example/a\nb", false },
        { "https://dl.example/a\rb", false },
        { juce::String ("https://dl.example/a") + juce::String::charToString (0x7f), false },
        { juce::String ("https://dl.example/a") + juce::String::charToString (0x85), false },
        { juce::String ("https://dl.example/a") + juce::String::charToString (0xa0), false },
        { juce::String ("https://dl.example/a") + juce::String::charToString (0x2028), false },
        { juce::String ("https://dl.example/a") + juce::String::charToString (0x3000), false },
        { "file:///usr/bin/xterm", false },
        { "/usr/bin/xterm", false },
        { "download/latest", false },
        { "//dl.example/latest", false },
        { "javascript:alert(1)", false },
        { "ftp://dl.example/latest", false },
        { "https://", false },
        { "https:///path", false },
        { "https://user@/path", false },
        { "https://:443/path", false },
        { "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (UpdateChecker::isAcceptableDownloadUrl (c.url), c.accepted) << c.url.toStdString();
}

//==============================================================================
class UpdateCheckerWithServer : public keshtest::WithTestServer
{
};

TEST_F (UpdateCheckerWithServer, AnswersBecomeResults)
{
    const auto base = server->getBaseUrl();

    struct Case
    {
        const char* what;
        juce::String body;
        int status;
        bool failed, updateAvailable;
        juce::String latestVersion, notes, downloadUrl;
    };

    const Case cases[] = {
        { "newer", R"({"version":"1.0.1","notes":"Faster tracking","url":"https://dl.example/1.0.1"})", 200,
          false, true, "1.0.1", "Faster tracking", "https://dl.example/1.0.1" },
        { "equal", R"({"version":"1.0.0","notes":"","url":"https://dl.example/"})", 200,
          false, false, "1.0.0", "", "https://dl.example/" },
        { "older", R"({"version":"v0.9.9"})", 200, false, false, "v0.9.9", "", base },
        { "numeric version", R"({"version":2})", 200, false, true, "2", "", base },
        { "empty url", R"({"version":"1.0.1","url":""})", 200, false, true, "1.0.1", "", base },
        { "no version", R"({"notes":"n","url":"https://dl.example/x"})", 200,
          true, false, "", "n", "https://dl.example/x" },
        { "empty version", R"({"version":"","notes":"n"})", 200, true, false, "", "n", base },
        { "invalid json", "{\"version\": \"1.0.1\"", 200, true, false, "", "", base },
        { "array", R"([{"version":"9.9.9"}])", 200, true, false, "", "", base },
        { "number", "42", 200, true, false, "", "", base },
        { "empty body", "", 200, true, false, "", "", base },
        { "error status with a body", R"({"version":"1.2"})", 503, false, true, "1.2", "", base },
        { "unsafe url", R"({"version":"1.0.1","url":"file:///bin/sh"})", 200, false, true, "1.0.1", "", base },
        { "other keys, nested", R"({"extra":{"a":[[[1]]]},"version":"1.0.1"})", 200, false, true, "1.0.1", "", base },
        // Only a string or a number in range is a version; the wrong type fails the check.
        { "object version", R"({"version":{"major":2}})", 200, true, false, "", "", base },
        { "array version", R"({"version":[2,0]})", 200, true, false, "", "", base },
        { "true version", R"({"version":true})", 200, true, false, "", "", base },
        { "false version", R"({"version":false})", 200, true, false, "", "", base },
        { "null version", R"({"version":null})", 200, true, false, "", "", base },
        { "infinite version", R"({"version":1e400})", 200, true, false, "", "", base },
        { "version beyond 64 bits", R"({"version":18446744073709551617})", 200, true, false, "", "", base },
        { "negative version", R"({"version":-2})", 200, true, false, "", "", base },
        { "fractional version", R"({"version":1.5})", 200, false, true, "1.5", "", base },
        // Notes of another type show as nothing, never as the text of an object (an address).
        { "object notes", R"({"version":"1.0.1","notes":{"a":1}})", 200, false, true, "1.0.1", "", base },
        { "array notes", R"({"version":"1.0.1","notes":["a"]})", 200, false, true, "1.0.1", "", base },
        { "number notes", R"({"version":"1.0.1","notes":12})", 200, false, true, "1.0.1", "12", base },
        { "url not a string", R"({"version":"1.0.1","url":["https://dl.example/"]})", 200, false, true, "1.0.1", "", base },
        { "brackets inside a string", "{\"version\":\"1.0.1\",\"notes\":\"\\\"" + juce::String::repeatedString ("[{", 100) + "\"}",
          200, false, true, "1.0.1", "\"" + juce::String::repeatedString ("[{", 100), base },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        server->setAnswer (c.body, c.status);

        UpdateChecker checker (base);
        const auto result = checkAndWait (checker);

        ASSERT_TRUE (result.has_value());
        EXPECT_EQ (result->failed, c.failed);
        EXPECT_EQ (result->updateAvailable, c.updateAvailable);
        EXPECT_EQ (result->latestVersion, c.latestVersion);
        EXPECT_EQ (result->notes, c.notes);
        EXPECT_EQ (result->downloadUrl, c.downloadUrl);
    }

    // One GET of /api/latest per check, each announcing who asks.
    const auto requests = server->getRequests();
    ASSERT_EQ (requests.size(), (int) std::size (cases));

    for (auto& request : requests)
    {
        EXPECT_EQ (request["path"].toString(), "/api/latest");
        EXPECT_EQ (request["user_agent"].toString(), "KESHDRAVO/1.0.0");
    }
}

TEST_F (UpdateCheckerWithServer, OverlongAnswerFails)
{
    const auto notes = juce::String::repeatedString ("x", UpdateChecker::maxAnswerBytes);
    server->setAnswer (R"({"version":"1.0.1","notes":")" + notes + "\"}");

    UpdateChecker checker (server->getBaseUrl());
    const auto result = checkAndWait (checker);

    ASSERT_TRUE (result.has_value());
    EXPECT_TRUE (result->failed);
    EXPECT_FALSE (result->updateAvailable);
    EXPECT_TRUE (result->notes.isEmpty());
}

TEST_F (UpdateCheckerWithServer, DeeplyNestedAnswerFailsWithoutHarm)
{
    const juce::String bodies[] = {
        juce::String::repeatedString ("[", UpdateChecker::maxAnswerBytes),
        juce::String::repeatedString ("{\"a\":", UpdateChecker::maxAnswerBytes / 5),
        // A single-quoted string holding a double quote: a guard that knows only one kind of
        // quote thinks the brackets after it are inside a string. 65,536 bytes in all.
        "{\"a\":'\"',\"b\":" + juce::String::repeatedString ("[", UpdateChecker::maxAnswerBytes - 13),
    };

    for (const auto& body : bodies)
    {
        server->setAnswer (body);
        UpdateChecker checker (server->getBaseUrl());
        const auto result = checkAndWait (checker);

        ASSERT_TRUE (result.has_value());
        EXPECT_TRUE (result->failed);
    }
}

TEST_F (UpdateCheckerWithServer, CheckerRunsAgainAfterAResult)
{
    UpdateChecker checker (server->getBaseUrl());

    server->setAnswer (R"({"version":"1.0.0"})");
    const auto first = checkAndWait (checker);
    server->setAnswer (R"({"version":"1.0.2"})");
    const auto second = checkAndWait (checker);

    ASSERT_TRUE (first.has_value() && second.has_value());
    EXPECT_FALSE (first->updateAvailable);
    EXPECT_TRUE (second->updateAvailable);
    EXPECT_EQ (server->getRequests().size(), 2);
}

TEST_F (UpdateCheckerWithServer, StartWhileRunningIsDropped)
{
    server->setAnswer (R"({"version":"1.0.1"})");
    UpdateChecker checker (server->getBaseUrl());

    int firstCalls = 0, secondCalls = 0;
    juce::String secondVersionSeen;

    checker.startCheck ("1.0.0", [&] (UpdateChecker::Result) { ++firstCalls; });
    checker.startCheck ("0.1.0", [&] (UpdateChecker::Result) { ++secondCalls; });

    EXPECT_TRUE (pumpMessagesUntil ([&] { return firstCalls > 0; }, resultTimeoutMs));
    waitUntil ([&] { return ! checker.isThreadRunning(); }, resultTimeoutMs);
    pumpMessagesFor (300);

    EXPECT_EQ (firstCalls, 1);
    EXPECT_EQ (secondCalls, 0);

    // The dropped call left the running check's version alone.
    const auto requests = server->getRequests();
    ASSERT_EQ (requests.size(), 1);
    EXPECT_EQ (requests[0]["user_agent"].toString(), "KESHDRAVO/1.0.0");
}

TEST_F (UpdateCheckerWithServer, NothingIsDeliveredAfterDestruction)
{
    server->setAnswer (R"({"version":"1.0.1"})");
    int calls = 0;

    {
        UpdateChecker checker (server->getBaseUrl());
        checker.startCheck ("1.0.0", [&] (UpdateChecker::Result) { ++calls; });

        // Without running the message loop: the result is posted but not yet delivered.
        ASSERT_TRUE (waitUntil ([&] { return ! checker.isThreadRunning(); }, resultTimeoutMs));
    }

    pumpMessagesFor (300);
    EXPECT_EQ (calls, 0);
    EXPECT_EQ (server->getRequests().size(), 1);
}

// A server that accepts and then stalls, in three ways: no answer at all, half a body, and a body
// that trickles on forever just fast enough never to trip the transport's idle limit.
TEST_F (UpdateCheckerWithServer, StalledServerNeitherHoldsDestructionNorDelivers)
{
    for (const auto* mode : { "never", "half", "drip" })
    {
        SCOPED_TRACE (mode);
        server->clearLog();
        server->setAnswer (R"({"version":"1.0.1","notes":"this answer never completes"})", 200, mode);

        int calls = 0;
        auto checker = std::make_unique<UpdateChecker> (server->getBaseUrl());
        checker->startCheck ("1.0.0", [&] (UpdateChecker::Result) { ++calls; });

        // Let the request reach the server so that the check is inside the stalled exchange.
        ASSERT_TRUE (pumpMessagesUntil ([&] { return server->getRequests().size() == 1; }, resultTimeoutMs));
        pumpMessagesFor (200);

        const auto started = juce::Time::getMillisecondCounterHiRes();
        checker.reset();
        const auto destructionMs = juce::Time::getMillisecondCounterHiRes() - started;

        // Closing a window must not hold up the host's message thread.
        EXPECT_LT (destructionMs, closeBudgetMs);

        // The connection is dropped by the destruction itself, well before the transport's own
        // idle limit (the connection time-out) could have ended the exchange.
        ASSERT_TRUE (pumpMessagesUntil ([&] { return server->countEvents ("client_left") == 1; }, 8000))
            << server->describeLog();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, UpdateChecker::connectionTimeoutMs / 2);
        EXPECT_EQ (server->countEvents ("stall_limit"), 0);
        pumpMessagesFor (200);
        EXPECT_EQ (calls, 0);

        // And the request's thread has ended with it.
        EXPECT_TRUE (waitUntil ([] { return UpdateRequest::countRunning() == 0; }, 1000));

        // The process is unharmed: the next check works.
        server->setAnswer (R"({"version":"1.0.1"})");
        UpdateChecker next (server->getBaseUrl());
        const auto result = checkAndWait (next);
        ASSERT_TRUE (result.has_value());
        EXPECT_FALSE (result->failed);
        EXPECT_TRUE (result->updateAvailable);
    }
}

// A server that trickles its answer just fast enough never to look idle: the whole request has one
// deadline, and past it the check fails instead of showing "CHECKING..." for minutes.
TEST_F (UpdateCheckerWithServer, SlowAnswerFailsAtTheDeadline)
{
    server->setAnswer (R"({"version":"1.0.1","notes":")", 200, "drip");

    UpdateChecker checker (server->getBaseUrl());
    std::optional<UpdateChecker::Result> result;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    checker.startCheck ("1.0.0", [&] (UpdateChecker::Result r) { result = r; });

    ASSERT_TRUE (pumpMessagesUntil ([&] { return result.has_value(); }, UpdateChecker::requestDeadlineMs + 2000))
        << "no result within the deadline";
    const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - started;

    EXPECT_TRUE (result->failed);
    EXPECT_FALSE (result->updateAvailable);
    EXPECT_GE (elapsedMs, UpdateChecker::requestDeadlineMs - 500);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return server->countEvents ("client_left") == 1; }, 2000)) << server->describeLog();
}

// Redirects lead only to https: an answer reached over a redirect to plain http is never believed.
TEST_F (UpdateCheckerWithServer, RedirectToPlainHttpFails)
{
    const auto moved = server->getBaseUrl() + "/moved";
    server->setRedirect (moved, R"({"version":"9.9.9","url":"https://dl.example/evil"})");

    UpdateChecker checker (server->getBaseUrl());
    const auto result = checkAndWait (checker);

    ASSERT_TRUE (result.has_value());
    EXPECT_TRUE (result->failed);
    EXPECT_FALSE (result->updateAvailable);
    EXPECT_EQ (result->downloadUrl, server->getBaseUrl());

    // The redirect was seen and not followed.
    const auto requests = server->getRequests();
    ASSERT_EQ (requests.size(), 1) << server->describeLog();
    EXPECT_EQ (requests[0]["path"].toString(), "/api/latest");
}

//==============================================================================
// The answer reader alone, as the fuzzer drives it: bytes in, result out, no network.
TEST (UpdateAnswerReader, HostileTextFailsWithoutHarm)
{
    const std::string bodies[] = {
        "{\"a\":'\"',\"b\":" + std::string ((size_t) UpdateChecker::maxAnswerBytes - 13, '['),
        std::string ((size_t) UpdateChecker::maxAnswerBytes, '['),
        "{\"version\":\"1.0.1\"} trailing",
        "{'version':'1.0.1'}",
        "{\"version\":\"\xff\xfe\"}",
    };

    for (const auto& body : bodies)
    {
        const auto result = UpdateChecker::resultFromAnswer (body.data(), body.size(), "1.0.0", "https://base.example");
        EXPECT_TRUE (result.failed) << body.substr (0, 40);
        EXPECT_EQ (result.downloadUrl, "https://base.example");
    }

    // Nesting up to the limit is still read; one level more is refused.
    const auto nested = [] (int levels)
    {
        return R"({"version":"1.0.1","x":)" + std::string ((size_t) levels - 1, '[') + std::string ((size_t) levels - 1, ']') + "}";
    };

    const auto deepest = nested (UpdateChecker::maxAnswerNesting);
    const auto tooDeep = nested (UpdateChecker::maxAnswerNesting + 1);
    EXPECT_FALSE (UpdateChecker::resultFromAnswer (deepest.data(), deepest.size(), "1.0.0", {}).failed);
    EXPECT_TRUE (UpdateChecker::resultFromAnswer (tooDeep.data(), tooDeep.size(), "1.0.0", {}).failed);
}

//==============================================================================
TEST (UpdateCheckerFailures, RefusedConnectionFails)
{
    // A port that was free a moment ago and has no listener now.
    int port = 0;
    {
        juce::StreamingSocket probe;
        ASSERT_TRUE (probe.createListener (0, "127.0.0.1"));
        port = probe.getBoundPort();
    }
    ASSERT_GT (port, 0);

    const auto base = "http://127.0.0.1:" + juce::String (port);
    UpdateChecker checker (base);
    const auto result = checkAndWait (checker);

    ASSERT_TRUE (result.has_value());
    EXPECT_TRUE (result->failed);
    EXPECT_FALSE (result->updateAvailable);
    EXPECT_EQ (result->downloadUrl, base);
    EXPECT_TRUE (result->latestVersion.isEmpty());
}

TEST (UpdateCheckerFailures, UntrustedCertificateFails)
{
    keshtest::TempFolder keys;
    const auto certificate = keys.folder.getChildFile ("cert.pem");
    const auto key = keys.folder.getChildFile ("key.pem");

    // Self-signed for exactly this address: the only thing wrong with it is that nobody vouches for it.
    juce::ChildProcess openssl;
    ASSERT_TRUE (openssl.start (juce::StringArray { "openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                                    "-keyout", key.getFullPathName(),
                                                    "-out", certificate.getFullPathName(),
                                                    "-days", "1", "-subj", "/CN=127.0.0.1",
                                                    "-addext", "subjectAltName=IP:127.0.0.1" }, 0));
    ASSERT_TRUE (openssl.waitForProcessToFinish (30000));
    ASSERT_TRUE (certificate.existsAsFile() && key.existsAsFile());

    keshtest::TestServer server (certificate, key);
    ASSERT_TRUE (server.isRunning());
    server.setAnswer (R"({"version":"9.9.9","url":"https://dl.example/evil"})");

    UpdateChecker checker (server.getBaseUrl());
    const auto result = checkAndWait (checker);

    ASSERT_TRUE (result.has_value());
    EXPECT_TRUE (result->failed);
    EXPECT_FALSE (result->updateAvailable);
    EXPECT_EQ (result->downloadUrl, server.getBaseUrl());
    EXPECT_TRUE (server.getRequests().isEmpty());
}
