#include "Runtime/LargePages.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace talverin {

namespace {

// Linux 6.1 and later; older headers do not name it.
constexpr int collapseAdvice = 25;

constexpr std::uintptr_t largestRange = std::uintptr_t{1} << 30;

using Range = std::pair<std::uintptr_t, std::uintptr_t>;

// The private, writable mappings that no file backs: the heaps, the allocator's arenas and its
// large blocks. Each line of the maps file is "start-end perms offset device inode [name]".
std::vector<Range> anonymousRanges() {
    std::vector<Range> ranges;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string span, perms, offset, device, name;
        unsigned long inode = 0;
        fields >> span >> perms >> offset >> device >> inode;
        std::getline(fields >> std::ws, name);
        if (perms != "rw-p" || inode != 0 || !(name.empty() || name == "[heap]"))
            continue;
        const auto dash = span.find('-');
        if (dash == std::string::npos)
            continue;
        ranges.emplace_back(std::stoul(span.substr(0, dash), nullptr, 16),
                            std::stoul(span.substr(dash + 1), nullptr, 16));
    }
    std::sort(ranges.begin(), ranges.end());
    return ranges;
}

// What of `range` lies outside every one of `old` (sorted, not overlapping).
std::vector<Range> subtract(Range range, const std::vector<Range>& old) {
    std::vector<Range> rest;
    std::uintptr_t from = range.first;
    for (const Range& taken : old) {
        if (taken.second <= from || taken.first >= range.second)
            continue;
        if (taken.first > from)
            rest.emplace_back(from, taken.first);
        from = std::max(from, taken.second);
    }
    if (from < range.second)
        rest.emplace_back(from, range.second);
    return rest;
}

// A block counts as in use when at most one page in eight is missing: collapsing fills the
// missing ones, and a block mostly empty would only grow the resident memory.
bool mostlyResident(std::uintptr_t start) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident(LargePages::blockSize / page);
    if (mincore(reinterpret_cast<void*>(start), LargePages::blockSize, resident.data()) != 0)
        return false;
    const auto present =
        std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; });
    return static_cast<std::size_t>(present) * 8 >= resident.size() * 7;
}

// Collapses one block now; where the kernel cannot (before 6.1), asks for it to be collapsed
// in the background instead.
bool collapse(std::uintptr_t start) {
    void* block = reinterpret_cast<void*>(start);
    if (madvise(block, LargePages::blockSize, collapseAdvice) == 0)
        return true;
    madvise(block, LargePages::blockSize, MADV_HUGEPAGE);
    return false;
}

} // namespace

LargePages LargePages::mark() {
    return LargePages(anonymousRanges());
}

std::size_t LargePages::moveNewMemory() const {
    std::size_t moved = 0;
    for (const Range& range : anonymousRanges()) {
        for (const Range& fresh : subtract(range, m_before)) {
            // A range this large is an address-space reservation (a sanitizer's, a script
            // engine's), not memory a load has filled; walking it would take long for nothing.
            if (fresh.second - fresh.first > largestRange)
                continue;
            const std::uintptr_t first = (fresh.first + blockSize - 1) / blockSize * blockSize;
            const std::uintptr_t end = fresh.second / blockSize * blockSize;
            for (std::uintptr_t block = first; block + blockSize <= end; block += blockSize)
                if (mostlyResident(block) && collapse(block))
                    moved += blockSize;
        }
    }
    return moved;
}

} // namespace talverin
