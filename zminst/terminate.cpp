// How an uncaught exception ends the program: in place of the C++ runtime's
// own handler, the same lines on the error stream and the same abort, but the
// exception's type named as the compiler spells it. The runtime's handler
// demangles the name first, and its demangler alone weighs some 50 KB of a
// program that is downloaded before anything else runs and whose error stream
// leads nowhere as a rule. Linked into the program directly, so that the
// runtime's handler is never pulled from its library.
#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <typeinfo>

namespace __gnu_cxx {

void __verbose_terminate_handler() {
    static bool terminating = false;
    if (terminating) {
        std::fputs("terminate called recursively\n", stderr);
        std::abort();
    }
    terminating = true;
    if (const std::type_info* type = abi::__cxa_current_exception_type()) {
        const char* name = type->name();
        if (*name == '*') ++name;
        std::fputs("terminate called after throwing an instance of '", stderr);
        std::fputs(name, stderr);
        std::fputs("'\n", stderr);
        try {
            throw;
        } catch (const std::exception& e) {
            std::fputs("  what():  ", stderr);
            std::fputs(e.what(), stderr);
            std::fputs("\n", stderr);
        } catch (...) {
        }
    } else {
        std::fputs("terminate called without an active exception\n", stderr);
    }
    std::abort();
}

}  // namespace __gnu_cxx
