#pragma once
// Random (version-4) UUIDs and the check for their canonical text form.

#include <string>
#include <string_view>

namespace corvane {

// A fresh version-4 UUID in lower-case hexadecimal with hyphens
// (8-4-4-4-12 digits, 36 characters).
std::string new_uuid_v4();

// True for exactly the form new_uuid_v4 writes: 36 characters, lower-case
// hexadecimal digits with hyphens at 8, 13, 18 and 23, version digit 4 and
// variant digit 8, 9, a or b.
bool is_canonical_uuid_v4(std::string_view text);

}  // namespace corvane
