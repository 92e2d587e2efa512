#include "DemoVoice.h"
#include "Notes.h"

#include <algorithm>
#include <cmath>

namespace keshdravo::host
{
namespace
{
constexpr double demoSampleRate = 44100.0;
constexpr double twoPi = 6.283185307179586;

struct Formants
{
    float hz[4];
    float bandwidthHz[4];
};

// Vowels of a low male voice.
const Formants vowelAh { { 730.0f, 1090.0f, 2440.0f, 3400.0f }, { 90.0f, 110.0f, 170.0f, 250.0f } };
const Formants vowelOh { { 570.0f, 840.0f, 2410.0f, 3400.0f }, { 80.0f, 100.0f, 170.0f, 250.0f } };
const Formants vowelEh { { 530.0f, 1840.0f, 2480.0f, 3400.0f }, { 80.0f, 110.0f, 170.0f, 250.0f } };
const Formants vowelOo { { 300.0f, 870.0f, 2240.0f, 3400.0f }, { 70.0f, 90.0f, 170.0f, 250.0f } };

struct ScoreNote
{
    float note;
    double seconds;
    float offPitchCents;
    const Formants* vowel;
    bool restAfter;   ///< a breath follows; otherwise the next note is sung legato
};

// Four phrases in C major around the octave below middle C.
const ScoreNote score[] {
    { 48.0f, 0.55,   0.0f, &vowelAh, false },   // C3
    { 52.0f, 0.45,  30.0f, &vowelAh, false },   // E3, sharp
    { 55.0f, 0.60,   0.0f, &vowelOh, true },    // G3
    { 57.0f, 0.50,   0.0f, &vowelAh, false },   // A3
    { 55.0f, 0.45, -40.0f, &vowelEh, false },   // G3, flat
    { 52.0f, 0.80,   0.0f, &vowelAh, true },    // E3
    { 50.0f, 0.50,   0.0f, &vowelOo, false },   // D3
    { 53.0f, 0.50,  28.0f, &vowelOh, false },   // F3, sharp
    { 57.0f, 0.70, -30.0f, &vowelAh, true },    // A3, flat
    { 55.0f, 0.45,   0.0f, &vowelEh, false },   // G3
    { 53.0f, 0.40,   0.0f, &vowelAh, false },   // F3
    { 52.0f, 0.45, -25.0f, &vowelOh, false },   // E3, flat
    { 50.0f, 0.50,   0.0f, &vowelAh, false },   // D3
    { 48.0f, 1.10,   0.0f, &vowelAh, true },    // C3
};

constexpr double leadInSeconds = 0.3;
constexpr double restSeconds = 0.25;
constexpr double tailSeconds = 0.45;
constexpr double attackSeconds = 0.04;
constexpr double releaseSeconds = 0.07;
// A phrase ends the way a singer lets a note die away: the voicing keeps its pitch while its level
// falls exponentially, through the end of the note and on into the breath, and stops only far below
// hearing. Voicing cut off at an audible level would leave a bare formant ring in the rest, a decay
// with no fundamental that no singer makes.
constexpr double releaseTimeConstantSeconds = 0.01;
constexpr double voicingStopLevel = 1.0e-6;
constexpr double legatoGlideSeconds = 0.04;
constexpr double vibratoHz = 5.2;
constexpr double vibratoSemitones = 0.15;
constexpr double vibratoDelaySeconds = 0.25;
constexpr double vibratoRiseSeconds = 0.3;
constexpr float peakLevel = 0.45f;

/** Two-pole resonator with unity gain at DC (cascade formant synthesis). */
struct Resonator
{
    void set (float hz, float bandwidthHz)
    {
        const auto r = std::exp (-juce::MathConstants<double>::pi * bandwidthHz / demoSampleRate);
        c = (float) (-r * r);
        b = (float) (2.0 * r * std::cos (twoPi * hz / demoSampleRate));
        a = 1.0f - b - c;
    }

    float process (float x)
    {
        const auto y = a * x + b * y1 + c * y2;
        y2 = y1;
        y1 = y;
        return y;
    }

