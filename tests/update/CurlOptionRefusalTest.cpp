// A libcurl that does not know an option refuses it with CURLE_UNKNOWN_OPTION; an older one than
// the package asks for would do so for the newest of ours. This executable's own curl_easy_setopt
// stands in front of libcurl's and refuses the one option a test names, as such a libcurl would.

#define CURL_DISABLE_TYPECHECK 1 // the checking macro would hide the function defined below

#include "update/UpdateChecker.h"

#include "common/UpdateTestSupport.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <optional>

namespace
{
    constexpr int noOption = -1;
    std::atomic<int> refusedOption { noOption };
    std::atomic<int> refusals { 0 };

    /** Makes curl_easy_setopt refuse one option for the life of this object. */
    struct ScopedRefusal
    {
        explicit ScopedRefusal (int option) { refusals = 0; refusedOption = option; }
        ~ScopedRefusal() { refusedOption = noOption; }
    };
}

extern "C" CURLcode curl_easy_setopt (CURL* handle, CURLoption option, ...)
{
    if ((int) option == refusedOption.load())
    {
        ++refusals;
        return CURLE_UNKNOWN_OPTION;
    }

    using Setter = CURLcode (*) (CURL*, CURLoption, ...);
    static const auto libcurlSetter = reinterpret_cast<Setter> (dlsym (RTLD_NEXT, "curl_easy_setopt"));

    // The option's number tells the type of its one argument.
    va_list arguments;
    va_start (arguments, option);
    CURLcode result;

    if (option < CURLOPTTYPE_OBJECTPOINT)
        result = libcurlSetter (handle, option, va_arg (arguments, long));
    else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB)
        result = libcurlSetter (handle, option, va_arg (arguments, curl_off_t));
    else
        result = libcurlSetter (handle, option, va_arg (arguments, void*));

    va_end (arguments);
    return result;
}

namespace
{
    class UpdateRequestOptions : public keshtest::WithTestServer
    {
    };
}

// Every rule the check relies on is an option; if libcurl cannot take one, the check fails before
// anything is sent (the editor then offers "CHECK FAILED - RETRY").
TEST_F (UpdateRequestOptions, ACheckWithoutOneOfItsOptionsFailsBeforeAnythingIsSent)
{
    const auto base = server->getBaseUrl();
    server->setAnswer (R"({"version":"1.0.1","url":"https://dl.example/1.0.1"})");

    const struct { const char* what; int option; } cases[] {
        { "nothing refused", noOption },
        { "protocols", CURLOPT_PROTOCOLS_STR },
        { "redirect protocols", CURLOPT_REDIR_PROTOCOLS_STR },
        { "redirect count", CURLOPT_MAXREDIRS },
        { "peer certificate check", CURLOPT_SSL_VERIFYPEER },
        { "host name check", CURLOPT_SSL_VERIFYHOST },
        { "connection time-out", CURLOPT_CONNECTTIMEOUT_MS },
        { "whole time-out", CURLOPT_TIMEOUT_MS },
        { "no signals", CURLOPT_NOSIGNAL },
        { "quick exit", CURLOPT_QUICK_EXIT },
        { "following redirects", CURLOPT_FOLLOWLOCATION },
        { "user agent", CURLOPT_USERAGENT },
        { "address", CURLOPT_URL },
        // Without these two libcurl would write the answer to stdout instead of the bounded buffer.
        { "answer size limit (its buffer)", CURLOPT_WRITEDATA },
        { "answer size limit (its writer)", CURLOPT_WRITEFUNCTION },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        server->clearLog();
        ScopedRefusal refusal (c.option);

        UpdateChecker checker (base);
        std::optional<UpdateChecker::Result> result;
        checker.startCheck ("1.0.0", [&] (UpdateChecker::Result r) { result = r; });
        ASSERT_TRUE (keshtest::pumpMessagesUntil ([&] { return result.has_value(); }, 10000));
        keshtest::waitUntil ([&] { return ! checker.isThreadRunning(); }, 10000);

        const bool refused = c.option != noOption;
        EXPECT_EQ (refusals.load(), refused ? 1 : 0);
        EXPECT_EQ (result->failed, refused);
        EXPECT_EQ (result->updateAvailable, ! refused);
        EXPECT_EQ (result->downloadUrl, refused ? base : juce::String ("https://dl.example/1.0.1"));
        EXPECT_EQ (server->getRequests().size(), refused ? 0 : 1);
    }
}
