#pragma once

#include <cmath>

/** Notes as MIDI note numbers held as floats: 69 is A at 440 Hz, one unit is one semitone.
    The engine, its readout and the tools convert through noteToHz() and hzToNote() only, so a
    note shown or measured is the note the engine computed.

    noteToHz (note) is exponentToHz (noteToExponent (note)), bit for bit: the power of two the
    frequency is of 440 Hz, then the power. Apart, a loop can run the divisions of many notes at
    once before the powers.
*/
inline float noteToExponent (float note) noexcept
{
    return (note - 69.0f) / 12.0f;
}

inline float exponentToHz (float exponent) noexcept
{
    return 440.0f * std::exp2 (exponent);
}

inline float noteToHz (float note) noexcept
{
    return exponentToHz (noteToExponent (note));
}

inline float hzToNote (float hz) noexcept
{
    return 12.0f * std::log2 (hz / 440.0f) + 69.0f;
}
