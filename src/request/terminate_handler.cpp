// The program's std::terminate handler, linked into the program in place of the C++
// run-time's default one. That default names the uncaught exception's type, which links in
// the run-time's demangler: a tenth of the program's text, loaded by every submission for a
// case that should never come.
//
// Nothing should reach it: every failure is caught and answered with a page. Should a fault
// still end the process, the web server's error log gets one fixed line (nothing that a
// visitor sent), and the process aborts, so that the web server answers with its own error.
#include <cstdio>
#include <cstdlib>
#include <exception>

// libstdc++ installs the function of this name as its default handler; a definition in the
// program itself is the one the linker takes, and the run-time's own is left out.
void __gnu_cxx::__verbose_terminate_handler() {
    std::fputs("formletter: stopped by an error that nothing caught\n", stderr);
    std::abort();
}
