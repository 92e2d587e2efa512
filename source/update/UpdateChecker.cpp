/*
 * Runs one update check per start of a background thread and judges versions and addresses.
 * startCheck stores the version and callback; run sends the request, waits for it and posts the
 * result to the message thread, where the callback is called. The destructor interrupts this
 * through the exit flag, the lock-guarded activeRequest and the shared deliveryAllowed flag. The
 * static functions keep no state: they compare versions and decide which download addresses are
 * acceptable.
 */
#include "update/UpdateChecker.h"

#include "update/UpdateRequest.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

//==============================================================================
UpdateChecker::UpdateChecker (juce::String serviceBaseUrlToUse)
    : juce::Thread ("KESHDRAVO update check"),
      serviceBaseUrl (std::move (serviceBaseUrlToUse))
{
}

UpdateChecker::~UpdateChecker()
{
    deliveryAllowed->store (false);
    signalThreadShouldExit();

    {
        std::lock_guard<std::mutex> lock (requestLock);

        if (activeRequest != nullptr)
            activeRequest->cancel();
    }

    // Must finish before the members are destroyed, since run still uses them. Cancelling first
    // keeps this wait short, as run may be blocked on the request with no time limit of its own.
    stopThread (stopTimeoutMs);
}

void UpdateChecker::startCheck (juce::String version, std::function<void (Result)> callback)
{
    if (isThreadRunning())
        return;

    // Written without a lock: the thread that reads these two is known not to be running here, and
    // starting it comes last.
    currentVersion = std::move (version);
    onComplete = std::move (callback);
    startThread (juce::Thread::Priority::background);
}

void UpdateChecker::setActiveRequest (std::shared_ptr<UpdateRequest> request)
{
    std::lock_guard<std::mutex> lock (requestLock);
    activeRequest = std::move (request);
}

void UpdateChecker::run()
{
    UpdateRequest::Options options;
    options.url = (serviceBaseUrl + "/api/latest").toStdString();
    options.userAgent = ("KESHDRAVO/" + currentVersion).toStdString();
    options.connectionTimeoutMs = connectionTimeoutMs;
    options.totalTimeoutMs = requestDeadlineMs;
    options.maxAnswerBytes = (size_t) maxAnswerBytes;

    auto request = UpdateRequest::start (std::move (options));

    // Published before the exit flag is read: a destructor that has already looked for a
    // request to cancel has also already raised the flag.
    setActiveRequest (request);

    if (threadShouldExit())
    {
        if (request != nullptr)
            request->cancel();

        return;
    }

    // Starts out as a failure, so a request that could not start, timed out or brought no answer
    // is reported as failed without further code.
    Result result;
    result.downloadUrl = serviceBaseUrl;
    result.failed = true;

    if (request != nullptr)
    {
        const bool answered = request->waitForOutcome (-1);

        if (threadShouldExit())
            return;

        if (answered && request->getOutcome().gotAnswer)
        {
            const auto& body = request->getOutcome().body;
            result = resultFromAnswer (body.data(), body.size(), currentVersion, serviceBaseUrl);
        }
    }

    setActiveRequest (nullptr);

    // The message holds copies and the shared flag, not this, so it can still run after the
    // checker is gone.
    juce::MessageManager::callAsync ([callback = onComplete, result, allowed = deliveryAllowed]
    {
        if (allowed->load() && callback != nullptr)
            callback (result);
    });
}

//==============================================================================
juce::StringArray UpdateChecker::versionParts (const juce::String& version)
{
    const auto trimmed = version.trim().trimCharactersAtStart ("vV");

    juce::StringArray parts;

    if (trimmed.isNotEmpty())
        parts.addTokens (trimmed, ".", "");

    return parts;
}

bool UpdateChecker::isNewerVersion (const juce::String& latest, const juce::String& current)
{
    const auto latestParts = versionParts (latest);
    const auto currentParts = versionParts (current);
    const auto numParts = juce::jmax (latestParts.size(), currentParts.size());

    // Leading white space, an optional sign, then digits; strtoll clamps where atol would overflow.
    const auto numberOf = [] (const juce::StringArray& parts, int index) -> long long
    {
        // A part is read up to its first non-digit, so "3-beta" counts as 3 and a part without
        // leading digits as 0.
        return index < parts.size() ? std::strtoll (parts[index].toRawUTF8(), nullptr, 10) : 0;
    };

    for (int i = 0; i < numParts; ++i)
    {
        const auto a = numberOf (latestParts, i);
        const auto b = numberOf (currentParts, i);

        // The first difference decides: 1.10 against 1.9.3 stops at 10 > 9 and is newer, while 2.0
        // against 2 finds no difference and is not.
        if (a != b)
            return a > b;
    }

    return false;
}

bool UpdateChecker::isAcceptableDownloadUrl (const juce::String& url)
{
    // Control characters, every Unicode white-space character, and the invisible format
    // characters (category Cf: direction overrides, zero-width marks, soft hyphen...) that would
    // let an address read differently from where it leads.
    const auto isForbidden = [] (juce::juce_wchar c)
    {
        static constexpr juce::juce_wchar ranges[][2] {
            { 0x0000, 0x0020 }, { 0x007f, 0x00a0 }, { 0x00ad, 0x00ad },
            { 0x0600, 0x0605 }, { 0x061c, 0x061c }, { 0x06dd, 0x06dd }, { 0x070f, 0x070f },
            { 0x0890, 0x0891 }, { 0x08e2, 0x08e2 }, { 0x1680, 0x1680 }, { 0x180e, 0x180e },
            { 0x2000, 0x200f }, { 0x2028, 0x202f }, { 0x205f, 0x2064 }, { 0x2066, 0x206f },
            { 0x3000, 0x3000 }, { 0xfeff, 0xfeff }, { 0xfff9, 0xfffb },
            { 0x110bd, 0x110bd }, { 0x110cd, 0x110cd }, { 0x13430, 0x1343f }, { 0x1bca0, 0x1bca3 },
            { 0x1d173, 0x1d17a }, { 0xe0001, 0xe0001 }, { 0xe0020, 0xe007f },
        };

        return std::any_of (std::begin (ranges), std::end (ranges),
                            [c] (const auto& range) { return c >= range[0] && c <= range[1]; });
    };

    for (auto p = url.getCharPointer(); ! p.isEmpty(); ++p)
        if (isForbidden (*p))
            return false;

    juce::String rest;

    if (url.startsWithIgnoreCase ("https://"))
        rest = url.substring (8);
    else if (url.startsWithIgnoreCase ("http://"))
        rest = url.substring (7);
    else
        return false;

    const auto authority = rest.substring (0, rest.indexOfAnyOf ("/?#") >= 0 ? rest.indexOfAnyOf ("/?#")
                                                                             : rest.length());
    const auto host = authority.fromLastOccurrenceOf ("@", false, false);

    return host.isNotEmpty() && ! host.startsWithChar (':');
}
