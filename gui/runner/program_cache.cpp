/*
 * Stores a program binary in a file and gives it back only if every check passes. Writing encodes
 * the header, identity, checksum and payload into one string and renames a finished temporary file
 * into place. Reading bounds the file's size, loads it whole and parses it in the same order. Any
 * mismatch yields nothing, so the caller sees a damaged or foreign file just like a missing one.
 */
#include "gui/runner/program_cache.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace gui::runner {

namespace {

// Compared byte for byte at the start of a file, so a change of layout needs a different string
// here to turn old files away.
constexpr std::string_view kMagic = "corvane-gl-program 1\n";
constexpr size_t kMaxIdentity = 64 * 1024;

// Runs over both parts as one stream, so the split between them doesn't affect the result; the
// file stores their lengths separately. The unsigned char keeps bytes from 0x80 up from being
// sign-extended into the hash.
uint64_t fnv1a(std::string_view a, std::string_view b) {
    uint64_t h = 1469598103934665603ull;
    for (std::string_view part : {a, b}) {
        for (unsigned char c : part) {
            h ^= c;
            h *= 1099511628211ull;
        }
    }
    return h;
}

// Lowest byte first whatever the machine's byte order: 0x01020304 is written as 04 03 02 01.
// Reader::u32 rebuilds it from the last byte back.
void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_u64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}
    // pos_ never passes the end, so the subtraction can't wrap, however large a length the file
    // claims. On failure nothing is consumed. The view points into the input, which must outlive
    // it.
    bool take(size_t n, std::string_view& out) {
        if (s_.size() - pos_ < n) return false;
        out = s_.substr(pos_, n);
        pos_ += n;
        return true;
    }
    bool u32(uint32_t& v) {
        std::string_view b;
        if (!take(4, b)) return false;
        v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[static_cast<size_t>(i)]);
        return true;
    }
    bool u64(uint64_t& v) {
        std::string_view b;
        if (!take(8, b)) return false;
        v = 0;
        for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[static_cast<size_t>(i)]);
        return true;
    }
    bool at_end() const { return pos_ == s_.size(); }

private:
    std::string_view s_;
    size_t pos_ = 0;
};

// magic, identity length and identity, format, payload length, checksum of identity and payload, payload
size_t max_file_size() { return kMagic.size() + 4 + kMaxIdentity + 4 + 4 + 8 + kMaxProgramBinary; }

}  // namespace

// Checks no limits itself; write_program_cache does so beforehand, which also keeps both sizes
// within their 32-bit fields.
std::string encode_program_cache(std::string_view identity, const ProgramBinary& binary) {
    std::string out(kMagic);
    std::string_view payload(reinterpret_cast<const char*>(binary.bytes.data()), binary.bytes.size());
    put_u32(out, static_cast<uint32_t>(identity.size()));
    out.append(identity);
    put_u32(out, binary.format);
    put_u32(out, static_cast<uint32_t>(payload.size()));
    put_u64(out, fnv1a(identity, payload));
    out.append(payload);
    return out;
}

std::optional<ProgramBinary> decode_program_cache(std::string_view file, std::string_view identity) {
    Reader r(file);
    std::string_view magic, stored_identity, payload;
    uint32_t identity_size = 0, format = 0, payload_size = 0;
    uint64_t checksum = 0;
    if (!r.take(kMagic.size(), magic) || magic != kMagic) return std::nullopt;
    // The claimed length is checked against the limit before it is used.
    if (!r.u32(identity_size) || identity_size > kMaxIdentity || !r.take(identity_size, stored_identity))
        return std::nullopt;
    if (stored_identity != identity) return std::nullopt;
    if (!r.u32(format) || !r.u32(payload_size) || !r.u64(checksum)) return std::nullopt;
    // An empty payload or bytes left over after it reject the file.
    if (payload_size == 0 || payload_size > kMaxProgramBinary || !r.take(payload_size, payload) || !r.at_end())
        return std::nullopt;
    // Damaged bytes never reach the driver.
    if (fnv1a(stored_identity, payload) != checksum) return std::nullopt;
    ProgramBinary binary;
    binary.format = format;
    // Copied out, because payload is only a view into the caller's buffer.
    binary.bytes.assign(payload.begin(), payload.end());
    return binary;
}

std::optional<ProgramBinary> read_program_cache(const std::string& path, std::string_view identity) {
    if (path.empty()) return std::nullopt;
    struct stat st {};
    // Only regular files are opened; opening a named pipe, for one, could block.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Checked before the buffer is allocated. The limit is 21 + 4 + 65536 + 4 + 4 + 8 + 4194304 =
    // 4259881 bytes.
    if (st.st_size <= 0 || static_cast<uint64_t>(st.st_size) > max_file_size()) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string file(static_cast<size_t>(st.st_size), '\0');
    in.read(file.data(), static_cast<std::streamsize>(file.size()));
    // Catches a file that shrank or grew since its size was taken.
    if (in.gcount() != static_cast<std::streamsize>(file.size()) || in.peek() != std::char_traits<char>::eof())
        return std::nullopt;
    return decode_program_cache(file, identity);
}

bool write_program_cache(const std::string& path, std::string_view identity, const ProgramBinary& binary) {
    // The same limits as on reading, so nothing is written that decoding would refuse for its
    // size.
    if (path.empty() || binary.bytes.empty() || binary.bytes.size() > kMaxProgramBinary ||
        identity.size() > kMaxIdentity)
        return false;
    std::error_code ec;
    std::filesystem::path p(path);
    // An error here is not checked, as opening the temporary file then fails anyway.
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
    // Two windows starting at once each write their own file; the last rename wins.
    std::string tmp = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        std::string bytes = encode_program_cache(identity, binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffered bytes, so a full disk may show only now; the stream is
        // tested after it.
        out.close();
        if (!out) {
            std::filesystem::remove(tmp, ec);
            return false;
        }
    }
    // The temporary file sits in the same directory, so the rename replaces the old file in one
    // step and a reader finds either the old or the new one.
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        std::filesystem::remove(tmp, ec);
        return false;
    }
    return true;
}

// An empty or relative XDG_CACHE_HOME counts as unset. With HOME=/home/u and the id demo the
// result is /home/u/.cache/demo/gl_program.bin. The empty path returned otherwise makes both
// reading and writing give up at once.
std::string default_program_cache_path(const std::string& app_id) {
    std::string base;
    if (const char* c = std::getenv("XDG_CACHE_HOME"); c && *c == '/') base = c;
    else if (const char* h = std::getenv("HOME"); h && *h == '/') base = std::string(h) + "/.cache";
    else return {};
    return base + "/" + app_id + "/gl_program.bin";
}

}  // namespace gui::runner
