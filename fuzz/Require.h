#pragma once

#include <cstdio>
#include <cstdlib>

namespace keshfuzz
{
    /** A broken promise is a finding: report it and abort so that libFuzzer keeps the input. */
    inline void require (bool holds, const char* what)
    {
        if (! holds)
        {
            std::fprintf (stderr, "promise broken: %s\n", what);
            std::abort();
        }
    }
}
