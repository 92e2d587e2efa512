#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

/** The update service's base URL (scheme and host, no trailing slash), a build setting. */
inline const juce::String updateServiceBaseUrl { KESHDRAVO_UPDATE_SERVICE_URL };

//==============================================================================
/**
    Asks the update service which version is the latest and hands the outcome to a
    callback on the message thread.

    One check is one run of the thread; a startCheck() while a check runs is dropped.
    The request itself runs on a helper thread that shares its state with the checker,
    so a server that stalls can never hold up the checker's destruction: the destructor
    cancels the connection, stops the checker's thread within its stop time-out and
    leaves the helper to wind down on its own. Nothing is delivered once the checker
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

    /** Talks to updateServiceBaseUrl. */
    UpdateChecker();

    /** Talks to another service base (scheme and host, no trailing slash). */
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

    /** True for an address that may be handed to a browser: absolute http or https,
        with a host, and no white space or control characters anywhere. */
    static bool isAcceptableDownloadUrl (const juce::String& url);

    const juce::String& getServiceBaseUrl() const noexcept { return serviceBaseUrl; }

    static constexpr int connectionTimeoutMs = 4000;
    static constexpr int stopTimeoutMs = 5500;

    /** The longest answer read; the answer is a small JSON object, anything longer fails. */
    static constexpr int maxAnswerBytes = 64 * 1024;

private:
    struct Request;

    juce::String currentVersion;
    std::function<void (Result)> onComplete;

    const juce::String serviceBaseUrl;

    // Cleared by the destructor; a result posted earlier checks it before it is delivered.
    std::shared_ptr<std::atomic<bool>> deliveryAllowed = std::make_shared<std::atomic<bool>> (true);

    std::mutex requestLock;
    std::shared_ptr<Request> activeRequest;

    void setActiveRequest (std::shared_ptr<Request>);
    Result resultFromAnswer (const juce::String& body) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateChecker)
};
