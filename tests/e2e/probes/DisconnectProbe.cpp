// Preloaded into the program under test: notes which library asks libpulse to disconnect
// each sound-server connection, one line per call in the file TANDRY_DISCONNECT_LOG, then
// does the real disconnect.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

struct pa_context;

extern "C" __attribute__((visibility("default"))) void pa_context_disconnect(pa_context* context)
{
    using Disconnect = void (*)(pa_context*);
    static const auto real = reinterpret_cast<Disconnect>(dlsym(RTLD_NEXT, "pa_context_disconnect"));
    Dl_info caller;
    if (const char* path = std::getenv("TANDRY_DISCONNECT_LOG");
        path && dladdr(__builtin_return_address(0), &caller) && caller.dli_fname)
        if (std::FILE* log = std::fopen(path, "a")) {
            std::fprintf(log, "%s\n", caller.dli_fname);
            std::fclose(log);
        }
    if (real)
        real(context);
}
