// Engine speed at 44.1 kHz: the whole chain per stereo sample and each stage's share of it, the
// chain at rest on silence, one pitch analysis (FFT path and the direct loop it replaces), the
// 64-sample block that carries an analysis, and 64-sample blocks straight after the caches were
// emptied.
//
// Budgets on the 2-core reference machine: whole chain <= ~113 ns per stereo sample (0.5 % of a
// core), one analysis <= 40 us, the worst 64-sample block < 145 us (10 % of its 1.45 ms).

#include <benchmark/benchmark.h>

#include "CacheEvictor.h"
#include "EngineTestSignals.h"
#include "engine/PitchDetector.h"
#include "engine/VoiceEngine.h"

#include <array>
#if defined (__SSE__)
 #include <xmmintrin.h>
#endif
#include <chrono>
#include <string>
#include <vector>

namespace
{
    constexpr double rate = 44100.0;
    constexpr int loopSamples = 4 * 44100;

    const std::vector<float>& vowelLeft()
    {
        static const auto v = testsignals::sungVowel (196.0, 0.5f, loopSamples, rate);
        return v;
    }

    const std::vector<float>& vowelRight()
    {
        static const auto v = testsignals::sungVowel (198.0, 0.45f, loopSamples, rate);
        return v;
    }

    /** Hands out the stereo vowel a block at a time from a position on, round its loop. */
    struct VowelBlocks
    {
        int position = 0;

        void next (std::vector<float>& left, std::vector<float>& right)
        {
            const auto blockSize = (int) left.size();
            if (position + blockSize > loopSamples)
                position = 0;
            std::copy_n (vowelLeft().begin() + position, blockSize, left.begin());
            std::copy_n (vowelRight().begin() + position, blockSize, right.begin());
            position += blockSize;
        }
    };

    /** Every stage busy: correction on, reverb and level matching on, the voice gated in. Denormal
        numbers flushed to zero, as the plug-in has them around the engine (a decaying level costs
        many times more near zero otherwise). */
    void prepareBusyEngine (VoiceEngine& engine, int blockSize)
    {
       #if defined (__SSE__)
        _mm_setcsr (_mm_getcsr() | 0x8040);   // flush to zero, denormals are zero
       #endif

        engine.params.tuneOn = true;
        engine.params.key = 2;
        engine.params.scaleMask = 0xAB5;   // major
        engine.params.verb = 0.3f;
        engine.params.levelMatch = true;
        engine.params.drive = 0.5f;
        engine.prepare (rate, blockSize);

        std::vector<float> l (vowelLeft().begin(), vowelLeft().begin() + 44100), r (vowelRight().begin(), vowelRight().begin() + 44100);
        for (int start = 0; start < 44100; start += blockSize)
            engine.process (l.data() + start, r.data() + start, std::min (blockSize, 44100 - start));
    }

    /** The squared-difference function as a direct double loop, for comparison. */
    void plainDifference (const std::vector<float>& frame, std::vector<float>& diff, int window, int maxLag)
    {
        for (int tau = 1; tau <= maxLag; ++tau)
        {
            double sum = 0.0;
            for (int j = 0; j < window; ++j)
            {
                const double d = (double) frame[(std::size_t) j] - (double) frame[(std::size_t) (j + tau)];
                sum += d * d;
            }
            diff[(std::size_t) tau] = (float) sum;
        }
    }
}

