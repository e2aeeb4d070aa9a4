/*
 * Turns the words after the program's name into one action for main. The argc/argv overload skips
 * argv[0] and hands the rest to the vector overload, which reads them left to right. A help or
 * version flag returns at once, wherever it stands. An unknown word, a missing or bad recording
 * mode, or a second command ends the parse with a usageError carrying one message line. An empty
 * line keeps the default run action.
 */
#include "TandryCommandLine.h"

namespace {

// Builds the usageError result; its error text is the single line main prints to the standard
// error before returning 2.
TandryCommandLine failure(std::string message)
{
    TandryCommandLine line;
    line.action = TandryCommandLine::Action::usageError;
    line.error = std::move(message);
    return line;
}

} // namespace

const char* TandryCommandLine::usage()
{
    return "usage: tandry [--toggle | --record display|window|area | --stop]\n"
           "       tandry --help | --version\n"
           "\n"
           "Without options, starts Tandry in the system tray, or opens the panel of the copy\n"
           "that is running. The commands are sent to the running copy:\n"
           "  --toggle         what the hot key does: start, cancel the picker or countdown, or stop\n"
           "  --record MODE    start a recording of a display, a window or an area\n"
           "  --stop           stop and save the running recording\n"
           "  -h, --help       print this help\n"
           "  -v, --version    print the version\n";
}

TandryCommandLine TandryCommandLine::parse(const std::vector<std::string_view>& arguments)
{
    TandryCommandLine line;
    // Set by the first command, so that "--toggle --stop" fails at the second word instead of
    // quietly keeping the last.
    bool commandGiven = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view arg = arguments[i];
        // Help and version win over everything else on the line, as people expect.
        if (arg == "-h" || arg == "--help") {
            TandryCommandLine help;
            help.action = Action::help;
            return help;
        }
        if (arg == "-v" || arg == "--version") {
            TandryCommandLine version;
            version.action = Action::version;
            return version;
        }
        Action action;
        std::string mode;
        if (arg == "--toggle") {
            action = Action::toggle;
        } else if (arg == "--stop") {
            action = Action::stop;
        } else if (arg == "--record" || arg.starts_with("--record=")) {
            std::string_view value;
            if (arg == "--record") {
                if (i + 1 >= arguments.size())
                    return failure("tandry: --record needs a mode: display, window or area");
                // Takes the next argument as the mode and moves past it, so "--record window" is
                // read as one command, not two.
                value = arguments[++i];
            } else {
                // Cuts the nine characters of "--record=", so "--record=area" leaves "area".
                value = arg.substr(std::string_view("--record=").size());
            }
            if (value != "display" && value != "window" && value != "area")
                return failure("tandry: unknown recording mode '" + std::string(value) + "' (display, window or area)");
            action = Action::record;
            mode = std::string(value);
        } else {
            return failure("tandry: unknown option '" + std::string(arg) + "' (try --help)");
        }
        // Checked only after the word is known to be valid, so "--stop --bogus" reports the
        // unknown option, not a second command.
        if (commandGiven)
            return failure("tandry: give one command at a time");
        commandGiven = true;
        line.action = action;
        line.mode = std::move(mode);
    }
    // Nothing given leaves action at run and mode empty.
    return line;
}

TandryCommandLine TandryCommandLine::parse(int argc, char** argv)
{
    std::vector<std::string_view> arguments;
    // Starts at 1 so that the program's own name is never taken for an option.
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return parse(arguments);
}
