#pragma once
// The painter's linked shader program as the driver hands it out, kept in a file
// between runs: a later start loads it instead of compiling the shaders, which
// spares the driver's shader compiler its time and the memory it keeps once used.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gui::runner {

struct ProgramBinary {
    uint32_t format = 0;
    std::vector<uint8_t> bytes;

    friend bool operator==(const ProgramBinary&, const ProgramBinary&) = default;
};

// Larger binaries are neither kept nor read back.
inline constexpr size_t kMaxProgramBinary = size_t{4} << 20;

// The file's bytes. `identity` names what the binary is only good for (the driver,
// its version and the shader sources); a file written for another identity is not read.
std::string encode_program_cache(std::string_view identity, const ProgramBinary& binary);
// The binary when the file is whole, unchanged since written and made for `identity`.
std::optional<ProgramBinary> decode_program_cache(std::string_view file, std::string_view identity);

// Reads at most what a valid file can hold; nothing when missing or not valid.
std::optional<ProgramBinary> read_program_cache(const std::string& path, std::string_view identity);
// Written whole through a temporary file; false when it could not be.
bool write_program_cache(const std::string& path, std::string_view identity, const ProgramBinary& binary);

// $XDG_CACHE_HOME/<app_id>/gl_program.bin (~/.cache when unset); empty without a home.
std::string default_program_cache_path(const std::string& app_id);

}  // namespace gui::runner
