// Runs one of formletter's readers over a body held in a file and prints what that reading
// cost, for bench/shapes.py: the parser's own cost, apart from the process's start, the read of
// the file and the mail, so that two sizes of one shape can be set side by side.
//
// usage: parse_shape READINGS KIND FILE [ARGUMENT]
//   multipart  the body as multipart/form-data; ARGUMENT is its boundary
//   line       the body as a URL-encoded one is read from standard input, up to its line feed
//   form       the body as URL-encoded, then the lookups of the steering fields a request makes
//   json       the body as the JSON of a CAPTCHA provider's answer (64 KiB at most)
//   chunked    the body as an HTTP answer, taken in pieces of ARGUMENT bytes, within the
//              CAPTCHA answer's limit of 64 KiB
// Prints one line: the best CPU nanoseconds of READINGS readings, and how the reading ended
// ("read" or the error's text). Under callgrind, --toggle-collect='*readOnce*' counts one
// reading's instructions alone.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/json_reader.hpp"
#include "cgi/form.hpp"
#include "cgi/multipart.hpp"
#include "cgi/text_stream.hpp"
#include "http/http_answer.hpp"

namespace {

constexpr std::size_t captchaAnswerLimit = 64 * 1024;

struct Shape {
    std::string kind;
    std::string body;
    std::string argument;
};

// Limits that let the shape be read whole: an operator may raise the field limit, and the
// readers' cost must follow the size whatever the limit.
FormLimits unbounded() {
    FormLimits limits;
    limits.maxBody = UINT64_MAX;
    limits.maxFields = UINT64_MAX;
    return limits;
}

// One reading; kept out of line so that callgrind can count it alone.
[[gnu::noinline]] std::string readOnce(const Shape& shape) {
    try {
        if (shape.kind == "multipart") {
            ArgumentList form;
            std::vector<FormFile> files;
            parseMultipart(shape.body, shape.argument, form, files, unbounded());
        } else if (shape.kind == "line") {
            TextInput input(shape.body);
            std::string text;
            input.appendLine(text, UINT64_MAX);
        } else if (shape.kind == "form") {
            ArgumentList form;
            form.parse(shape.body, unbounded());
            // The lookups one request makes, each a walk over the fields.
            for (const char* name :
                 {"SMTP", "To", "From", "Subject", "ToName", "FromName", "File"}) {
                if (form.contains(name)) {
                    form.value(name);
                }
            }
        } else if (shape.kind == "json") {
            json::read(shape.body, {.maxSize = captchaAnswerLimit});
        } else if (shape.kind == "chunked") {
            const std::size_t piece = std::stoul(shape.argument);
            HttpAnswerReader reader(captchaAnswerLimit);
            for (std::size_t at = 0; at < shape.body.size() && !reader.complete(); at += piece) {
                reader.take(std::string_view(shape.body).substr(at, piece));
            }
            reader.ended();
        } else {
            return "unknown kind";
        }
    } catch (const Exception& error) {
        return error.getMessage();
    }
    return "read";
}

std::int64_t cpuNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: parse_shape READINGS KIND FILE [ARGUMENT]\n";
        return 2;
    }
    const int readings = std::max(1, std::atoi(argv[1]));
    std::ifstream file(argv[3], std::ios::binary);
    const Shape shape{argv[2], std::string(std::istreambuf_iterator<char>(file), {}),
                      argc > 4 ? argv[4] : ""};
    std::int64_t best = INT64_MAX;
    std::string outcome;
    for (int i = 0; i < readings; ++i) {
        const std::int64_t start = cpuNanoseconds();
        outcome = readOnce(shape);
        best = std::min(best, cpuNanoseconds() - start);
    }
    std::cout << best << ' ' << outcome << '\n';
    return 0;
}
