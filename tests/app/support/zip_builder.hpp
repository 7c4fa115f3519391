/*
 * Writes the given folders and files into a zip with libarchive, wholly in memory, and returns its
 * bytes.
 */
#pragma once
// Zip archives built in memory for the download tests.

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <utility>
#include <vector>

namespace corvane::test {

// Entries in order; a name ending in "/" is a folder.
inline std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries, int mode = 0644) {
    // A fixed 8 MiB holds the whole archive; used counts the bytes filled, and only those are
    // returned.
    std::vector<char> buffer(size_t{8} << 20);
    size_t used = 0;
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
    for (const auto& [name, data] : entries) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        // The empty check comes first because back() on an empty string is undefined.
        bool folder = !name.empty() && name.back() == '/';
        archive_entry_set_filetype(e, folder ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(e, folder ? 0755 : mode);
        archive_entry_set_size(e, folder ? 0 : static_cast<la_int64_t>(data.size()));
        archive_write_header(a, e);
        if (!folder) archive_write_data(a, data.data(), data.size());
        archive_entry_free(e);
    }
    // Closing writes the zip's central directory, so used is final only after it.
    archive_write_close(a);
    archive_write_free(a);
    return std::string(buffer.data(), used);
}

}  // namespace corvane::test
