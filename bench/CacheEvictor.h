#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <vector>

/** Pushes everything in the caches out to memory, by writing to every line of a buffer twice the
    size of the last-level cache (and at least 64 MB, where the system does not tell its size):
    whatever is touched next comes from memory, as after an interruption that ran other work on
    the core, and its page translations are gone too. */
class CacheEvictor
{
public:
    CacheEvictor() : lines (bufferBytes()) {}

    void evict() noexcept
    {
        volatile char* const data = lines.data();
        for (std::size_t i = 0; i < lines.size(); i += lineBytes)
            data[i] = (char) (data[i] + 1);
    }

private:
    static constexpr std::size_t lineBytes = 64, smallestBytes = std::size_t { 64 } << 20;

    static std::size_t bufferBytes()
    {
        const long lastLevel = sysconf (_SC_LEVEL3_CACHE_SIZE);
        return std::max (smallestBytes, lastLevel > 0 ? 2 * (std::size_t) lastLevel : 0);
    }

    std::vector<char> lines;
};
