#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace keshdravo::host
{
/** One sung note of the demo melody. */
struct DemoNote
{
    int64_t startSample = 0;
    int64_t endSample = 0;       ///< one past the last sample of the note
    float note = 0.0f;           ///< the written note (MIDI number)
    float offPitchCents = 0.0f;  ///< how far the singer misses it
};

/** The built-in demo voice: a synthetic sung vowel, mono, with what it sang. */
struct DemoVoice
{
    double sampleRate = 44100.0;
    juce::AudioBuffer<float> audio;   ///< one channel

    /** The note sung at each sample (written note + miss + vibrato + glides), 0 while silent. */
    std::vector<float> sungNote;

    std::vector<DemoNote> notes;
};

/** makeDemoVoice: a deterministic synthetic singer, about 9.5 s at 44.1 kHz.

    A glottal pulse train (Rosenberg shape, with radiation) through a cascade of four formant
    resonators that move between the vowels "ah", "oh", "eh" and "oo", with breath noise, note
    envelopes, delayed vibrato and short legato glides. The melody stays in C major; five of
    its notes are sung 25 to 40 cents off pitch, never so far that a C major snap would pick
    another note.
*/
DemoVoice makeDemoVoice();
} // namespace keshdravo::host

namespace keshdravo::host
{
/** The pitch readout as a host saw it after the block that ended at sample `sample`. */
struct ReadoutPoint
{
    int64_t sample = 0;
    float detectedHz = 0.0f;
    float snappedHz = 0.0f;
    float confidence = 0.0f;
};

struct ReadoutAccuracy
{
    double medianCents = 0.0;   ///< median |detected − sung| in cents
    int pointsCompared = 0;
};

/** readoutAccuracy: how closely the detected frequency followed the demo's singer.

    Only readouts taken while a note has sounded for at least 150 ms count (voiced and away
    from note changes). Each is compared with the mean sung note over the 2048 samples before
    it: about what a tracker that reports at that moment has heard, vibrato included.
*/
ReadoutAccuracy readoutAccuracy (const DemoVoice&, const std::vector<ReadoutPoint>&);

struct RestReadouts
{
    int pointsInRests = 0;
    int offTheLastNote = 0;      ///< readouts showing a frequency more than 50 cents from the note before the rest
    int pointsSettled = 0;       ///< readouts taken once the release and one analysis frame have passed
    int confidentWhenSettled = 0;   ///< of those, readouts with a confidence above 0
};

/** restReadouts: what the readout showed in the breaths between phrases and after the last one.

    A rest holds no voice, so the detected frequency must stay that of the note sung before it,
    and once the release has died away and the analysis frame holds only the breath, the
    confidence must read 0.
*/
RestReadouts restReadouts (const DemoVoice&, const std::vector<ReadoutPoint>&);
} // namespace keshdravo::host