    float a = 1.0f, b = 0.0f, c = 0.0f, y1 = 0.0f, y2 = 0.0f;
};

/** Glottal flow of one period (Rosenberg): a raised-cosine opening, a quarter-cosine closing. */
float glottalFlow (double phase)
{
    constexpr double openPhase = 0.42;
    constexpr double closingPhase = 0.16;

    if (phase < openPhase)
        return (float) (0.5 * (1.0 - std::cos (juce::MathConstants<double>::pi * phase / openPhase)));

    if (phase < openPhase + closingPhase)
        return (float) std::cos (0.5 * juce::MathConstants<double>::pi * (phase - openPhase) / closingPhase);

    return 0.0f;
}

/** A small deterministic noise source (linear congruential), uniform in -1..1. */
struct Noise
{
    float next()
    {
        state = state * 1664525u + 1013904223u;
        return (float) ((double) (state >> 8) / 8388608.0 - 1.0);
    }

    uint32_t state = 0x4b455348u;
};
} // namespace

DemoVoice makeDemoVoice()
{
    DemoVoice voice;
    voice.sampleRate = demoSampleRate;

    // Lay out the score in samples.
    auto toSamples = [] (double seconds) { return (int64_t) std::llround (seconds * demoSampleRate); };
    auto position = toSamples (leadInSeconds);

    struct Placed { DemoNote note; const Formants* vowel; bool restAfter; bool legatoBefore; };
    std::vector<Placed> placed;
    bool previousRest = true;

    for (const auto& s : score)
    {
        const auto length = toSamples (s.seconds);
        placed.push_back ({ { position, position + length, s.note, s.offPitchCents }, s.vowel, s.restAfter, ! previousRest });
        position += length;

        if (s.restAfter)
            position += toSamples (restSeconds);

        previousRest = s.restAfter;
    }

    const auto totalSamples = (int) (position + toSamples (tailSeconds));
    voice.audio.setSize (1, totalSamples);
    voice.audio.clear();
    voice.sungNote.assign ((size_t) totalSamples, 0.0f);

    for (const auto& p : placed)
        voice.notes.push_back (p.note);

    Resonator formant[4];
    float formantHz[4], bandwidthHz[4];

    for (int k = 0; k < 4; ++k)
    {
        formantHz[k] = placed.front().vowel->hz[k];
        bandwidthHz[k] = placed.front().vowel->bandwidthHz[k];
    }

    Noise noise;
    double glottalPhase = 0.0;
    float previousFlow = 0.0f;
    float drift = 0.0f;
    const auto formantGlide = (float) (1.0 - std::exp (-1.0 / (0.03 * demoSampleRate)));
    const auto driftSmoothing = (float) (1.0 - std::exp (-1.0 / (0.08 * demoSampleRate)));
    auto* out = voice.audio.getWritePointer (0);
    size_t current = 0;

    for (int i = 0; i < totalSamples; ++i)
    {
        while (current + 1 < placed.size() && i >= placed[current].note.endSample)
            ++current;

        const auto& p = placed[current];
        const auto inNote = i >= p.note.startSample && i < p.note.endSample;

        // The note whose voicing sounds: the current one, or in a breath the one whose release tail
        // is still dying away.
        const Placed* sounding = inNote ? &p : nullptr;

        if (! inNote)
        {
            const auto* ended = i >= p.note.endSample ? &p : (current > 0 ? &placed[current - 1] : nullptr);

            if (ended != nullptr && ended->restAfter)
                sounding = ended;
        }

        // Envelope: attack at the start of a phrase, exponential release at its end.
        float level = 0.0f;

        if (sounding != nullptr)
        {
            const auto& n = sounding->note;
            const auto sinceStart = (double) (i - n.startSample) / demoSampleRate;
            level = 1.0f;

            if (! sounding->legatoBefore)
                level *= (float) std::min (1.0, sinceStart / attackSeconds);

            if (sounding->restAfter)
            {
                const auto sinceRelease = (double) (i - n.endSample) / demoSampleRate + releaseSeconds;

                if (sinceRelease > 0.0)
                    level *= (float) std::exp (-sinceRelease / releaseTimeConstantSeconds);
            }

            if (level < voicingStopLevel)
            {
                level = 0.0f;
                sounding = inNote ? sounding : nullptr;
            }
        }

        // Pitch: the missed note, a short glide from the previous note when legato, delayed vibrato
        // and a slow random drift of a few cents.
        const auto& pitched = sounding != nullptr ? *sounding : p;
        drift += (noise.next() * 0.5f - drift) * driftSmoothing;
        double note = pitched.note.note + pitched.note.offPitchCents / 100.0 + drift;

        if (sounding != nullptr)
        {
            const auto sinceStart = (double) (i - pitched.note.startSample) / demoSampleRate;

            if (pitched.legatoBefore && sinceStart < legatoGlideSeconds)
            {
                const auto& before = (&pitched - 1)->note;
                const auto from = before.note + before.offPitchCents / 100.0;
                const auto t = sinceStart / legatoGlideSeconds;
                note = from + (note - from) * (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * t));
            }

            const auto depth = vibratoSemitones * juce::jlimit (0.0, 1.0, (sinceStart - vibratoDelaySeconds) / vibratoRiseSeconds);
            note += depth * std::sin (twoPi * vibratoHz * sinceStart);

            if (inNote)
                voice.sungNote[(size_t) i] = (float) note;
        }

        // Vowel: the formants move toward the current note's vowel.
        for (int k = 0; k < 4; ++k)
        {
            formantHz[k] += (pitched.vowel->hz[k] - formantHz[k]) * formantGlide;
            bandwidthHz[k] += (pitched.vowel->bandwidthHz[k] - bandwidthHz[k]) * formantGlide;
            formant[k].set (formantHz[k], bandwidthHz[k]);
        }

        // Source: glottal flow, differentiated for the radiation at the lips, plus breath.
        glottalPhase += noteToHz ((float) note) / demoSampleRate;
        glottalPhase -= std::floor (glottalPhase);
        const auto flow = glottalFlow (glottalPhase);
        const auto source = (flow - previousFlow) * 12.0f + noise.next() * 0.02f * flow;
        previousFlow = flow;

        auto x = source * level;

        for (auto& f : formant)
            x = f.process (x);

        out[i] = x;
    }

