// What the end-to-end tests build their forms from and compare the program's answers with.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/e2e/program_runner.hpp"

using FormFields = std::vector<std::pair<std::string, std::string>>;

// The URL-encoded form body of these fields, in order: unreserved bytes stay, a space is '+',
// every other byte is '%' and two upper-case hexadecimal digits.
std::string formBody(const FormFields& fields);

// The form with its first field of this name given a new value, or left out when the value is
// absent. A name that is not there is added at the end (when a value is given).
FormFields withField(FormFields form, const std::string& name, std::optional<std::string> value);

// The multipart/form-data body of these fields, in order, as a browser writes it: a '"', CR and
// LF in a name as %22, %0D and %0A, values as they stand, every line end CR LF.
std::string multipartBody(const FormFields& fields, const std::string& boundary);

// A file input's part as a browser posts it: `fileParameter` stands after the name in the
// Content-Disposition as given (such as filename="cv.pdf", its '"' as %22), and `type` is the
// Content-Type the browser claims.
struct PostedFile {
    std::string field;
    std::string fileParameter;
    std::string type;
    std::string bytes;
};

// The fields, then the files, as one multipart/form-data body.
std::string multipartBody(const FormFields& fields, const std::vector<PostedFile>& files,
                          const std::string& boundary);

// The bytes in lower-case hexadecimal, two digits each, as the Python readers take them.
std::string hexOf(const std::string& bytes);

// The exact bytes of the error page that carries `text` (already escaped), as the web server
// receives them, after the status line "Status: " + status ("400 Bad Request").
std::string errorPage(const std::string& status, const std::string& text);
// The same page without a status line, as it follows a redirect whose goodbye failed.
std::string pageAfterRedirect(const std::string& text);

// `reply` as the operator's error page `html` (FORMLETTER_ERROR_PAGE) turns it: an error page
// with a status keeps its header block, and its document becomes `html` with each
// "{{message}}" the page's text (escaped as it stands there) and each LF as CR LF. Anything
// else (a redirect, or the page that follows one) is left as it is.
std::string inOperatorsPage(const std::string& reply, const std::string& html);

// Expects the run to have ended by itself: not timed out, not killed by a signal, and with
// nothing on standard error.
void expectEndedByItself(const ProgramRun& run);

// A library that, preloaded into the program (LD_PRELOAD), makes the copy of every error's text
// fail as if memory had run out. It works on a native program, not under a launcher (wine).
const char* errorTextLostPreload();
// A library that, preloaded into the program, makes every allocation fail from the one
// numbered in ALLOCATIONS_FAIL_FROM on, and with ALLOCATIONS_COUNTED set writes the number of
// allocations of the run to standard error at exit. Native programs only, as above.
const char* allocationsFailFromPreload();
// The program built with the C++ run-time as a shared library, which the preload can reach;
// the shipped build links that run-time in.
const char* sharedRuntimeProgram();
