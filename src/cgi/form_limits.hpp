// How much of a posted form the program takes in. Every reader of a form body checks the
// bytes that arrive and the fields it finds against these, so that memory follows the
// operator's limits and not the shape of what a visitor posts.
#pragma once

#include <cstdint>

struct FormLimits {
    static constexpr std::uint64_t DEFAULT_MAX_BODY = 8 * 1024 * 1024;
    static constexpr std::uint64_t DEFAULT_MAX_FIELDS = 1000;

    // Bytes of the body that may arrive before its first line feed.
    std::uint64_t maxBody = DEFAULT_MAX_BODY;
    // Fields (name and value pairs) that the body may hold.
    std::uint64_t maxFields = DEFAULT_MAX_FIELDS;
    // Files (file parts with bytes) that the body may hold; 0: the form may carry none, and
    // one raises "Files are not supported." instead.
    std::uint64_t maxFiles = 0;
    // Bytes that one file may hold.
    std::uint64_t maxFileBytes = UINT64_MAX;

    // Raise CGIException "The form is too large." (Failure::tooLarge) when `bytes` or
    // `fields` is past its limit; at the limit is still allowed.
    void checkBody(std::uint64_t bytes) const;
    void checkFields(std::uint64_t fields) const;
};

// Raises CGIException "The form is too large." (Failure::tooLarge), for a form that passes
// the limits above but whose decoded fields would still hold too much.
[[noreturn]] void raiseFormTooLarge();
