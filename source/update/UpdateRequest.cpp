#include "update/UpdateRequest.h"

#include <curl/curl.h>

#if defined (__unix__) || defined (__APPLE__)
 #include <dlfcn.h>
#endif

#include <algorithm>
#include <chrono>
#include <iterator>
#include <list>
#include <system_error>
#include <thread>

//==============================================================================
/**
    The module's request threads. A function-local static, so its destructor runs when the
    module is unloaded (dlclose runs a shared library's static destructors) or the process
    ends: it cancels what is still running and joins it, waiting at most unloadWaitMs.
*/
class UpdateRequestThreads
{
public:
    static UpdateRequestThreads& instance()
    {
        static UpdateRequestThreads threads;
        return threads;
    }

    bool launch (std::shared_ptr<UpdateRequest> request)
    {
        std::lock_guard<std::mutex> guard (lock);
        joinFinished();

        auto entry = entries.insert (entries.end(), Entry { request, {}, false });

        try
        {
            entry->thread = std::thread ([this, entry, request]
            {
                request->perform();

                std::lock_guard<std::mutex> finishing (lock);
                entry->finished = true;
                anyFinished.notify_all();
            });
        }
        catch (const std::system_error&)
        {
            entries.erase (entry);
            return false;
        }

        return true;
    }

    int countRunning()
    {
        std::lock_guard<std::mutex> guard (lock);
        int n = 0;

        for (auto& entry : entries)
            n += entry.finished ? 0 : 1;

        return n;
    }

    ~UpdateRequestThreads()
    {
        std::unique_lock<std::mutex> guard (lock);

        for (auto& entry : entries)
            entry.request->cancel();

        anyFinished.wait_for (guard, std::chrono::milliseconds (UpdateRequest::unloadWaitMs), [this]
        {
            for (auto& entry : entries)
                if (! entry.finished)
                    return false;

            return true;
        });

        joinFinished();

        // Whatever is left is stuck beyond any cancel; holding up the host longer would not help.
        for (auto& entry : entries)
            entry.thread.detach();
    }

private:
    struct Entry
    {
        std::shared_ptr<UpdateRequest> request;
        std::thread thread;
        bool finished;
    };

    std::mutex lock;
    std::condition_variable anyFinished;
    std::list<Entry> entries;

