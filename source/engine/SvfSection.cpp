#include "engine/SvfSection.h"

void SvfSection::setSampleRate (double sampleRate)
{
    // The limit is formed at full precision, then used in single precision like the divisor.
    maxCutoffHz = (float) (maxCutoffRatio * sampleRate);
    rateAsFloat = (float) sampleRate;
}
