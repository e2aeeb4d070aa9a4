#pragma once

// Ends the process once its own teardown is done, without the shared libraries' exit-time
// destructors. Qt Multimedia 6.4 keeps a connection to the sound server for its device list
// and, in its destructor at exit, disconnects it without holding its own mainloop's lock
// while that loop's thread still runs; now and then libpulse then aborts the process as it
// ends. Everything that matters (the movie, the settings, the instance lock, the output
// streams) is finished before this is called.
[[noreturn]] void exitWithoutLibraryTeardown(int status);
