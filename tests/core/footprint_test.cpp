/*
 * Checks which pages footprint_release takes out of the page tables and which it must leave. Each
 * test maps the fixture's 16-page file privately, touches the pages, calls footprint_release and
 * then counts the present pages with mapped_pages before reading them again. The count has to come
 * before the reads, because a read faults a dropped page back in.
 */
#include "core/footprint.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const size_t PAGE = 4096;
const size_t PAGES = 16;

// Pages of [start, start + len) that our page tables map (the present bit of pagemap).
int mapped_pages(const void *start, size_t len)
{
    // The file holds one 8-byte entry per virtual page, indexed by page number: address 0x10000 is
    // page 16, so its entry starts at byte 128. A failed open or short read gives -1, which no
    // caller can mistake for a count.
    int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    std::vector<uint64_t> entries(len / PAGE);
    off_t at = (off_t)((uintptr_t)start / PAGE * sizeof(uint64_t));
    ssize_t n = pread(fd, entries.data(), entries.size() * sizeof(uint64_t), at);
    close(fd);
    if (n != (ssize_t)(entries.size() * sizeof(uint64_t))) return -1;
    int present = 0;
    for (uint64_t e : entries) present += (int)((e >> 63) & 1);
    return present;
}

struct FileMaps : ::testing::Test {
    std::string path;
    int fd = -1;
    void SetUp() override
    {
        char name[] = "/tmp/velmora-footprint-XXXXXX";
        fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        path = name;
        std::vector<char> data(PAGES * PAGE);
        // Page i is filled with its own letter, 'a' to 'p', so a page restored from the wrong
        // offset shows.
        for (size_t i = 0; i < data.size(); i++) data[i] = (char)('a' + i / PAGE);
        ASSERT_EQ(write(fd, data.data(), data.size()), (ssize_t)data.size());
    }
    void TearDown() override
    {
        close(fd);
        unlink(path.c_str());
    }
    char *map(int prot)
    {
        void *p = mmap(nullptr, PAGES * PAGE, prot, MAP_PRIVATE, fd, 0);
        return p == MAP_FAILED ? nullptr : (char *)p;
    }
};

TEST_F(FileMaps, ReadOnlyPagesAreUnmappedAndComeBackWithTheirBytes)
{
    char *p = map(PROT_READ);
    ASSERT_NE(p, nullptr);
    long sum = 0;
    // One read per page is enough to fault it in; sum is printed on failure, which also keeps the
    // reads in use.
    for (size_t i = 0; i < PAGES; i++) sum += p[i * PAGE];
    ASSERT_EQ(mapped_pages(p, PAGES * PAGE), (int)PAGES) << sum;

    EXPECT_GT(footprint_release(), 0);
    EXPECT_EQ(mapped_pages(p, PAGES * PAGE), 0);
    for (size_t i = 0; i < PAGES; i++) EXPECT_EQ(p[i * PAGE + 7], (char)('a' + i)) << "page " << i;
    munmap(p, PAGES * PAGE);
}

// The loader's relocated tables are written and then made read-only: they exist only in
// this process, and dropping them would lose them.
TEST_F(FileMaps, PagesWrittenBeforeTheyWereMadeReadOnlyStay)
{
    char *p = map(PROT_READ | PROT_WRITE);
    ASSERT_NE(p, nullptr);
    for (size_t i = 0; i < PAGES; i++) p[i * PAGE] = 'Z';
    ASSERT_EQ(mprotect(p, PAGES * PAGE, PROT_READ), 0);

    footprint_release();
    EXPECT_EQ(mapped_pages(p, PAGES * PAGE), (int)PAGES);
    for (size_t i = 0; i < PAGES; i++) {
        EXPECT_EQ(p[i * PAGE], 'Z') << "page " << i;
        // The byte beside the written one still has the file's letter, since the private copy was
        // made from the whole page.
        EXPECT_EQ(p[i * PAGE + 1], (char)('a' + i)) << "page " << i;
    }
    munmap(p, PAGES * PAGE);
}

TEST_F(FileMaps, WritableAndAnonymousMemoryIsKept)
{
    char *p = map(PROT_READ | PROT_WRITE);
    ASSERT_NE(p, nullptr);
    p[0] = 'Q';  // one page written, the others only read
    long sum = 0;
    for (size_t i = 1; i < PAGES; i++) sum += p[i * PAGE];
    std::vector<char> heap(PAGES * PAGE, 'h');

    footprint_release();
    EXPECT_EQ(mapped_pages(p, PAGES * PAGE), (int)PAGES) << sum;
    EXPECT_EQ(p[0], 'Q');
    EXPECT_EQ(heap[PAGES * PAGE - 1], 'h');
    munmap(p, PAGES * PAGE);
}

}  // namespace
