/*
 * Opens, checks and maps a font file, then hands the mapping to a shared object whose destructor
 * unmaps it when the last owner lets go.
 */
#include "kestrine/src/text/font_face.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrine::text {

namespace {

class MappedBytes final : public FontByteSource {
public:
    MappedBytes(void* at, size_t size) : at_(at), size_(size) {}
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;
    ~MappedBytes() override { munmap(at_, size_); }
    std::span<const uint8_t> bytes() const override { return {static_cast<const uint8_t*>(at_), size_}; }

private:
    void* at_;
    size_t size_;
};

}  // namespace

FontData font_data_from_file(const std::string& path, size_t max_bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st {};
    void* at = MAP_FAILED;
    size_t size = 0;
    // The size must be positive before the cast and the mapping, as mmap refuses a length of zero.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        static_cast<uint64_t>(st.st_size) <= max_bytes) {
        size = static_cast<size_t>(st.st_size);
        at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    }
    ::close(fd);
    // A mapping stays valid after its descriptor is closed, so one close serves both success and
    // failure.
    if (at == MAP_FAILED) return nullptr;
    return std::make_shared<MappedBytes>(at, size);
}

}  // namespace kestrine::text
