#pragma once

#include <juce_events/juce_events.h>

#include "Require.h"

#include <cstddef>
#include <cstdint>

/** libFuzzer's entry point, which every harness defines. */
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace keshfuzz
{
    /** JUCE's message manager, which the processor's parameter tree and the settings' timer
        expect; made once for the whole run and never torn down (libFuzzer exits from anywhere). */
    inline void initialiseJuce()
    {
        static auto* juce = new juce::ScopedJuceInitialiser_GUI();
        (void) juce;
    }
}
