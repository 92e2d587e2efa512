#pragma once

#include <cmath>

/** Notes as MIDI note numbers held as floats: 69 is A at 440 Hz, one unit is one semitone.
    The engine, its readout and the tools convert through these two functions only, so a note
    shown or measured is the note the engine computed.
*/
inline float noteToHz (float note) noexcept
{
    return 440.0f * std::exp2 ((note - 69.0f) / 12.0f);
}

inline float hzToNote (float hz) noexcept
{
    return 12.0f * std::log2 (hz / 440.0f) + 69.0f;
}