    // Normalise to a fixed peak so the level never depends on the formant gains.
    const auto peak = voice.audio.getMagnitude (0, 0, totalSamples);

    if (peak > 0.0f)
        voice.audio.applyGain (peakLevel / peak);

    return voice;
}
} // namespace keshdravo::host

namespace keshdravo::host
{
ReadoutAccuracy readoutAccuracy (const DemoVoice& voice, const std::vector<ReadoutPoint>& points)
{
    constexpr double settleSeconds = 0.15;
    constexpr int64_t lookBackSamples = 2048;
    constexpr double missedNoteCents = 1200.0;

    const auto settle = (int64_t) (settleSeconds * voice.sampleRate);
    std::vector<double> errors;

    for (const auto& point : points)
    {
        const auto inSettledNote = std::any_of (voice.notes.begin(), voice.notes.end(), [&] (const DemoNote& n)
        {
            return point.sample - settle >= n.startSample && point.sample <= n.endSample;
        });

        if (! inSettledNote)
            continue;

        if (point.detectedHz <= 0.0f)
        {
            errors.push_back (missedNoteCents);   // nothing detected while the singer sang
            continue;
        }

        double sum = 0.0;

        for (auto i = point.sample - lookBackSamples; i < point.sample; ++i)
            sum += voice.sungNote[(size_t) i];

        const auto sungHz = (double) noteToHz ((float) (sum / (double) lookBackSamples));
        errors.push_back (std::abs (centsBetween (point.detectedHz, sungHz)));
    }

    return { median (errors), (int) errors.size() };
}

RestReadouts restReadouts (const DemoVoice& voice, const std::vector<ReadoutPoint>& points)
{
    constexpr double settleSeconds = 0.15;   // the release's tail plus one analysis frame
    constexpr int64_t lastNoteSamples = 2048;
    constexpr double offNoteCents = 50.0;

    const auto settle = (int64_t) (settleSeconds * voice.sampleRate);
    const auto totalSamples = (int64_t) voice.audio.getNumSamples();
    RestReadouts result;

    for (size_t n = 0; n < voice.notes.size(); ++n)
    {
        const auto& before = voice.notes[n];
        const auto restEnd = n + 1 < voice.notes.size() ? voice.notes[n + 1].startSample : totalSamples;

        if (restEnd <= before.endSample)
            continue;   // legato: no rest

        double sum = 0.0;

        for (auto i = before.endSample - lastNoteSamples; i < before.endSample; ++i)
            sum += voice.sungNote[(size_t) i];

        const auto lastNoteHz = (double) noteToHz ((float) (sum / (double) lastNoteSamples));

        for (const auto& point : points)
        {
            if (point.sample <= before.endSample || point.sample > restEnd)
                continue;

            ++result.pointsInRests;

            if (point.detectedHz <= 0.0f || std::abs (centsBetween (point.detectedHz, lastNoteHz)) > offNoteCents)
                ++result.offTheLastNote;

            if (point.sample >= before.endSample + settle)
            {
                ++result.pointsSettled;

                if (point.confidence > 0.0f)
                    ++result.confidentWhenSettled;
            }
        }
    }

    return result;
}
} // namespace keshdravo::host
