#include "engine/VoiceEngine.h"

#include "engine/NotePitch.h"
#include "engine/Smoothing.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr float noteTime = 0.006f, gateTime = 0.008f, levelGainTime = 0.080f, tuneMixTime = 0.025f,
                    attackTime = 0.003f, releaseTime = 0.045f, levelFollowTime = 0.150f;
    constexpr float startGlideMs = 60.0f;
    constexpr float startNote = 60.0f;

    constexpr float airBandHz = 3200.0f, dcBlockHz = 24.0f, fixedFilterQ = 0.7f;
    constexpr int rightReverbOffset = 23;
    constexpr int minimumScratch = 64, maximumScratch = 65536;

    constexpr float gateThreshold = 0.0006f;
    constexpr float noteTrackingGate = 0.005f;

    constexpr float maxCorrectionSemitones = 12.0f;
    constexpr float minSynthHz = 30.0f, maxSynthHz = 4000.0f;
    constexpr float detunedLevel = 0.7f, sawLevel = 0.42f, subLevel = 0.45f;

    constexpr float minToneCutoffHz = 60.0f;

    constexpr float reverbGate = 0.001f;
    constexpr float silentOutputLevel = 0.00001f;
    constexpr float minLevelGain = 0.2f, maxLevelGain = 5.0f;
    constexpr float outputLimit = 4.0f;

    inline float smooth (float current, float target, float coefficient) noexcept
    {
        return current + (target - current) * coefficient;
    }
}

VoiceEngine::VoiceEngine() = default;

void VoiceEngine::prepare (double newSampleRate, int maximumBlockSize)
{
    // Outside the supported rates nothing runs, but everything is still sized (as small as it
    // gets), so no buffer is ever read unsized.
    passThrough = ! supportsSampleRate (newSampleRate);
    sampleRate = passThrough ? minSampleRate : newSampleRate;

    detector.prepare (sampleRate);
    shifter.prepare (sampleRate);

    noteCoeff = onePoleCoefficient (noteTime, sampleRate);
    gateCoeff = onePoleCoefficient (gateTime, sampleRate);
    levelGainCoeff = onePoleCoefficient (levelGainTime, sampleRate);
    tuneMixCoeff = onePoleCoefficient (tuneMixTime, sampleRate);
    attackCoeff = onePoleCoefficient (attackTime, sampleRate);
    releaseCoeff = onePoleCoefficient (releaseTime, sampleRate);
    levelFollowCoeff = onePoleCoefficient (levelFollowTime, sampleRate);

    for (auto& ramp : ramps)
        ramp.setRampLength ((int) std::lround (settingRampSeconds * sampleRate));

    for (auto* section : { &toneL, &toneR, &airBand, &dcBlockL, &dcBlockR })
        section->setSampleRate (sampleRate);

    airBand.setCutoff (airBandHz, fixedFilterQ);
    dcBlockL.setCutoff (dcBlockHz, fixedFilterQ);
    dcBlockR.setCutoff (dcBlockHz, fixedFilterQ);
    maxCutoffHz = (float) (0.45 * sampleRate);

    for (auto* osc : { &saw1, &saw2, &saw3, &subOsc })
        osc->setSampleRate (sampleRate);

    reverbL.prepare (sampleRate, 0);
    reverbR.prepare (sampleRate, rightReverbOffset);

    // Whole chunks, so that a longer mono block cut into scratch-sized slices keeps its chunk and
    // cutoff-update positions; capped, since a host may announce any block size.
    const int scratchLength = std::clamp (maximumBlockSize, minimumScratch, maximumScratch);
    scratch.assign ((std::size_t) ((scratchLength + chunkSize - 1) / chunkSize * chunkSize), 0.0f);

    reset();
}

void VoiceEngine::reset()
{
    detector.reset();
    shifter.reset();

    for (auto* section : { &toneL, &toneR, &airBand, &dcBlockL, &dcBlockR })
        section->reset();

    for (auto* osc : { &saw1, &saw2, &saw3, &subOsc })
        osc->resetPhase();

    reverbL.reset();
    reverbR.reset();

    blockConstants = {};
    rampsStarted = false;
    glideCoeff = onePoleCoefficient (startGlideMs * 0.001f, sampleRate);

    envelope = gate = tuneMix = inputLevel = outputLevel = 0.0f;
    levelGain = 1.0f;
    voiced = false;

    smoothedNote = glidedNote = detectedNote = startNote;
    glideState = startNote;
    detectedHz = snappedHz = confidence = 0.0f;
}

