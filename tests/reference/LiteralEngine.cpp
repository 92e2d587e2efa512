/*
 * Pitch correction of a live voice, mixed with a synth voice that follows the same pitch, one
 * sample at a time. The detector works on the mono sum and now and then yields a frequency and a
 * confidence; these drive a gate and a note that is snapped to a scale and glided. The distance
 * between sung and glided note sets the ratio for two pitch shifters, while the glided note also
 * tunes the oscillators. Their blend then runs through tone filter, saturation, DC blocking,
 * reverb, level matching and a final clamp. Buffers and coefficients depend on the sample rate, so
 * prepare() must come before any processing; reset() clears signal memory without resizing
 * anything.
 */
#include "LiteralEngine.h"

#include <algorithm>
#include <cmath>

namespace literal
{
    namespace
    {
        constexpr float pi = 3.14159265358979f;

        // A NaN fails both comparisons and comes back as it is.
        float clampFloat (float x, float low, float high)
        {
            return x < low ? low : (x > high ? high : x);
        }

        // Equal temperament with note 69 at 440 Hz; note 57 is twelve lower and gives 220 Hz.
        float noteToHz (float note)
        {
            return 440.0f * std::exp2 ((note - 69.0f) / 12.0f);
        }
    }

    // The share of the remaining distance a smoother covers per sample, so that about 63 % is
    // covered after timeSeconds. With 0.006 s at 48000 Hz it is 1 - exp(-1/288), about 0.0035. The
    // time must be above zero.
    float onePoleCoefficient (float timeSeconds, double sampleRate)
    {
        return 1.0f - std::exp (-1.0f / (timeSeconds * (float) sampleRate));
    }

    // Bit 0 of the mask is the key itself and bit n the note n semitones above it. The result is
    // the nearest allowed note, found by trying every whole note within 7 of the rounded input.
    float snapToScale (float note, int key, uint16_t scaleMask)
    {
        // An empty mask would allow no note at all, so it is taken as all twelve.
        const unsigned mask = scaleMask == 0 ? 0xFFFu : scaleMask;
        const int r = (int) std::round (note);   // halves away from zero
        float best = 1.0e9f;
        int result = r;

        // Fifteen neighbouring notes contain every pitch class, so any mask with one of its low
        // twelve bits set finds a match. Otherwise the rounded note is returned.
        for (int m = r - 7; m <= r + 7; ++m)
        {
            int pc = (m - key) % 12;
            // The remainder takes the sign of m - key, and a negative shift count is undefined.
            // For m = 3 and key = 5 it is -2, which becomes 10.
            if (pc < 0)
                pc += 12;

            if ((mask >> pc) & 1u)
            {
                const float d = std::abs ((float) m - note);
                // Strictly less, so the lower note wins a tie: with key 0 and a major scale, 61.0
                // lies 1 away from both 60 and 62 and becomes 60.
                if (d < best)
                {
                    best = d;
                    result = m;
                }
            }
        }

        return (float) result;
    }

    //==============================================================================================
    void PitchDetector::prepare (double sampleRate)
    {
        // processSample() keeps every second sample, so all lags and the hop count samples at half
        // the input rate.
        analysisRate = sampleRate / 2.0;
        window = 1024;
        hop = 256;
        // The lag range covers periods from 1200 Hz down to 55 Hz. At 44100 Hz the analysis rate
        // is 22050, giving lags 18 to 401. The cap of 1024 takes hold above an input rate of
        // 112640 Hz and raises the lowest pitch that can be found.
        minLag = std::max ((int) std::floor (analysisRate / 1200.0), 2);
        maxLag = std::min ((int) std::ceil (analysisRate / 55.0), 1024);
        // Must hold at least the window + maxLag samples that analyse() copies out; this leaves 8
        // to spare.
        ringLength = maxLag + 1032;

        ring.assign ((std::size_t) ringLength, 0.0f);
        frame.assign ((std::size_t) (window + maxLag), 0.0f);
        diff.assign ((std::size_t) maxLag + 1, 0.0f);
        cmnd.assign ((std::size_t) maxLag + 1, 0.0f);
    }

