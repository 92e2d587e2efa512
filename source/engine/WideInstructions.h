#pragma once

/*  The chain's loops are compiled twice: for the x86-64 baseline (SSE2), which every machine the
    package runs on has, and for AVX2, taken at run time where the processor has it. Only the
    encoding and the compiler's vectorising differ, never the arithmetic: no fused multiply-add
    is allowed (AVX2 alone does not bring it), so every operation rounds as in the baseline and
    both give the same samples bit for bit.

    A build with KESHDRAVO_ENGINE_BASELINE_ONLY defined runs the baseline everywhere, so tests can
    prove that path on a processor that would take the other.
*/
#if (defined (__x86_64__) || defined (__i386__)) && ! defined (KESHDRAVO_ENGINE_BASELINE_ONLY)
 #define KESHDRAVO_WIDE_TARGET __attribute__ ((target ("avx2")))
 #define KESHDRAVO_HAS_WIDE_PATH 1
#else
 #define KESHDRAVO_WIDE_TARGET
 #define KESHDRAVO_HAS_WIDE_PATH 0
#endif

/** For the stages' loops: inlined into each compiled copy of the chain, so each copy gets them
    in its own instructions. */
#define KESHDRAVO_CHAIN_INLINE __attribute__ ((always_inline))

/** True when this processor runs the AVX2 copy of the chain. */
inline bool processorRunsWidePath() noexcept
{
   #if KESHDRAVO_HAS_WIDE_PATH
    return __builtin_cpu_supports ("avx2");
   #else
    return false;
   #endif
}