    /** A finished thread has only its last few instructions left; joining it waits for those. */
    void joinFinished()
    {
        for (auto it = entries.begin(); it != entries.end();)
        {
            if (it->finished)
            {
                it->thread.join();
                it = entries.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }

    // libcurl sets up its TLS library on first use, and that library registers its own clean-up
    // to run at exit. Set up here, before this object's destructor is registered, that clean-up
    // runs after the destructor has cancelled and joined the requests: a request starting as the
    // process exits (a host quitting just after opening the window) no longer meets a TLS
    // library already torn down.
    UpdateRequestThreads() { curl_global_init (CURL_GLOBAL_DEFAULT); }
};

//==============================================================================
namespace
{
    /** Keeps libcurl mapped once we have used it. curl finishes an abandoned name lookup on a
        thread of its own; if unloading us also unloaded libcurl, that thread would return into
        unmapped code. */
    void keepCurlLoaded()
    {
       #if defined (__unix__) || defined (__APPLE__)
        static const bool pinned = []
        {
            Dl_info info {};

            if (dladdr (reinterpret_cast<void*> (&curl_multi_wakeup), &info) != 0 && info.dli_fname != nullptr)
                return dlopen (info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;

            return false;
        }();
        (void) pinned;
       #endif
    }

    struct AnswerBuffer
    {
        std::string& body;
        size_t maxBytes;
        bool overflowed = false;
    };

    size_t appendToAnswer (char* data, size_t size, size_t count, void* userData)
    {
        auto& answer = *static_cast<AnswerBuffer*> (userData);
        const auto bytes = size * count;

        if (answer.body.size() + bytes > answer.maxBytes)
        {
            answer.overflowed = true;
            return 0; // aborts the transfer
        }

        answer.body.append (data, bytes);
        return bytes;
    }

    // How often the transfer loop looks at the cancel flag even without a wakeup.
    constexpr int pollIntervalMs = 250;
}

//==============================================================================
std::shared_ptr<UpdateRequest> UpdateRequest::start (Options options)
{
    keepCurlLoaded();

    auto request = std::make_shared<UpdateRequest> (std::move (options));

    if (! UpdateRequestThreads::instance().launch (request))
        return nullptr;

    return request;
}

int UpdateRequest::countRunning()
{
    return UpdateRequestThreads::instance().countRunning();
}

UpdateRequest::UpdateRequest (Options o) : options (std::move (o)) {}

UpdateRequest::~UpdateRequest() = default;

void UpdateRequest::cancel()
{
    std::lock_guard<std::mutex> guard (lock);
    cancelled = true;

    if (transfer != nullptr)
        curl_multi_wakeup (static_cast<CURLM*> (transfer));

    changed.notify_all();
}

bool UpdateRequest::waitForOutcome (int timeoutMs)
{
    std::unique_lock<std::mutex> guard (lock);
    const auto done = [this] { return settled || cancelled; };

    if (timeoutMs < 0)
        changed.wait (guard, done);
    else
        changed.wait_for (guard, std::chrono::milliseconds (timeoutMs), done);

    return settled && ! cancelled;
}

void UpdateRequest::perform()
{
    Outcome result;
    AnswerBuffer answer { result.body, options.maxAnswerBytes };

    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();

    if (easy != nullptr && multi != nullptr)
    {
        // Each option is a rule of the check. A libcurl that refuses one (too old to know it)
        // fails the check rather than letting it go on without that rule.
        const CURLcode optionResults[] {
            curl_easy_setopt (easy, CURLOPT_URL, options.url.c_str()),
            curl_easy_setopt (easy, CURLOPT_HTTPGET, 1L),
            curl_easy_setopt (easy, CURLOPT_USERAGENT, options.userAgent.c_str()),
            curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, "https,http"),
            // The service is asked over the address it was built with; a redirect may only
            // lead to another https address, never down to plain text.
            curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 1L),
            curl_easy_setopt (easy, CURLOPT_REDIR_PROTOCOLS_STR, "https"),
            curl_easy_setopt (easy, CURLOPT_MAXREDIRS, options.maxRedirects),
            curl_easy_setopt (easy, CURLOPT_SSL_VERIFYPEER, 1L),
            curl_easy_setopt (easy, CURLOPT_SSL_VERIFYHOST, 2L),
            curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, options.connectionTimeoutMs),
            curl_easy_setopt (easy, CURLOPT_TIMEOUT_MS, options.totalTimeoutMs),
            curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L),
            // Do not wait for a name lookup that is still under way when the request ends.
            curl_easy_setopt (easy, CURLOPT_QUICK_EXIT, 1L),
            curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, appendToAnswer),
            curl_easy_setopt (easy, CURLOPT_WRITEDATA, &answer),
        };

        const bool allOptionsSet = std::all_of (std::begin (optionResults), std::end (optionResults),
                                                [] (CURLcode code) { return code == CURLE_OK; });

        bool running = false;

        {
            std::lock_guard<std::mutex> guard (lock);

            if (allOptionsSet && ! cancelled && curl_multi_add_handle (multi, easy) == CURLM_OK)
            {
                transfer = multi;
                running = true;
            }
        }

        CURLcode transferResult = CURLE_ABORTED_BY_CALLBACK;

        while (running)
        {
            int stillRunning = 0;

            if (curl_multi_perform (multi, &stillRunning) != CURLM_OK)
                break;

            if (stillRunning == 0)
            {
                int queued = 0;

                while (auto* message = curl_multi_info_read (multi, &queued))
                    if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                        transferResult = message->data.result;

                break;
            }

            if (curl_multi_poll (multi, nullptr, 0, pollIntervalMs, nullptr) != CURLM_OK)
                break;

            std::lock_guard<std::mutex> guard (lock);
            running = ! cancelled;
        }

        {
            // From here on cancel() no longer touches the transfer.
            std::lock_guard<std::mutex> guard (lock);
            transfer = nullptr;
        }

        curl_multi_remove_handle (multi, easy);

        result.tooLong = answer.overflowed;
        result.gotAnswer = transferResult == CURLE_OK && ! answer.overflowed;
    }

    if (easy != nullptr)
        curl_easy_cleanup (easy);

    if (multi != nullptr)
        curl_multi_cleanup (multi);

    if (! result.gotAnswer)
        result.body.clear();

    std::lock_guard<std::mutex> guard (lock);
    outcome = std::move (result);
    settled = true;
    changed.notify_all();
}
