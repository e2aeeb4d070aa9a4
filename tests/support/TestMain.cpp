// The tests' entry: as the application ends, so do they, without the libraries' exit-time
// teardown, which can abort a process that has listed sound devices through Qt.

#include "desktop/ProcessExit.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    exitWithoutLibraryTeardown(RUN_ALL_TESTS());
}
