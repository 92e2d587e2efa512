#include <benchmark/benchmark.h>
#include "engine/VoiceEngine.h"
static void BM_Placeholder (benchmark::State& state) { VoiceEngine e; e.prepare (44100.0, 512); for (auto _ : state) benchmark::DoNotOptimize (e.getSnappedHz()); }
BENCHMARK (BM_Placeholder);
