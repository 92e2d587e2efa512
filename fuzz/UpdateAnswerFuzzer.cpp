// The update service's answer, from its bytes to what the window's status link shows.
// Nothing may crash or hang; the result must keep its promises: never both failed and available,
// a download address that is the service's own or a plain web address, a version only when the
// check did not fail.

#include "ui/UpdateFooter.h"
#include "update/UpdateChecker.h"
#include "update/UpdateStatus.h"

#include "FuzzSupport.h"

#include <cstdint>

namespace
{
    const juce::String serviceBase ("https://updates.keshdravo.test");
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto result = UpdateChecker::resultFromAnswer (data, size, "1.0.0", serviceBase);

    keshfuzz::require (! (result.failed && result.updateAvailable), "failed and available at once");
    keshfuzz::require (result.downloadUrl == serviceBase || UpdateChecker::isAcceptableDownloadUrl (result.downloadUrl),
                       "download address is the base or a plain web address");
    keshfuzz::require (result.failed == result.latestVersion.isEmpty(), "a version exactly when the check worked");

    const auto state = UpdateStatus::stateFor (result);
    const auto look = UpdateFooter::lookOf (state, result);
    keshfuzz::require (look.text.isNotEmpty(), "the link always shows something");

    if (state == UpdateStatus::State::updateAvailable)
        keshfuzz::require (UpdateStatus::clickOpensDownloadPage (result), "an available update opens its page");

    return 0;
}
