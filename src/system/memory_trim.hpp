#pragma once
// How the process's allocator keeps and returns memory.

#include <cstddef>
#include <functional>

namespace corvane::app {

// Start-up settings of the C allocator for a long-lived window program. Fixed
// thresholds instead of glibc's self-adjusting ones: a stream of replies frees and
// allocates buffers of tens of kilobytes each frame, and handing every one of them
// back to the system at the top of the heap only to fault it in again a frame later
// cost more than the copying. Large blocks (whole images, long replies) still get
// their own mappings and go back to the system when freed.
void tune_allocator();

// Returns the free pages the allocator holds to the system.
void release_free_memory();

// Returns free memory once, after the answers to a batch of requests have all come:
// the sign-in's lists leave behind the buffers they were read through.
class TrimAfterAnswers {
public:
    explicit TrimAfterAnswers(std::function<void()> trim = release_free_memory) : trim_(std::move(trim)) {}

    // A new batch of this many answers; an unfinished earlier one is forgotten.
    void expect(size_t answers);
    // One answer arrived; the batch's last one trims.
    void answered();
    size_t trims() const { return trims_; }

private:
    std::function<void()> trim_;
    size_t awaited_ = 0;
    size_t trims_ = 0;
};

// Returns free memory once, a few frames after a chat was let go: by then the screens' caches
// have dropped what they kept for it (each drops entries a frame did not use).
class TrimAfterFrames {
public:
    static constexpr int kFrames = 3;

    explicit TrimAfterFrames(std::function<void()> trim = release_free_memory) : trim_(std::move(trim)) {}

    // A chat was let go; a later call starts the count again.
    void let_go() { left_ = kFrames; }
    // One frame passed; the count's last one trims. True while a trim waits (the caller
    // asks for another frame).
    bool frame();
    size_t trims() const { return trims_; }

private:
    std::function<void()> trim_;
    int left_ = 0;
    size_t trims_ = 0;
};

}  // namespace corvane::app
