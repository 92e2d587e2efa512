#include "engine/BlepOscillator.h"

void BlepOscillator::setSampleRate (double newSampleRate)
{
    sampleRate = newSampleRate;
    // The limit is formed at full precision, then used in single precision like the divisor.
    maxFrequencyHz = (float) (maxFrequencyRatio * sampleRate);
    rateAsFloat = (float) sampleRate;
}
