#pragma once

#include <string>
#include <string_view>
#include <vector>

// What `tandry` was asked to do on its command line. Parsed before any display is opened,
// so --help, --version and usage errors work without one.
struct TandryCommandLine {
    enum class Action {
        run,     // start, or open the running instance's panel
        toggle,  // the hot key's command, sent to the running instance
        record,  // start a recording of `mode` in the running instance
        stop,    // stop the running instance's recording
        help,
        version,
        usageError,
    };

    Action action = Action::run;
    std::string mode;  // "display", "window" or "area" for record
    std::string error; // one line, for usageError

    static TandryCommandLine parse(const std::vector<std::string_view>& arguments);
    static TandryCommandLine parse(int argc, char** argv);

    static const char* usage();
};
