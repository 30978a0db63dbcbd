/*
 * Turns a failure kind into constant status text, with 500 for whatever no case returns.
 */
#include "request/http_status.hpp"

const char* statusLineOf(Failure failure) noexcept {
    switch (failure) {
        case Failure::badForm:
            return "400 Bad Request";
        case Failure::refused:
            return "403 Forbidden";
        case Failure::tooLarge:
            return "413 Content Too Large";
        case Failure::unsupportedType:
            return "415 Unsupported Media Type";
        case Failure::tooMany:
            return "429 Too Many Requests";
        case Failure::badGateway:
            return "502 Bad Gateway";
        case Failure::gatewayTimeout:
            return "504 Gateway Timeout";
        // Without a default label, compilers can warn when a new kind lacks a case; this one
        // leaves for the 500 below.
        case Failure::internal:
            break;
    }
    return "500 Internal Server Error";
}