// The host's block size as the argument: 64-sample blocks show what each call costs beyond its samples.
static void BM_WholeChainStereo (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    VoiceEngine engine;
    prepareBusyEngine (engine, blockSize);

    std::vector<float> left (blockSize), right (blockSize);
    VowelBlocks vowel { 44100 };

    for (auto _ : state)
    {
        vowel.next (left, right);
        engine.process (left.data(), right.data(), blockSize);
        benchmark::DoNotOptimize (left.data());
        benchmark::ClobberMemory();
    }

    if (engine.getGate() < 0.5f)
        state.SkipWithError ("the voice was not gated in: the benchmark would miss the synth");

    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["per_stereo_sample"] = benchmark::Counter ((double) blockSize,
                                                              benchmark::Counter::kIsIterationInvariantRate
                                                                  | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter ((double) blockSize / rate, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK (BM_WholeChainStereo)->Arg (512)->Arg (64)->Unit (benchmark::kMicrosecond)->Repetitions (5)->ReportAggregatesOnly (true);

// Where the time goes: the same busy chain, each stage timed from the end of the one before with
// the steady clock (about 20 ns a read, eight reads per 64-sample chunk: a few tenths of a
// nanosecond per sample on each stage). Reported as nanoseconds per stereo sample per stage.
namespace
{
    struct StageClock : VoiceEngine::StageTimer
    {
        std::array<double, VoiceEngine::numStages> seconds {};
        std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();

        void stageDone (VoiceEngine::Stage stage) noexcept override
        {
            const auto now = std::chrono::steady_clock::now();
            seconds[(std::size_t) stage] += std::chrono::duration<double> (now - last).count();
            last = now;
        }
    };
}

namespace
{
    /** The busy engine in 64-sample blocks, realigned so that the last of every eight carries an
        analysis, and run until its frame is full and the gate open again after the reset. */
    struct AnalysisAlignedBlocks
    {
        static constexpr int blockSize = 64, blocksPerAnalysis = 8;

        VoiceEngine engine;
        std::vector<float> left = std::vector<float> (blockSize), right = std::vector<float> (blockSize);
        VowelBlocks vowel;

        AnalysisAlignedBlocks()
        {
            prepareBusyEngine (engine, blockSize);   // 44100 samples: not a whole number of hops, so realign
            engine.reset();

            for (int b = 0; b < 8 * blocksPerAnalysis; ++b)
            {
                next();
                process();
            }
        }

        void next()                                         { vowel.next (left, right); }
        void process (VoiceEngine::StageTimer* timer = nullptr)  { engine.process (left.data(), right.data(), blockSize, timer); }
    };
}

static void BM_StagesStereo512 (benchmark::State& state)
{
    constexpr int blockSize = 512;
    VoiceEngine engine;
    prepareBusyEngine (engine, blockSize);

    std::vector<float> left (blockSize), right (blockSize);
    VowelBlocks vowel { 44100 };
    StageClock clock;
    std::int64_t samples = 0;

    for (auto _ : state)
    {
        vowel.next (left, right);

        // The ramps' fills and the silence check before the first stage count as the tracker's.
        clock.last = std::chrono::steady_clock::now();
        engine.process (left.data(), right.data(), blockSize, &clock);
        samples += blockSize;
        benchmark::DoNotOptimize (left.data());
    }

    for (int stage = 0; stage < VoiceEngine::numStages; ++stage)
        state.counters[std::string ("ns_") + VoiceEngine::stageNames[stage]]
            = benchmark::Counter (1.0e9 * clock.seconds[(std::size_t) stage] / (double) samples);
}
BENCHMARK (BM_StagesStereo512)->Unit (benchmark::kMicrosecond)->Repetitions (5)->ReportAggregatesOnly (true);

// Silence after a phrase, once every tail has rung out: digital zeros (a track between its clips)
// and a floor of -160 dBFS (a quiet line input). Both rest; the zeros, once the tracker's
// smoothers have settled too, skip even its arithmetic.
static void BM_RestingOnSilence512 (benchmark::State& state)
{
    constexpr int blockSize = 512;
    const bool zeros = state.range (0) == 0;
    VoiceEngine engine;
    prepareBusyEngine (engine, blockSize);

    std::vector<float> left (blockSize), right (blockSize);
    auto fill = [&]
    {
        for (int k = 0; k < blockSize; ++k)
            left[(std::size_t) k] = right[(std::size_t) k] = zeros ? 0.0f : 1.0e-8f * (float) ((k * 7919) % 200 - 100) / 100.0f;
    };

    // Up to ten seconds of silence for the tails to ring out (the settling needs no more).
    for (int b = 0; b < 10 * 44100 / blockSize && ! engine.isResting(); ++b)
    {
        fill();
        engine.process (left.data(), right.data(), blockSize);
    }

    for (int b = 0; b < 10 * 44100 / blockSize; ++b)
    {
        fill();
        engine.process (left.data(), right.data(), blockSize);
    }

    for (auto _ : state)
    {
        fill();
        engine.process (left.data(), right.data(), blockSize);
        benchmark::DoNotOptimize (left.data());
        benchmark::ClobberMemory();
    }

    if (! engine.isResting())
        state.SkipWithError ("the engine did not rest on silence");

    state.SetLabel (zeros ? "digital zeros" : "-160 dBFS floor");
    state.counters["per_stereo_sample"] = benchmark::Counter ((double) blockSize,
                                                              benchmark::Counter::kIsIterationInvariantRate
                                                                  | benchmark::Counter::kInvert);
}
BENCHMARK (BM_RestingOnSilence512)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond)->Repetitions (5)->ReportAggregatesOnly (true);

static void BM_PitchAnalysisFft (benchmark::State& state)
{
    PitchDetector detector;
    detector.prepare (rate);
    for (int n = 0; n < 8192; ++n)
        detector.processSample (vowelLeft()[(std::size_t) n]);

    for (auto _ : state)
    {
        detector.analyse();
        benchmark::DoNotOptimize (detector.getFrequency());
    }

    if (detector.getConfidence() < 0.5f)
        state.SkipWithError ("the analysed frame holds no clear voice");
}
BENCHMARK (BM_PitchAnalysisFft)->Unit (benchmark::kMicrosecond)->Repetitions (5)->ReportAggregatesOnly (true);

static void BM_PitchDifferencePlainLoop (benchmark::State& state)
{
    PitchDetector detector;
    detector.prepare (rate);
    for (int n = 0; n < 8192; ++n)
        detector.processSample (vowelLeft()[(std::size_t) n]);

    const auto frame = detector.getFrame();
    std::vector<float> diff ((std::size_t) detector.getMaxLag() + 1, 0.0f);

    for (auto _ : state)
    {
        plainDifference (frame, diff, detector.getWindow(), detector.getMaxLag());
        benchmark::DoNotOptimize (diff.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_PitchDifferencePlainLoop)->Unit (benchmark::kMicrosecond)->Repetitions (5)->ReportAggregatesOnly (true);

// After prepare the analyses fall on input samples 511, 1023, ...: with 64-sample blocks every
// eighth block carries one. Only that block is timed.
static void BM_WorstBlock64 (benchmark::State& state)
{
    AnalysisAlignedBlocks blocks;

    for (auto _ : state)
    {
        for (int b = 0; b < AnalysisAlignedBlocks::blocksPerAnalysis - 1; ++b)
        {
            blocks.next();
            blocks.process();
        }

        blocks.next();
        const float confidenceBefore = blocks.engine.getConfidence();
        const auto start = std::chrono::steady_clock::now();
        blocks.process();
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize (blocks.left.data());
        benchmark::DoNotOptimize (confidenceBefore);

        state.SetIterationTime (std::chrono::duration<double> (end - start).count());
    }

    if (blocks.engine.getGate() < 0.5f)
        state.SkipWithError ("the voice was not gated in");
}
BENCHMARK (BM_WorstBlock64)->UseManualTime()->Unit (benchmark::kMicrosecond)->Repetitions (5)->ReportAggregatesOnly (true);

// A 64-sample block straight after every cache level was emptied, as a block is where the machine
// interrupted it with other work: what the chain's code and state cost to fetch back from memory,
// stage by stage. The argument: 1 times the block that carries an analysis, 0 the one after it.
// Emptying the caches takes milliseconds, so the iterations are few.
static void BM_ColdBlock64 (benchmark::State& state)
{
    constexpr int blocksPerAnalysis = AnalysisAlignedBlocks::blocksPerAnalysis;
    const int timedBlock = state.range (0) != 0 ? blocksPerAnalysis - 1 : 0;
    AnalysisAlignedBlocks blocks;
    CacheEvictor evictor;
    StageClock clock;

    for (auto _ : state)
    {
        for (int b = 0; b < blocksPerAnalysis; ++b)
        {
            blocks.next();

            if (b != timedBlock)
            {
                blocks.process();
                continue;
            }

            evictor.evict();
            const auto start = std::chrono::steady_clock::now();
            clock.last = start;
            blocks.process (&clock);
            state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
            benchmark::DoNotOptimize (blocks.left.data());
        }
    }

    if (blocks.engine.getGate() < 0.5f)
        state.SkipWithError ("the voice was not gated in");

    for (int stage = 0; stage < VoiceEngine::numStages; ++stage)
        state.counters[std::string ("us_") + VoiceEngine::stageNames[stage]]
            = benchmark::Counter (1.0e6 * clock.seconds[(std::size_t) stage] / (double) state.iterations());
}
BENCHMARK (BM_ColdBlock64)->Arg (0)->Arg (1)->UseManualTime()->Iterations (30)->Unit (benchmark::kMicrosecond)->Repetitions (5)->ReportAggregatesOnly (true);
