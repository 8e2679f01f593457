#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace talverin {

// Memory that a large, long-lived load fills (a recogniser's model), moved onto the machine's
// large pages once it is loaded: 100 MB in 4 KB pages are some 25,000 page-table entries, on
// 2 MB pages 50. Not for a process that must answer while it runs: the kernel's collapse holds
// the process's address-space lock while it waits for every CPU to drain its page lists and
// while it copies each block, and every other thread that maps, unmaps or grows memory waits
// behind it, for seconds on a busy machine. The benchmarks use it to weigh what the move buys
// against that (bench/BenchPocketsphinx.cpp).
class LargePages final {
public:
    // Any thread. Notes the process's anonymous memory as it is now, before the load.
    static LargePages mark();

    // Any thread, after the load. Collapses onto large pages every 2 MB block of anonymous
    // memory that was mapped since mark() and is nearly all in use; sparse blocks stay as
    // they are, as they would only grow. Answers the bytes moved; 0 where the system offers
    // no large pages.
    std::size_t moveNewMemory() const;

    // The block size of a large page; a range smaller than one never moves.
    static constexpr std::size_t blockSize = std::size_t{2} << 20;

private:
    using Range = std::pair<std::uintptr_t, std::uintptr_t>;
    explicit LargePages(std::vector<Range> before) : m_before(std::move(before)) {}
    std::vector<Range> m_before;
};

} // namespace talverin