    void PitchDetector::reset()
    {
        std::fill (ring.begin(), ring.end(), 0.0f);
        writePos = 0;
        hopCounter = 0;
        toggle = false;
        pre1 = 0.0f;
        pre2 = 0.0f;
        frequency = 0.0f;
        confidence = 0.0f;
        lastEnergy = 0.0;
        lastPeriod = 0;
    }

    // Returns true only on the sample that completes a hop, when frequency and confidence have
    // just been updated. With a hop of 256 stored samples that is every 512th input sample after
    // reset().
    bool PitchDetector::processSample (float x)
    {
        // 1. Remember the old toggle and invert it.
        const bool oldToggle = toggle;
        toggle = ! toggle;

        // 2. Two one-pole stages at the input rate.
        pre1 = pre1 + (x - pre1) * 0.35f;
        pre2 = pre2 + (pre1 - pre2) * 0.35f;

        // 3. Every second sample goes into the ring; every hop of them, an analysis.
        if (! oldToggle)
            return false;

        ring[(std::size_t) writePos] = pre2;
        hopCounter = hopCounter + 1;
        writePos = (writePos + 1) % ringLength;

        if (hopCounter >= hop)
        {
            hopCounter = 0;
            analyse();
            return true;
        }

        return false;
    }

    // Looks for the lag at which the window best matches a later stretch of itself. On a failed
    // analysis only the confidence drops to 0, while frequency keeps its last value, so callers
    // must check confidence first.
    void PitchDetector::analyse()
    {
        // 1. The last window + maxLag decimated samples, oldest first.
        const int n = window + maxLag;
        for (int k = 0; k < n; ++k)
        {
            // writePos is the oldest slot plus nothing newer, and n is below ringLength, so the
            // index is never lower than -ringLength and one addition brings it into range.
            int index = (writePos - n + k) % ringLength;
            if (index < 0)
                index += ringLength;
            frame[(std::size_t) k] = ring[(std::size_t) index];
        }

        // 2. Energy of the window, one double sum; too little of it is silence.
        double energy = 0.0;
        for (int k = 0; k < window; ++k)
            energy += (double) frame[(std::size_t) k] * (double) frame[(std::size_t) k];

        lastEnergy = energy;
        // Stays 0 only when the window counts as silence; later exits leave the lag that was
        // tried.
        lastPeriod = 0;

        if (energy < 1.0e-7)
        {
            confidence = 0.0f;
            return;
        }

        // 3. Squared differences, the direct double loop, each stored as float.
        diff[0] = 0.0f;
        for (int tau = 1; tau <= maxLag; ++tau)
        {
            double sum = 0.0;
            for (int j = 0; j < window; ++j)
            {
                const double delta = (double) frame[(std::size_t) j] - (double) frame[(std::size_t) (j + tau)];
                sum += delta * delta;
            }
            diff[(std::size_t) tau] = (float) sum;
        }

        // 4. Cumulative mean normalisation: running sum in double, tau x d in float, quotient in double.
        cmnd[0] = 1.0f;
        double r = 0.0;
        for (int tau = 1; tau <= maxLag; ++tau)
        {
            // Dividing by the mean of all differences so far makes the values independent of
            // loudness. If every difference were c, r would be tau x c and each quotient 1, so
            // values well below 1 mark a repeat. A sum near zero gives 1, meaning no evidence of a
            // period.
            r = r + diff[(std::size_t) tau];
            const float product = (float) tau * diff[(std::size_t) tau];
            cmnd[(std::size_t) tau] = r > 1.0e-12 ? (float) ((double) product / r) : 1.0f;
        }

        // 5. The first tau from minLag up below 0.15, then down to the bottom of that dip.
        int tauStar = -1;
        // A periodic signal also matches itself at two or three periods. Taking the first dip
        // under the threshold, not the deepest one, avoids reporting a pitch an octave or more too
        // low.
        for (int tau = minLag; tau <= maxLag; ++tau)
        {
            if (cmnd[(std::size_t) tau] < 0.15f)
            {
                tauStar = tau;
                // The threshold is crossed on the way down, so the walk goes on while the next
                // value is smaller, without passing maxLag.
                while (tauStar + 1 <= maxLag && cmnd[(std::size_t) tauStar] > cmnd[(std::size_t) tauStar + 1])
                    tauStar = tauStar + 1;
                break;
            }
        }

        // 6. Nothing below the threshold: the smallest value, the lowest tau on ties; above 0.6 it fails.
        if (tauStar < 0)
        {
            tauStar = minLag;
            for (int tau = minLag; tau <= maxLag; ++tau)
                if (cmnd[(std::size_t) tau] < cmnd[(std::size_t) tauStar])
                    tauStar = tau;

            lastPeriod = tauStar;

            if (cmnd[(std::size_t) tauStar] > 0.6f)
            {
                confidence = 0.0f;
                return;
            }
        }

        lastPeriod = tauStar;

        // 7. Parabolic refinement, strictly inside the searched range.
        float tauF = (float) tauStar;
        // The fit needs a neighbour on each side, so a lag at either end of the range stays whole.
        if (minLag < tauStar && tauStar < maxLag)
        {
            // Vertex of the parabola through three points. With 0.3, 0.1 and 0.2 at tauStar - 1,
            // tauStar and tauStar + 1, den is -0.6 and the shift is -0.1 / -0.6, about +0.17,
            // towards the lower neighbour.
            const float den = 2.0f * (2.0f * cmnd[(std::size_t) tauStar] - cmnd[(std::size_t) tauStar + 1]
                                      - cmnd[(std::size_t) tauStar - 1]);
            // Three points nearly on a line have no usable vertex and would divide by almost zero.
            if (std::abs (den) > 1.0e-9f)
                tauF = (float) tauStar + (cmnd[(std::size_t) tauStar + 1] - cmnd[(std::size_t) tauStar - 1]) / den;
        }

        // 8. A period below one sample.
        if (tauF < 1.0f)
        {
            confidence = 0.0f;
            return;
        }

        // 9. Frequency from the refined period, confidence from the whole-sample one.
        frequency = (float) (analysisRate / (double) tauF);
        confidence = clampFloat (1.0f - cmnd[(std::size_t) tauStar], 0.0f, 1.0f);
    }

