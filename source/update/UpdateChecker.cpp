#include "update/UpdateChecker.h"

#include <juce_events/juce_events.h>

#include <cstdlib>

//==============================================================================
/** One request to the service, shared by the checker's thread and the helper thread
    that performs it. The helper keeps it alive for as long as it runs, so it may safely
    outlive the checker when a stalled server is cancelled during destruction.
*/
struct UpdateChecker::Request
{
    Request (juce::URL addressToUse, juce::String headersToSend)
        : address (std::move (addressToUse)), headers (std::move (headersToSend))
    {
    }

    /** Connects and reads the answer; runs on the helper thread. */
    void perform()
    {
        auto stream = std::make_unique<juce::WebInputStream> (address, false);
        stream->withExtraHeaders (headers);
        stream->withConnectionTimeout (connectionTimeoutMs);
        stream->withNumRedirectsToFollow (maxRedirects);

        {
            std::lock_guard<std::mutex> lock (streamLock);

            if (cancelled)
            {
                settled.signal();
                return;
            }

            openStream = stream.get();
        }

        ExitAwareListener listener { *this };

        if (stream->connect (&listener) && ! stream->isError())
        {
            juce::MemoryOutputStream answer;
            answer.writeFromInputStream (*stream, maxAnswerBytes + 1);

            gotAnswer = true;
            answerTooLong = answer.getDataSize() > (size_t) maxAnswerBytes;

            if (! answerTooLong)
                body = answer.toString();
        }

        {
            std::lock_guard<std::mutex> lock (streamLock);
            openStream = nullptr;
        }

        stream.reset();
        settled.signal();
    }

    /** Aborts the connection from another thread and wakes whoever waits for it. */
    void cancel()
    {
        {
            std::lock_guard<std::mutex> lock (streamLock);
            cancelled = true;

            if (openStream != nullptr)
                openStream->cancel();
        }

        settled.signal();
    }

    // Consulted by JUCE only while a request body is sent, which this GET never does.
    struct ExitAwareListener : public juce::WebInputStream::Listener
    {
        explicit ExitAwareListener (Request& r) : request (r) {}

        bool postDataSendProgress (juce::WebInputStream&, int, int) override
        {
            std::lock_guard<std::mutex> lock (request.streamLock);
            return ! request.cancelled;
        }

        Request& request;
    };

    static constexpr int maxRedirects = 5;

    const juce::URL address;
    const juce::String headers;

    std::mutex streamLock;
    juce::WebInputStream* openStream = nullptr;
    bool cancelled = false;

    // Written by the helper before settled is signalled, read by the checker after.
    bool gotAnswer = false;
    bool answerTooLong = false;
    juce::String body;

    juce::WaitableEvent settled { true };
};

//==============================================================================
namespace
{
    /** How deeply arrays and objects nest in a JSON text, strings skipped. JUCE's parser
        recurses once per level, so a hostile answer of nothing but brackets would exhaust
        the thread's stack; the answer is one flat object, so it is measured first. */
    int jsonNestingDepth (const juce::String& text)
    {
        int depth = 0, deepest = 0;
        bool inString = false;

        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;

            if (inString)
            {
                if (c == '\\')
                {
                    if ((++p).isEmpty())
                        break;
                }
                else if (c == '"')
                {
                    inString = false;
                }
            }
            else if (c == '"')
            {
                inString = true;
            }
            else if (c == '[' || c == '{')
            {
                deepest = juce::jmax (deepest, ++depth);
            }
            else if (c == ']' || c == '}')
            {
                --depth;
            }
        }

        return deepest;
    }

    constexpr int maxAnswerNesting = 32;
}

//==============================================================================
UpdateChecker::UpdateChecker()
    : UpdateChecker (updateServiceBaseUrl)
{
}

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

    stopThread (stopTimeoutMs);
}

void UpdateChecker::startCheck (juce::String version, std::function<void (Result)> callback)
{
    if (isThreadRunning())
        return;

    currentVersion = std::move (version);
    onComplete = std::move (callback);
    startThread (juce::Thread::Priority::background);
}

void UpdateChecker::setActiveRequest (std::shared_ptr<Request> request)
{
    std::lock_guard<std::mutex> lock (requestLock);
    activeRequest = std::move (request);
}

void UpdateChecker::run()
{
    auto request = std::make_shared<Request> (juce::URL (serviceBaseUrl + "/api/latest"),
                                              "User-Agent: KESHDRAVO/" + currentVersion);

    // Published before the exit flag is read: a destructor that has already looked for a
    // request to cancel has also already raised the flag.
    setActiveRequest (request);

    if (threadShouldExit())
        return;

    Result result;
    result.downloadUrl = serviceBaseUrl;

    if (juce::Thread::launch (juce::Thread::Priority::background, [request] { request->perform(); }))
    {
        request->settled.wait (-1);

        if (threadShouldExit())
            return;

        if (request->gotAnswer && ! request->answerTooLong)
            result = resultFromAnswer (request->body);
        else
            result.failed = true;
    }
    else
    {
        result.failed = true;
    }

    juce::MessageManager::callAsync ([callback = onComplete, result, allowed = deliveryAllowed]
    {
        if (allowed->load() && callback != nullptr)
            callback (result);
    });
}

UpdateChecker::Result UpdateChecker::resultFromAnswer (const juce::String& body) const
{
    Result result;
    result.downloadUrl = serviceBaseUrl;

    if (jsonNestingDepth (body) > maxAnswerNesting)
    {
        result.failed = true;
        return result;
    }

    const auto answer = juce::JSON::parse (body);

    if (answer.getDynamicObject() == nullptr)
    {
        result.failed = true;
        return result;
    }

    result.latestVersion = answer["version"].toString();
    result.notes = answer["notes"].toString();

    // The address goes to the browser: only a plain web address is taken from the network.
    const auto url = answer["url"].toString();

    if (url.isNotEmpty() && isAcceptableDownloadUrl (url))
        result.downloadUrl = url;

    if (result.latestVersion.isEmpty())
        result.failed = true;
    else
        result.updateAvailable = isNewerVersion (result.latestVersion, currentVersion);

    return result;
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
        return index < parts.size() ? std::strtoll (parts[index].toRawUTF8(), nullptr, 10) : 0;
    };

    for (int i = 0; i < numParts; ++i)
    {
        const auto a = numberOf (latestParts, i);
        const auto b = numberOf (currentParts, i);

        if (a != b)
            return a > b;
    }

    return false;
}

bool UpdateChecker::isAcceptableDownloadUrl (const juce::String& url)
{
    // Control characters and every Unicode white-space character.
    const auto isForbidden = [] (juce::juce_wchar c)
    {
        return c <= 0x20 || (c >= 0x7f && c <= 0xa0)
            || c == 0x1680 || (c >= 0x2000 && c <= 0x200a)
            || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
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
