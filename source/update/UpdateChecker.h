#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class UpdateRequest;

/** The update service's base URL (scheme and host, no trailing slash), a build setting. */
inline const juce::String updateServiceBaseUrl { KESHDRAVO_UPDATE_SERVICE_URL };

//==============================================================================
/**
    Asks the update service which version is the latest and hands the outcome to a
    callback on the message thread.

    One check is one run of the thread; a startCheck() while a check runs is dropped.
    The request itself is an UpdateRequest on a thread that belongs to the module, so a
    server that stalls can never hold up the checker's destruction: the destructor cancels
    the request, which wakes its transfer at once, and the checker's own thread, which only
    waits for the request, ends within milliseconds. Nothing is delivered once the checker
    has been destroyed.
*/
class UpdateChecker : public juce::Thread
{
public:
    /** The outcome of one check. failed and updateAvailable are never both true. */
    struct Result
    {
        bool updateAvailable = false;
        bool failed = false;
        juce::String latestVersion;
        juce::String notes;
        juce::String downloadUrl;
    };

    /** Talks to a service base (scheme and host, no trailing slash), updateServiceBaseUrl
        unless a test stands in for it. */
    explicit UpdateChecker (juce::String serviceBaseUrl);

    /** Cancels a running check, waits at most stopTimeoutMs for the thread and
        makes sure no result of this checker is delivered any more. */
    ~UpdateChecker() override;

    /** Starts a check on the message thread. Dropped, callback and all, while a
        check is still running. */
    void startCheck (juce::String currentVersion, std::function<void (Result)> onComplete);

    /** Performs one check. */
    void run() override;

    /** A version's dot-separated parts, after trimming white space and leading v/V. */
    static juce::StringArray versionParts (const juce::String& version);

    /** True when latest is a higher version than current, part by part as numbers,
        missing parts counting as 0. */
    static bool isNewerVersion (const juce::String& latest, const juce::String& current);

    /** What an answer's bytes mean for a check of currentVersion, with serviceBaseUrl as the
        download address when the answer names none. The answer must be one JSON object of at
        most maxAnswerBytes, nested at most maxAnswerNesting deep; "version" must be a string
        or a number from 0 to 2^53, anything else fails the check. */
    static Result resultFromAnswer (const void* data, size_t size,
                                    const juce::String& currentVersion,
                                    const juce::String& serviceBaseUrl);

    /** True for an address that may be handed to a browser: absolute http or https,
        with a host, and no white space, control or invisible format characters anywhere. */
    static bool isAcceptableDownloadUrl (const juce::String& url);

    static constexpr int connectionTimeoutMs = 4000;
    static constexpr int stopTimeoutMs = 5500;

    /** The whole exchange, redirects and a slow answer included, ends by then or fails. */
    static constexpr int requestDeadlineMs = connectionTimeoutMs + 3000;

    /** The longest answer read; the answer is a small JSON object, anything longer fails. */
    static constexpr int maxAnswerBytes = 64 * 1024;

    /** The answer is one flat object; this much nesting is already far more than it needs. */
    static constexpr int maxAnswerNesting = 32;

private:

    juce::String currentVersion;
    std::function<void (Result)> onComplete;

    const juce::String serviceBaseUrl;

    // Cleared by the destructor; a result posted earlier checks it before it is delivered.
    std::shared_ptr<std::atomic<bool>> deliveryAllowed = std::make_shared<std::atomic<bool>> (true);

    std::mutex requestLock;
    std::shared_ptr<UpdateRequest> activeRequest;

    void setActiveRequest (std::shared_ptr<UpdateRequest>);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateChecker)
};
