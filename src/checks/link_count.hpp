// The cheapest rule against spam that a person typed: a form may carry at most so many links
// (FORMLETTER_MAX_LINKS, settings/content_scan_settings.hpp) in the visitor's fields together.
#pragma once

#include <cstdint>
#include <string_view>

// How many links `text` holds: each word (a run without white space, angle brackets, quotes
// or parentheses) that begins with http://, https:// or www. (any letter case), or that is a
// bare domain followed by a path ("example.org/offer": labels of letters, digits and '-', the
// last of two letters or more, then '/'). An e-mail address or "e.g." is no link.
std::uint64_t linkCount(std::string_view text) noexcept;

// Raises CGIException "The spam check failed." (403) when `text` holds more than `maxLinks`
// links; its log detail says how many.
void checkLinkCount(std::string_view text, std::uint64_t maxLinks);