    //==============================================================================================
    void PitchShifter::prepare (double sampleRate)
    {
        // The window is 26 ms but at least 256 samples. The buffer holds two windows and a margin,
        // well over the longest delay read, which stays below one window. At 48000 Hz that is 1248
        // and 2504.
        windowLength = std::max ((float) (sampleRate * 0.026), 256.0f);
        length = (int) std::ceil (2.0f * windowLength) + 8;
        buffer.assign ((std::size_t) length, 0.0f);
        writePos = 0;
        delay = 0.0f;
    }

    void PitchShifter::reset()
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        writePos = 0;
        delay = 0.0f;
    }

    // Linear interpolation at a fractional distance behind writePos. A delay of 0 gives the sample
    // just stored, which holds because processSample() writes before it reads and advances
    // writePos last.
    float PitchShifter::read (float delaySamples) const
    {
        float pos = (float) writePos - delaySamples;
        while (pos < 0.0f)
            pos += (float) length;

        const int i = (int) pos;
        const float f = pos - (float) i;
        // A tiny negative position plus length can round up to exactly length, so the first index
        // needs the wrap as well as the second.
        return (1.0f - f) * buffer[(std::size_t) (i % length)] + f * buffer[(std::size_t) ((i + 1) % length)];
    }

    // Changes pitch by letting the read delay drift: each sample it moves by 1 - ratio. At ratio 2
    // it shrinks by one per sample, so the tap passes through the stored sound twice as fast and
    // sounds an octave higher.
    float PitchShifter::processSample (float x, float ratio, float amount)
    {
        const float W = windowLength;

        // 1. Limits.
        ratio = clampFloat (ratio, 0.25f, 4.0f);
        amount = clampFloat (amount, 0.0f, 1.0f);

        // 2. Store, 3. the plain tap half a window back.
        buffer[(std::size_t) writePos] = x;
        const float plain = read (W / 2.0f);
        float result;

        if (amount <= 0.0001f)
        {
            // 4. No correction: the delay rests at 0.
            delay = 0.0f;
            result = plain;
        }
        else
        {
            // 5. Two taps half a window apart under complementary Hann windows.
            float delay2 = delay + W / 2.0f;
            if (delay2 >= W)
                delay2 = delay2 - W;

            const float p1 = delay / W;
            float p2 = p1 + 0.5f;
            if (p2 >= 1.0f)
                p2 = p2 - 1.0f;

            // The weights always add up to 1; at p1 = 0.25 both are 0.5. Each weight is 0 where
            // its own delay wraps between 0 and W, which hides the jump while the other tap
            // carries the sound.
            const float tap1 = read (delay) * (0.5f - 0.5f * std::cos (2.0f * pi * p1));
            const float tap2 = read (delay2) * (0.5f - 0.5f * std::cos (2.0f * pi * p2));
            result = (tap1 + tap2) * amount + (1.0f - amount) * plain;

            delay = delay + (1.0f - ratio);
            while (delay >= W)
                delay = delay - W;
            while (delay < 0.0f)
                delay = delay + W;
        }

        // 6. Next position.
        writePos = (writePos + 1) % length;
        return result;
    }

    //==============================================================================================
    float polyBlep (float t, float dt)
    {
        // A standing oscillator has no step to smooth, and dt divides below.
        if (dt <= 0.0f)
            return 0.0f;

        if (t < dt)
        {
            const float x = t / dt;
            return 2.0f * x - x * x - 1.0f;
        }

        if (t > 1.0f - dt)
        {
            const float x = (t - 1.0f) / dt;
            return x * x + 2.0f * x + 1.0f;
        }

        return 0.0f;
    }

    void BlepOscillator::setFrequency (float hz)
    {
        // Keeps the increment at or below 0.45, so that advance() needs a single subtraction and
        // the two corrected zones of polyBlep() cannot overlap.
        const float limit = (float) (0.45 * sampleRate);
        increment = clampFloat (hz, 0.0f, limit) / (float) sampleRate;
    }

    void BlepOscillator::advance()
    {
        phase = phase + increment;
        if (phase >= 1.0f)
            phase = phase - 1.0f;
    }

    float BlepOscillator::saw()
    {
        // At phase 0 the raw value -1 minus a correction of -1 gives 0, and just before the wrap 1
        // - 1 gives 0 too, so the jump passes through its middle.
        const float value = 2.0f * phase - 1.0f - polyBlep (phase, increment);
        advance();
        return value;
    }

    float BlepOscillator::square()
    {
        const float s = phase < 0.5f ? 1.0f : -1.0f;
        // The falling edge is at phase 0.5; shifted by half a cycle it lies at 0, where polyBlep()
        // expects a step. It is subtracted because this edge goes down.
        float q = phase + 0.5f;
        if (q >= 1.0f)
            q = q - 1.0f;

        const float value = s + polyBlep (phase, increment) - polyBlep (q, increment);
        advance();
        return value;
    }

    //==============================================================================================
    void SvfSection::setCutoff (float cutoffHz, float q)
    {
        // The tangent grows without bound towards half the sample rate, so the cutoff stops at
        // 0.45 of it.
        const float fc = clampFloat (cutoffHz, 20.0f, (float) (0.45 * sampleRate));
        const float g = std::tan (pi * fc / (float) sampleRate);
        k = 1.0f / std::max (q, 0.35f);
        a1 = 1.0f / (1.0f + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }

    SvfSection::Output SvfSection::processSample (float x)
    {
        const float d = x - ic2;
        const float bp = a1 * ic1 + a2 * d;
        const float lp = ic2 + a2 * ic1 + a3 * d;
        ic1 = 2.0f * bp - ic1;
        ic2 = 2.0f * lp - ic2;
        // The high output is what remains of the input after the low and the damped band parts are
        // taken away.
        return { lp, x - lp - k * bp };
    }

    //==============================================================================================
    void CombReverb::prepare (double sampleRate, int stereoOffset)
    {
        const int combTunings[4] { 1116, 1188, 1277, 1356 };
        const int allpassTunings[2] { 556, 441 };

        for (int i = 0; i < 4; ++i)
        {
            // Lengths are given for 44100 Hz and scaled: 1116 becomes 1214 at 48000 Hz, or 1237
            // with an offset of 23, which is not scaled itself. The minimum of 8 keeps the wrap in
            // processSample() from dividing by zero.
            const int length = std::max (stereoOffset + (int) (combTunings[i] * sampleRate / 44100.0), 8);
            combs[i].assign ((std::size_t) length, 0.0f);
            combPos[i] = 0;
            combMemory[i] = 0.0f;
        }

        for (int i = 0; i < 2; ++i)
        {
            const int length = std::max (stereoOffset + (int) (allpassTunings[i] * sampleRate / 44100.0), 8);
            allpasses[i].assign ((std::size_t) length, 0.0f);
            allpassPos[i] = 0;
        }
    }

    // The positions can stay where they are, since a line full of zeros sounds the same from any
    // starting point.
    void CombReverb::reset()
    {
        for (auto& line : combs)
            std::fill (line.begin(), line.end(), 0.0f);
        for (auto& line : allpasses)
            std::fill (line.begin(), line.end(), 0.0f);
        for (auto& memory : combMemory)
            memory = 0.0f;
    }

    float CombReverb::processSample (float x)
    {
        // 1. Four damped feedback combs, 2. their outputs summed.
        float y[4];
        for (int i = 0; i < 4; ++i)
        {
            // Reading the slot before overwriting it makes the delay the full length of the line.
            // The smoothed value, not the raw one, is fed back, so high frequencies die away
            // faster on each pass.
            y[i] = combs[i][(std::size_t) combPos[i]];
            combMemory[i] = combMemory[i] + (y[i] - combMemory[i]) * damping;
            combs[i][(std::size_t) combPos[i]] = x + combMemory[i] * feedback;
            combPos[i] = (combPos[i] + 1) % (int) combs[i].size();
        }
        const float s = y[0] + y[1] + y[2] + y[3];

        // 3. First allpass, the comb sum scaled by 0.25 on its way in.
        const float b1 = allpasses[0][(std::size_t) allpassPos[0]];
        // The value stored is input plus half the delayed one, and the output subtracts half of
        // the stored value again. This spreads echoes in time while leaving the level of each
        // frequency unchanged.
        const float w1 = b1 * 0.5f + s * 0.25f;
        allpasses[0][(std::size_t) allpassPos[0]] = w1;
        allpassPos[0] = (allpassPos[0] + 1) % (int) allpasses[0].size();
        const float o1 = b1 - w1 * 0.5f;

        // 4. Second allpass.
        const float b2 = allpasses[1][(std::size_t) allpassPos[1]];
        const float w2 = b2 * 0.5f + o1;
        allpasses[1][(std::size_t) allpassPos[1]] = w2;
        allpassPos[1] = (allpassPos[1] + 1) % (int) allpasses[1].size();
        return b2 - w2 * 0.5f;
    }

    //==============================================================================================
    void VoiceEngine::prepare (double newSampleRate, int maximumBlockSize)
    {
        // 1. Rate, 2. detector, 3. shifters.
        sampleRate = newSampleRate;
        detector.prepare (sampleRate);
        shifterL.prepare (sampleRate);
        shifterR.prepare (sampleRate);

        // 4. Smoothing coefficients and the values they smooth.
        noteCoeff = onePoleCoefficient (0.006f, sampleRate);
        glideCoeff = onePoleCoefficient (0.060f, sampleRate);
        gateCoeff = onePoleCoefficient (0.008f, sampleRate);
        levelGainCoeff = onePoleCoefficient (0.080f, sampleRate);
        tuneMixCoeff = onePoleCoefficient (0.025f, sampleRate);
        attackCoeff = onePoleCoefficient (0.003f, sampleRate);
        releaseCoeff = onePoleCoefficient (0.045f, sampleRate);
        levelFollowCoeff = onePoleCoefficient (0.150f, sampleRate);
        levelGain = 1.0f;
        tuneMix = 0.0f;
        envelope = 0.0f;
        inputLevel = 0.0f;
        outputLevel = 0.0f;

        // 5. Filters.
        for (auto* section : { &toneL, &toneR, &airBand, &dcBlockL, &dcBlockR })
        {
            // The rate comes before the setCutoff() calls below, which divide by it. The tone
            // filters get their cutoff on the first sample of each block instead.
            section->setSampleRate (sampleRate);
            section->reset();
        }
        airBand.setCutoff (3200.0f, 0.7f);
        dcBlockL.setCutoff (24.0f, 0.7f);
        dcBlockR.setCutoff (24.0f, 0.7f);

        // 6. Oscillators from phase 0.
        for (auto* osc : { &saw1, &saw2, &saw3, &saw4, &subOsc })
        {
            osc->setSampleRate (sampleRate);
            osc->phase = 0.0f;
        }

        // 7. Reverbs, the right one 23 samples longer.
        reverbL.prepare (sampleRate, 0);
        reverbR.prepare (sampleRate, 23);

        // 8. Scratch, 9. notes, 10. reset.
        scratch.assign ((std::size_t) std::max (maximumBlockSize, 64), 0.0f);
        smoothedNote = 60.0f;
        glidedNote = 60.0f;
        glidedNoteExact = 60.0;
        samplesSincePrepare = 0;
        analyses.clear();
        reset();
    }

    void VoiceEngine::reset()
    {
        detector.reset();
        shifterL.reset();
        shifterR.reset();
        for (auto* section : { &toneL, &toneR, &airBand, &dcBlockL, &dcBlockR })
            section->reset();
        reverbL.reset();
        reverbR.reset();
        envelope = 0.0f;
        inputLevel = 0.0f;
        outputLevel = 0.0f;
        levelGain = 1.0f;
        voiced = false;
    }

    void VoiceEngine::process (float* left, float* right, int numSamples)
    {
        // 1. Mono: the right channel is a copy of the left, computed and thrown away.
        if (right == nullptr)
        {
            // Grows only if a block is larger than the size given to prepare(). A separate copy is
            // needed because the per-sample code overwrites its input.
            if ((int) scratch.size() < numSamples)
                scratch.assign ((std::size_t) numSamples, 0.0f);
            for (int i = 0; i < numSamples; ++i)
                scratch[(std::size_t) i] = left[i];
            right = scratch.data();
        }

        // 2. Per-block values.
        const float g = std::max (settings.glide, 1.0f);
        glideCoeff = 1.0f - std::exp (-1.0f / (g * 0.001f * (float) sampleRate));
        // Detune is in cents: 12 gives a factor of about 1.007 up and its reciprocal down.
        detuneUp = std::exp2 (settings.detune / 1200.0f);
        detuneDown = std::exp2 (-settings.detune / 1200.0f);
        // Higher resonance is turned down by its square root, so 4 halves the level; values below
        // 1 are not boosted.
        resonanceCompensation = 1.0f / std::sqrt (std::max (settings.reso, 1.0f));

        // 3. Nothing to do for an empty block.
        if (numSamples <= 0)
            return;

        for (int i = 0; i < numSamples; ++i)
            processOneSample (left[i], right[i], i);
    }

    // Both references are overwritten at the end, so the dry input is copied first for the
    // shifters and the dry/wet mix.
    void VoiceEngine::processOneSample (float& left, float& right, int i)
    {
        const Settings& s = settings;

        // 1. Input and mono voice.
        const float inL = left;
        const float inR = right;
        const float h = (inL + inR) * 0.5f;

        // 2. Pitch detection and, right after each analysis, acceptance.
        if (detector.processSample (h))
        {
            const std::size_t index = analyses.size();
            // Results supplied from outside replace the detector's own, matched by the number of
            // analyses since prepare(). Once that list runs out, the detector's values are used
            // again.
            const bool adopt = adopted != nullptr && index < adopted->size();

            confidence = adopt ? (*adopted)[index].confidence : detector.confidence;
            const float hz = adopt ? (*adopted)[index].frequency : detector.frequency;
            const bool accepted = confidence > 0.55f && 40.0f < hz && hz < 1500.0f;

            if (accepted)
            {
                // Kept when a later analysis is rejected, so the note still has a pitch to follow
                // while the gate closes.
                detectedHz = hz;
                voiced = true;
            }
            else
            {
                voiced = false;
            }

            // Records the detector's own findings even when adopted ones steer the sound. The
            // sample position counts from 0, so the first analysis after prepare() is at 511.
            Analysis a;
            a.inputSample = samplesSincePrepare;
            a.energy = detector.lastEnergy;
            a.belowSilenceFloor = detector.lastEnergy < 1.0e-7;
            a.period = detector.lastPeriod;
            a.confidence = detector.confidence;
            a.frequency = detector.frequency;
            a.accepted = detector.confidence > 0.55f && 40.0f < detector.frequency && detector.frequency < 1500.0f;
            analyses.push_back (a);
        }
        ++samplesSincePrepare;

        // 3. Envelope: attack when rising, release otherwise.
        const float a = std::abs (h);
        envelope = envelope + (a - envelope) * (a > envelope ? attackCoeff : releaseCoeff);

        // 4. Gate.
        const float gateTarget = (voiced && envelope > 0.0006f) ? 1.0f : 0.0f;
        gate = gate + (gateTarget - gate) * gateCoeff;

        // 5. Note tracking while the gate is open; snappedHz on every sample.
        if (gate > 0.005f && detectedHz > 0.0f)
        {
            const float note = 12.0f * std::log2 (detectedHz / 440.0f) + 69.0f;
            smoothedNote = smoothedNote + (note - smoothedNote) * noteCoeff;
            const float target = snapToScale (smoothedNote, s.key, s.scaleMask);
            // Held in double because close to the target the steps become so small that a float
            // would round them away and stop short.
            glidedNoteExact = glidedNoteExact + ((double) target - glidedNoteExact) * (double) glideCoeff;
            glidedNote = (float) glidedNoteExact;
        }
        snappedHz = noteToHz (glidedNote);

        // 6. Correction: tune mix, ratio, the two shifters.
        tuneMix = tuneMix + ((s.tuneOn ? 1.0f : 0.0f) - tuneMix) * tuneMixCoeff;
        // Singing 60.4 with a glided note of 60 and gate and tuneMix at 1 gives -0.4 semitones, a
        // ratio of about 0.977. As the gate closes the ratio returns to 1. The limit of 12 keeps
        // it between 0.5 and 2.
        const float semitones = clampFloat ((glidedNote - smoothedNote) * gate * tuneMix, -12.0f, 12.0f);
        const float correctionRatio = std::exp2 (semitones / 12.0f);
        const float corrL = shifterL.processSample (inL, correctionRatio, tuneMix);
        const float corrR = shifterR.processSample (inR, correctionRatio, tuneMix);
        const float synthNote = smoothedNote + (glidedNote - smoothedNote) * tuneMix;

        // 7. Synth voice: all five frequencies first, then the sub, then the saws.
        const float f = clampFloat (noteToHz (synthNote), 30.0f, 4000.0f);
        saw1.setFrequency (f);
        saw2.setFrequency (f * detuneUp);
        saw3.setFrequency (f * detuneDown);
        saw4.setFrequency (f);
        subOsc.setFrequency (f * 0.5f);
        const float sub = subOsc.square() * s.sub * 0.45f;
        const float s1 = saw1.saw();
        const float s2 = saw2.saw();
        const float s3 = saw3.saw();
        const float s4 = saw4.saw();
        // saw1 and saw4 share frequency and starting phase, so the centre is equal on both sides;
        // the width comes from saw2 tuned up on the left and saw3 tuned down on the right.
        const float synthL = (s1 + 0.7f * s2) * 0.42f + sub;
        const float synthR = (s4 + 0.7f * s3) * 0.42f + sub;

        // 8. Air band, blend, cutoff every 16 samples of the block, tone filters.
        const float airBandValue = airBand.processSample (h).high * 0.5f * s.synth * 0.5f;
        const float amp = envelope * gate * 2.0f;
        const float w = s.synth * gate;
        // With the gate closed w is 0, so breaths and consonants come through from the shifter
        // path, not the synth.
        const float voiceL = synthL * amp * w + (1.0f - w) * corrL + airBandValue;
        const float voiceR = synthR * amp * w + (1.0f - w) * corrR + airBandValue;

        // Index 0 always qualifies, so each block sets the cutoff before its first use of the tone
        // filters, however short it is.
        if (i % 16 == 0)
        {
            // The envelope opens the filter up to its limit at 1/6. With tone 1000, envMod 0.5 and
            // envelope 0.1 the factor is 1 + 2 x 0.6, giving 2200 Hz.
            float cutoff = s.tone * (1.0f + 4.0f * s.envMod * std::min (6.0f * envelope, 1.0f));
            cutoff = clampFloat (cutoff, 60.0f, (float) (0.45 * sampleRate));
            toneL.setCutoff (cutoff, s.reso);
            toneR.setCutoff (cutoff, s.reso);
        }

        const float filtL = toneL.processSample (voiceL).low * resonanceCompensation;
        const float filtR = toneR.processSample (voiceR).low * resonanceCompensation;

        // 9. Drive, DC blocking, reverb and dry/wet, per channel.
        const float G = 1.0f + 9.0f * s.drive;
        const float A = 0.12f * s.drive * G;

        auto channel = [&] (float filt, SvfSection& dcBlock, CombReverb& reverb, float in)
        {
            // The squared term makes the curve uneven for positive and negative values, which adds
            // an offset; hence the DC filter right after. Drive 0 gives G = 1 and A = 0, a plain
            // tanh.
            const float d = std::tanh (A * (filt * filt) + G * filt) / std::sqrt (G);
            float y = dcBlock.processSample (d).high;
            if (s.verb > 0.001f)
            {
                const float r = reverb.processSample (y);
                y = (1.0f - s.verb * 0.5f) * y + s.verb * r;
            }
            return s.mix * y + (1.0f - s.mix) * in;
        };

        float outL = channel (filtL, dcBlockL, reverbL, inL);
        float outR = channel (filtR, dcBlockR, reverbR, inR);

        // Level matching on both channels together.
        if (s.levelMatch)
        {
            inputLevel = inputLevel + (std::abs (h) - inputLevel) * levelFollowCoeff;
            // Measured before levelGain is applied, so the gain does not feed back into its own
            // measurement.
            const float o = std::abs ((outL + outR) * 0.5f);
            outputLevel = outputLevel + (o - outputLevel) * levelFollowCoeff;
            // A nearly silent output would give a huge quotient, so it aims for unity instead.
            float ratio = outputLevel > 0.00001f ? inputLevel / outputLevel : 1.0f;
            ratio = clampFloat (ratio, 0.2f, 5.0f);
            levelGain = levelGain + (ratio - levelGain) * levelGainCoeff;
            // One gain for both channels keeps the stereo balance.
            outL = outL * levelGain;
            outR = outR * levelGain;
        }
        else
        {
            // Matching starts from unity when it is switched on again.
            levelGain = 1.0f;
        }

        // Output gain and limit; 10. written back in place.
        left = clampFloat (outL * s.outputGain, -4.0f, 4.0f);
        right = clampFloat (outR * s.outputGain, -4.0f, 4.0f);
    }
}
