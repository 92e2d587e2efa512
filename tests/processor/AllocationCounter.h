#pragma once

#include <cstddef>

/** Counts heap allocations made by the calling thread while a scope is open.

    The test executable replaces the global operator new family and the C allocation functions
    (JUCE's HeapBlock uses malloc directly), so every allocation goes through the counter; only
    those made on a thread with an open scope are counted.
*/
class AllocationCounter
{
public:
    AllocationCounter() noexcept;
    ~AllocationCounter();

    /** Allocations counted since this scope opened. */
    std::size_t getCount() const noexcept;

private:
    std::size_t startCount;
    bool wasCounting;
};
