# Precompiled headers for the standard library, Qt and GoogleTest, which most files
# include: a clean build (as CI makes two of) compiles them once per target instead of
# once per file, about half the compile time. Left off where a compiler launcher (ccache)
# is set, as it is for incremental work: ccache does not reuse objects built against a
# precompiled header.
option(TANDRY_PRECOMPILE_HEADERS "Precompile the common headers" ON)

# tandry_precompile_headers(TARGET [WIDGETS] [GTEST]): WIDGETS for a target that links
# Qt Widgets, GTEST for a test program.
function(tandry_precompile_headers target)
  if(NOT TANDRY_PRECOMPILE_HEADERS OR CMAKE_CXX_COMPILER_LAUNCHER OR DEFINED ENV{CMAKE_CXX_COMPILER_LAUNCHER})
    return()
  endif()
  set(headers <algorithm> <chrono> <cmath> <cstdint> <filesystem> <functional> <memory> <optional>
              <string> <variant> <vector> <QObject> <QString>)
  if("WIDGETS" IN_LIST ARGN)
    list(APPEND headers <QTimer> <QPainter> <QWidget>)
  endif()
  if("GTEST" IN_LIST ARGN)
    list(APPEND headers <gtest/gtest.h>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
