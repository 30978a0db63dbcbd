// The written forms of a server's host that are addresses rather than names: an IPv6 address
// goes in brackets ("[2001:db8::1]", as in a URL), so that a colon after it can only start a
// port. These read text alone, without any system call. Raise nothing.
#pragma once

#include <string_view>

namespace host_literal {

// Whether `text` is IPv6 address text as RFC 4291 (section 2.2) writes it: eight groups of 1
// to 4 hex digits, one "::" standing for one or more zero groups, the last 32 bits perhaps in
// dotted IPv4. A zone ("%eth0") is not taken: it names an interface of this host alone.
bool isIpv6Text(std::string_view text) noexcept;

// The bytes of an address written as text: dotted IPv4 (four numbers of 0 to 255, no leading
// zeros) gives 4, IPv6 text as above 16, anything else 0 (bytes then undefined). For a TLS
// check that compares the certificate's addresses itself.
int addressBytes(std::string_view text, unsigned char (&bytes)[16]) noexcept;

// The address inside the brackets when `host` is "[" IPv6 text "]"; empty otherwise.
std::string_view bracketedIpv6(std::string_view host) noexcept;

}  // namespace host_literal
