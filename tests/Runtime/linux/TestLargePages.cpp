#include "Runtime/LargePages.h"

#include <cstdint>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/mman.h>

namespace talverin {
namespace {

constexpr std::size_t block = LargePages::blockSize;

// Anonymous memory of whole large blocks, aligned to a block and fenced by inaccessible pages
// so that the kernel never merges it with a neighbour: what smaps says of it is its own.
class Region {
public:
    explicit Region(std::size_t blocks) : m_size(blocks * block) {
        m_reserved = 2 * block + m_size;
        void* mapped = mmap(nullptr, m_reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            return;
        m_base = static_cast<char*>(mapped);
        auto start = (reinterpret_cast<std::uintptr_t>(m_base) + block) / block * block;
        m_start = reinterpret_cast<char*>(start);
        if (mprotect(m_start, m_size, PROT_READ | PROT_WRITE) != 0)
            m_start = nullptr;
    }
    ~Region() {
        if (m_base)
            munmap(m_base, m_reserved);
    }
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;

    bool ok() const { return m_start != nullptr; }
    std::size_t size() const { return m_size; }
    // Writes one byte in every `stride`-th page, as a loaded model or a sparse buffer would.
    void touch(std::size_t stride) {
        for (std::size_t at = 0; at < m_size; at += stride * 4096)
            m_start[at] = mark(at);
    }
    // Whether every byte that touch() wrote still holds its value.
    bool intact(std::size_t stride) const {
        for (std::size_t at = 0; at < m_size; at += stride * 4096)
            if (m_start[at] != mark(at))
                return false;
        return true;
    }
    // Kilobytes that smaps reports for this region, by field ("Rss:", "AnonHugePages:").
    std::size_t kilobytes(const std::string& field) const {
        const auto from = reinterpret_cast<std::uintptr_t>(m_start);
        const auto to = from + m_size;
        std::ifstream smaps("/proc/self/smaps");
        std::string line;
        bool inside = false;
        std::size_t total = 0;
        while (std::getline(smaps, line)) {
            const auto dash = line.find('-');
            const auto space = line.find(' ');
            if (dash != std::string::npos && space != std::string::npos && dash < space &&
                line.find(':') > space) {
                const auto start = std::stoul(line.substr(0, dash), nullptr, 16);
                const auto end = std::stoul(line.substr(dash + 1, space - dash - 1), nullptr, 16);
                inside = start >= from && end <= to;
            } else if (inside && line.rfind(field, 0) == 0) {
                total += std::stoul(line.substr(field.size()));
            }
        }
        return total;
    }

private:
    static char mark(std::size_t at) { return static_cast<char>(at / 4096 % 251 + 1); }

    std::size_t m_size;
    std::size_t m_reserved = 0;
    char* m_base = nullptr;
    char* m_start = nullptr;
};

// Whether this kernel collapses on request at all (Linux 6.1 and later, large pages not
// switched off).
bool kernelCollapses() {
    Region probe(1);
    if (!probe.ok())
        return false;
    probe.touch(1);
    const auto moved = LargePages::mark();
    Region fresh(1);
    fresh.touch(1);
    return moved.moveNewMemory() > 0 && fresh.kilobytes("AnonHugePages:") > 0;
}

// The load's own memory moves; memory that was there before the load, and memory the load
// reserved but hardly used, stay where they are: collapsing a sparse block would only fill it.
TEST(LargePages, MovesOnlyTheMemoryMappedSinceTheMarkThatIsInUse) {
    if (!kernelCollapses())
        GTEST_SKIP() << "this kernel collapses no memory onto large pages on request";
    Region older(4);
    ASSERT_TRUE(older.ok());
    older.touch(1);
    const LargePages mark = LargePages::mark();
    Region dense(4);
    Region sparse(4);
    ASSERT_TRUE(dense.ok() && sparse.ok());
    dense.touch(1);
    sparse.touch(16);
    const std::size_t sparseResident = sparse.kilobytes("Rss:");

    EXPECT_GE(mark.moveNewMemory(), dense.size());

    EXPECT_EQ(dense.kilobytes("AnonHugePages:"), dense.size() / 1024);
    EXPECT_EQ(sparse.kilobytes("AnonHugePages:"), 0u);
    EXPECT_EQ(sparse.kilobytes("Rss:"), sparseResident);
    EXPECT_EQ(older.kilobytes("AnonHugePages:"), 0u);
    EXPECT_TRUE(dense.intact(1));
    EXPECT_TRUE(sparse.intact(16));
}

} // namespace
} // namespace talverin
