#include "desktop/ProcessExit.h"

#include <cstdio>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

void exitWithoutLibraryTeardown(int status)
{
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    // The leak check normally runs at exit, which _exit skips; it ends the process with
    // its own status when it finds leaks.
    __lsan_do_leak_check();
#endif
    ::_exit(status);
}
