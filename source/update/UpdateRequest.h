#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

/**
    One GET of the update service's answer, performed with libcurl on a thread of its own.

    - cancel() wakes the transfer at once from any thread (curl_multi_wakeup), so a stalled
      server never keeps the request alive after its window has closed.
    - The whole exchange has one deadline (totalTimeoutMs); past it the request fails.
    - Redirects are followed only to https addresses, at most maxRedirects of them.
    - An answer longer than maxAnswerBytes is cut off and counts as too long.
    - Certificates are verified. If libcurl refuses any option, nothing is sent and the request
      fails: it never runs without one of these rules.

    The threads belong to the module, not to a window: every one of them is joined, and when the
    module is unloaded (or the process ends) the outstanding ones are cancelled and waited for, for
    at most unloadWaitMs, so no code of ours runs once the host has unmapped us.
*/
class UpdateRequest
{
public:
    struct Options
    {
        std::string url;
        std::string userAgent;
        long connectionTimeoutMs = 4000;
        long totalTimeoutMs = 7000;
        long maxRedirects = 5;
        size_t maxAnswerBytes = 64 * 1024;
    };

    /** What the request brought back; read only once isSettled(). */
    struct Outcome
    {
        bool gotAnswer = false;   // a complete answer within the limits
        bool tooLong = false;     // the answer passed maxAnswerBytes
        std::string body;
    };

    /** Starts the request; nullptr when no thread could be started. */
    static std::shared_ptr<UpdateRequest> start (Options);

    /** Aborts the transfer and wakes whoever waits; any thread, any number of times. */
    void cancel();

    /** Waits until the request has settled or has been cancelled, at most timeoutMs (< 0: no limit).
        Returns true when it settled and was not cancelled. */
    bool waitForOutcome (int timeoutMs);

    /** Valid after waitForOutcome returned true. */
    const Outcome& getOutcome() const noexcept { return outcome; }

    /** How long a module being unloaded waits for outstanding requests. */
    static constexpr int unloadWaitMs = 2000;

    /** Requests whose threads are still running, across the module. */
    static int countRunning();

    explicit UpdateRequest (Options);
    ~UpdateRequest();

private:
    friend class UpdateRequestThreads;

    void perform();

    const Options options;

    std::mutex lock;
    std::condition_variable changed;
    bool cancelled = false;
    bool settled = false;
    void* transfer = nullptr; // the CURLM* while the transfer runs, for cancel() to wake

    Outcome outcome;

    UpdateRequest (const UpdateRequest&) = delete;
    UpdateRequest& operator= (const UpdateRequest&) = delete;
};
