#include "src/system/memory_trim.hpp"

#include <malloc.h>

namespace corvane::app {

void tune_allocator() {
    // Blocks from 1 MB get their own mapping; up to 2 MB free at the top of the heap stay.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 2 << 20);
}

void release_free_memory() { malloc_trim(0); }

void TrimAfterAnswers::expect(size_t answers) { awaited_ = answers; }

void TrimAfterAnswers::answered() {
    if (awaited_ == 0) return;
    if (--awaited_ > 0) return;
    ++trims_;
    if (trim_) trim_();
}

bool TrimAfterFrames::frame() {
    if (left_ == 0) return false;
    if (--left_ > 0) return true;
    ++trims_;
    if (trim_) trim_();
    return false;
}

}  // namespace corvane::app