void VoiceEngine::process (float* left, float* right, int numSamples)
{
    if (passThrough)
        return;

    if (right != nullptr)
    {
        processStereo (left, right, numSamples);
        return;
    }

    // Mono: the right channel is a copy of the left, computed and thrown away.
    const int sliceLength = (int) scratch.size();
    int start = 0;

    do
    {
        const int count = std::min (sliceLength, numSamples - start);
        std::copy (left + start, left + start + std::max (count, 0), scratch.begin());
        processStereo (left + start, scratch.data(), count);
        start += sliceLength;
    }
    while (start < numSamples);
}

void VoiceEngine::processStereo (float* left, float* right, int numSamples)
{
    const EngineParams p = params;

    // Per-block constants. Hosts send small blocks with settings that rarely move: the powers
    // are only recomputed when the setting they come from has changed.
    if (! (p.glide == blockConstants.glide))
    {
        blockConstants.glide = p.glide;
        blockConstants.glideCoeff = onePoleCoefficient (std::max (p.glide, 1.0f) * 0.001f, sampleRate);
    }

    if (! (p.detune == blockConstants.detune))
    {
        blockConstants.detune = p.detune;
        blockConstants.detuneUp = std::exp2 (p.detune / 1200.0f);
        blockConstants.detuneDown = std::exp2 (-p.detune / 1200.0f);
    }

    glideCoeff = blockConstants.glideCoeff;
    const float detuneUp = blockConstants.detuneUp;
    const float detuneDown = blockConstants.detuneDown;

    if (numSamples <= 0)
        return;

    for (int i = 0; i < numRampedSettings; ++i)
    {
        const float target = p.*rampedSettings[i];

        if (rampsStarted)
            ramps[(std::size_t) i].setTarget (target);
        else
            ramps[(std::size_t) i].snapTo (target);
    }

    rampsStarted = true;

    // Only the key's pitch class matters; taking it first keeps any key's arithmetic in range.
    snapMemo.setScale (p.key % 12, p.scaleMask);
    const float tuneTarget = p.tuneOn ? 1.0f : 0.0f;
    // The reverb runs for the whole block if it is heard anywhere in it: a ramp down ends on
    // the level that then switches it off.
    const auto& verbRamp = ramps[rampedVerb];
    const bool reverbOn = verbRamp.getCurrent() > reverbGate || verbRamp.getTarget() > reverbGate;

    // The chain runs in short chunks, one stage after the other over the chunk. Every sample
    // still sees exactly the values it would see sample by sample (each stage only passes
    // per-sample results on), but the costly stateless functions (powers of two, tanh) run in
    // tight loops of independent calls instead of one long dependency chain.
    for (int chunkStart = 0; chunkStart < numSamples; chunkStart += chunkSize)
    {
        const int count = std::min (chunkSize, numSamples - chunkStart);
        float* const chunkL = left + chunkStart;
        float* const chunkR = right + chunkStart;
        auto& c = chunk;

        for (int i = 0; i < numRampedSettings; ++i)
            ramps[(std::size_t) i].fill (c.settings[i], count);

        const float* const synthAmount = c.settings[rampedSynth];
        const float* const subAmount = c.settings[rampedSub];
        const float* const verbAmount = c.settings[rampedVerb];
        const float* const mixAmount = c.settings[rampedMix];
        const float* const outputGain = c.settings[rampedOutputGain];

        // Steps 1 to 6 up to the correction amount: mono voice, detection, envelope, gate, notes.
        for (int k = 0; k < count; ++k)
        {
            const float h = (chunkL[k] + chunkR[k]) * 0.5f;
            c.mono[k] = h;

            if (detector.processSample (h))
            {
                confidence = detector.getConfidence();
                const float hz = detector.getFrequency();

                if (acceptsPitch (confidence, hz))
                {
                    if (hz != detectedHz)
                        detectedNote = hzToNote (hz);

                    detectedHz = hz;
                    voiced = true;
                }
                else
                {
                    voiced = false;
                }
            }

            const float level = std::abs (h);
            envelope = smooth (envelope, level, level > envelope ? attackCoeff : releaseCoeff);
            gate = smooth (gate, (voiced && envelope > gateThreshold) ? 1.0f : 0.0f, gateCoeff);

            if (gate > noteTrackingGate && detectedHz > 0.0f)
            {
                smoothedNote = smooth (smoothedNote, detectedNote, noteCoeff);
                // A float one-pole stops moving once a step is below half a unit in the last
                // place: at 500 ms that leaves the note up to 8 cents short of its target for good.
                // The glide therefore runs in double precision; everything after it reads a float.
                const double target = snapMemo.snap (smoothedNote);
                glideState += (target - glideState) * (double) glideCoeff;
                glidedNote = (float) glideState;
            }

            tuneMix = smooth (tuneMix, tuneTarget, tuneMixCoeff);
            const float noteDistance = glidedNote - smoothedNote;

            c.envelope[k] = envelope;
            c.gate[k] = gate;
            c.tuneMix[k] = tuneMix;
            c.semitones[k] = std::clamp (noteDistance * gate * tuneMix, -maxCorrectionSemitones, maxCorrectionSemitones);
            c.synthNote[k] = smoothedNote + noteDistance * tuneMix;
        }

        // snappedHz follows glidedNote on every sample, but only its value after the block's
        // last sample is ever read: it is computed once, after the chunks.

        // The stateless calls of steps 6 to 8 (powers of two, the shifter's window cosines, the tone
        // filter's tangent) run here in tight loops; the loop that follows only reads their results.
        for (int k = 0; k < count; ++k)
        {
            // With the correction faded out (tune off) the shifter ignores its ratio: no power of two.
            const float amount = c.tuneMix[k];
            const float ratio = PitchShifter::usesRatio (amount) ? std::exp2 (c.semitones[k] / 12.0f) : 1.0f;
            c.shifterFrames[k] = shifter.advance (ratio, amount);
            c.synthHz[k] = std::clamp (noteToHz (c.synthNote[k]), minSynthHz, maxSynthHz);
        }

        // Chunks start on multiples of the update interval, so updates fall on k = 0, 16, ...
        for (int k = 0; k < count; k += toneUpdateInterval)
        {
            const float toneHz = c.settings[rampedTone][k], reso = c.settings[rampedReso][k];
            float cutoff = toneHz * (1.0f + 4.0f * c.settings[rampedEnvMod][k] * std::min (6.0f * c.envelope[k], 1.0f));
            cutoff = std::clamp (cutoff, minToneCutoffHz, maxCutoffHz);
            c.toneCoefficients[k / toneUpdateInterval] = toneL.coefficientsFor (cutoff, reso);
            c.resonanceCompensation[k / toneUpdateInterval] = 1.0f / std::sqrt (std::max (reso, 1.0f));
        }

        // Steps 6 to 8: re-tuned dry voice, synth voice, blend and tone filter. The oscillators and
        // filters run on local copies for the chunk, so their state stays in registers across the
        // stores to the shifter's histories and the chunk.
        BlepOscillator osc1 = saw1, osc2 = saw2, osc3 = saw3, oscSub = subOsc;
        SvfSection air = airBand, filterL = toneL, filterR = toneR;

        for (int k = 0; k < count; ++k)
        {
            const auto& frame = c.shifterFrames[k];
            const float corrL = shifter.read (0, frame, chunkL[k]);
            const float corrR = shifter.read (1, frame, chunkR[k]);

            const float synthHz = c.synthHz[k];
            osc1.setFrequency (synthHz);
            osc2.setFrequency (synthHz * detuneUp);
            osc3.setFrequency (synthHz * detuneDown);

            // Halving is exact in float, so below the oscillators' limit half of saw 1's increment
            // is the sub's own increment bit for bit; a division saved per sample.
            if (synthHz <= oscSub.getMaxFrequency())
                oscSub.setIncrement (osc1.getIncrement() * 0.5f);
            else
                oscSub.setFrequency (synthHz * 0.5f);

            const float sub = oscSub.square() * subAmount[k] * subLevel;
            const float s1 = osc1.saw();
            const float s2 = osc2.saw();
            const float s3 = osc3.saw();
            const float synthL = (s1 + detunedLevel * s2) * sawLevel + sub;
            const float synthR = (s1 + detunedLevel * s3) * sawLevel + sub;

            const float airHigh = air.processSample (c.mono[k]).high * (0.5f * synthAmount[k] * 0.5f);
            const float gateNow = c.gate[k];
            const float amp = c.envelope[k] * gateNow * 2.0f;
            const float w = synthAmount[k] * gateNow;
            const float voiceL = synthL * amp * w + (1.0f - w) * corrL + airHigh;
            const float voiceR = synthR * amp * w + (1.0f - w) * corrR + airHigh;

            if (k % toneUpdateInterval == 0)
            {
                // Both channels' filters run at one rate with one cutoff: same coefficients.
                const auto& coefficients = c.toneCoefficients[k / toneUpdateInterval];
                filterL.setCoefficients (coefficients);
                filterR.setCoefficients (coefficients);
            }

            const float resonanceCompensation = c.resonanceCompensation[k / toneUpdateInterval];
            c.filtL[k] = filterL.processSample (voiceL).low * resonanceCompensation;
            c.filtR[k] = filterR.processSample (voiceR).low * resonanceCompensation;
        }

        saw1 = osc1;
        saw2 = osc2;
        saw3 = osc3;
        subOsc = oscSub;
        airBand = air;
        toneL = filterL;
        toneR = filterR;

        // Step 9, drive, in three passes: the shaping polynomial and the division vectorise, and
        // the loops around the tanh calls hold nothing else that the calls would make them spill.
        for (int k = 0; k < count; ++k)
        {
            const float drive = c.settings[rampedDrive][k];
            c.driveGain[k] = 1.0f + 9.0f * drive;
            c.driveAsymmetry[k] = 0.12f * drive * c.driveGain[k];
            c.driveNormaliser[k] = std::sqrt (c.driveGain[k]);
        }

        for (float* channel : { c.filtL, c.filtR })
        {
            for (int k = 0; k < count; ++k)
                channel[k] = c.driveAsymmetry[k] * (channel[k] * channel[k]) + c.driveGain[k] * channel[k];

            for (int k = 0; k < count; ++k)
                channel[k] = std::tanh (channel[k]);

            for (int k = 0; k < count; ++k)
                channel[k] /= c.driveNormaliser[k];
        }

        // Step 9 on: DC blocking, then the reverb and its blend, both channels in one loop so the
        // four filter memories and the two reverbs' damping chains run side by side. The filters and
        // reverb positions run on local copies, so they stay in registers instead of being reloaded
        // after every store to the chunk (any float store might otherwise have changed them).
        {
            SvfSection blockL = dcBlockL, blockR = dcBlockR;

            if (reverbOn)
            {
                CombReverb::Pair reverbs (reverbL, reverbR);

                for (int k = 0; k < count; ++k)
                {
                    const float dryL = blockL.processSample (c.filtL[k]).high;
                    const float dryR = blockR.processSample (c.filtR[k]).high;
                    const float wetL = reverbs.processFirst (dryL);
                    const float wetR = reverbs.processSecond (dryR);
                    const float verb = verbAmount[k], reverbDry = 1.0f - verb * 0.5f;
                    c.filtL[k] = reverbDry * dryL + verb * wetL;
                    c.filtR[k] = reverbDry * dryR + verb * wetR;
                }
            }
            else
            {
                for (int k = 0; k < count; ++k)
                {
                    c.filtL[k] = blockL.processSample (c.filtL[k]).high;
                    c.filtR[k] = blockR.processSample (c.filtR[k]).high;
                }
            }

            dcBlockL = blockL;
            dcBlockR = blockR;
        }

        // Mix, level matching and output gain; step 10, in place. The level followers also run
        // in locals for the chunk.
        float inLevel = inputLevel, outLevel = outputLevel, gain = levelGain;

        for (int k = 0; k < count; ++k)
        {
            const float mix = mixAmount[k];
            float outL = mix * c.filtL[k] + (1.0f - mix) * chunkL[k];
            float outR = mix * c.filtR[k] + (1.0f - mix) * chunkR[k];

            if (p.levelMatch)
            {
                inLevel = smooth (inLevel, std::abs (c.mono[k]), levelFollowCoeff);
                outLevel = smooth (outLevel, std::abs ((outL + outR) * 0.5f), levelFollowCoeff);

                const float ratio = outLevel > silentOutputLevel ? std::clamp (inLevel / outLevel, minLevelGain, maxLevelGain)
                                                                 : 1.0f;
                gain = smooth (gain, ratio, levelGainCoeff);
                outL *= gain;
                outR *= gain;
            }
            else
            {
                gain = 1.0f;
            }

            chunkL[k] = std::clamp (outL * outputGain[k], -outputLimit, outputLimit);
            chunkR[k] = std::clamp (outR * outputGain[k], -outputLimit, outputLimit);
        }

        inputLevel = inLevel;
        outputLevel = outLevel;
        levelGain = gain;
    }

    snappedHz = noteToHz (glidedNote);
}
