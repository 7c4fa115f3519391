#pragma once
// Oniguruma, opened at run time with its names kept to itself. Some builds of it
// (Debian's among them) also define regcomp, regexec and regfree; linked into the
// program, those would take the C library's place for every caller in the process.

#include <oniguruma.h>

#include <string>

namespace gui::highlight {

struct OnigLibrary {
    decltype(&::onig_initialize) initialize;
    decltype(&::onig_new) new_regex;
    decltype(&::onig_free) free;
    decltype(&::onig_error_code_to_str) error_code_to_str;
    decltype(&::onig_new_match_param) new_match_param;
    decltype(&::onig_initialize_match_param) initialize_match_param;
    decltype(&::onig_set_retry_limit_in_match_of_match_param) set_retry_limit_in_match;
    decltype(&::onig_set_retry_limit_in_search_of_match_param) set_retry_limit_in_search;
    decltype(&::onig_free_match_param) free_match_param;
    decltype(&::onig_region_new) region_new;
    decltype(&::onig_region_free) region_free;
    decltype(&::onig_search_with_param) search_with_param;
    decltype(&::onig_regset_new) regset_new;
    decltype(&::onig_regset_free) regset_free;
    decltype(&::onig_regset_number_of_regex) regset_number_of_regex;
    decltype(&::onig_regset_replace) regset_replace;
    decltype(&::onig_regset_search_with_param) regset_search_with_param;
    decltype(&::onig_regset_get_region) regset_get_region;
    OnigEncoding utf8 = nullptr;               // what ONIG_ENCODING_UTF8 names
    OnigSyntaxType** default_syntax = nullptr;  // what ONIG_SYNTAX_DEFAULT reads
};

// The library, opened and initialised for UTF-8 by the first call; null when it
// cannot be opened, and `error` (when given) then says why.
const OnigLibrary* onig_library(std::string* error = nullptr);

}  // namespace gui::highlight
