#include "net/host_literal.hpp"

namespace host_literal {

namespace {

int hexValue(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
        return 10 + (c | 0x20) - 'a';
    }
    return -1;
}

// Four decimal numbers of 0 to 255 with dots between, without leading zeros.
bool isDottedQuad(std::string_view text) noexcept {
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        const std::size_t begin = i;
        int value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - begin < 3) {
            value = value * 10 + (text[i++] - '0');
        }
        const std::size_t digits = i - begin;
        if (digits == 0 || value > 255 || (digits > 1 && text[begin] == '0')) {
            return false;
        }
        if (++parts < 4) {
            if (i >= text.size() || text[i] != '.') {
                return false;
            }
            ++i;
        }
    }
    return i == text.size();
}

}  // namespace

bool isIpv6Text(std::string_view text) noexcept {
    int groups = 0;
    bool compressed = false;
    std::size_t i = 0;
    if (text.starts_with("::")) {
        compressed = true;
        i = 2;
    } else if (text.starts_with(":")) {
        return false;
    }
    while (i < text.size()) {
        const std::size_t begin = i;
        while (i < text.size() && i - begin < 4 && hexValue(text[i]) >= 0) {
            ++i;
        }
        if (i < text.size() && text[i] == '.') {
            // The dotted tail counts as two groups and ends the text.
            if (!isDottedQuad(text.substr(begin))) {
                return false;
            }
            groups += 2;
            i = text.size();
            break;
        }
        if (i == begin) {
            return false;
        }
        ++groups;
        if (i == text.size()) {
            break;
        }
        if (text[i] != ':') {
            return false;
        }
        ++i;
        if (i < text.size() && text[i] == ':') {
            if (compressed) {
                return false;
            }
            compressed = true;
            ++i;
        } else if (i == text.size()) {
            return false;  // a lone ':' at the end
        }
    }
    return compressed ? groups <= 7 : groups == 8;
}

std::string_view bracketedIpv6(std::string_view host) noexcept {
    if (host.size() < 2 || host.front() != '[' || host.back() != ']') {
        return {};
    }
    const std::string_view inside = host.substr(1, host.size() - 2);
    return isIpv6Text(inside) ? inside : std::string_view();
}

}  // namespace host_literal
