# Precompiled system headers: the standard library, QtCore's basic classes and, for the test
# programs, GoogleTest are parsed once per build instead of once per source. Every source still
# includes what it uses.
#
# The clang builds (the sanitizers', fuzz) use them for every source (WEBDESK_PCH=ON), a sanitizer
# build with g++ only for the test programs' own code, which it compiles unoptimised
# (WEBDESK_PCH=TESTS), and the default build not at all. g++ 12 does not keep the diagnostic
# pragmas of a precompiled header, so libstdc++'s own silencing of -Warray-bounds and
# -Wstringop-overflow around char_traits' memcpy is lost, and at -O1/-O2 std::string's operator+
# is reported as out of bounds in our sources; unoptimised it is not, and clang keeps the pragmas.
# The default build compiles every source without them, so a source that misses an include of
# its own fails there. (In the default build, compiling the test programs unoptimised from the
# precompiled header saved no time: their sources parse the Qt modules it does not hold, and
# their links grew.)
#
# GCC takes a precompiled header only from a compilation with the same macros that the header
# tests, so there are two: one for the code that links Qt and one for the code that also links
# GoogleTest (GTEST_HAS_PTHREAD). Code that links neither compiles as before. The reader
# library's flags bring -pthread, and with it _REENTRANT, to the code that uses it: the headers
# and all their users compile with -pthread.

set(webdesk_pch_headers
    <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <functional> <iostream> <map>
    <memory> <mutex> <optional> <sstream> <string> <string_view> <unordered_map> <utility>
    <variant> <vector>
    <QByteArray> <QList> <QMutex> <QObject> <QString> <QStringList>)

file(WRITE ${PROJECT_BINARY_DIR}/webdesk_pch.cpp "")
if(NOT WEBDESK_PCH STREQUAL "TESTS")
    add_library(webdesk_pch OBJECT ${PROJECT_BINARY_DIR}/webdesk_pch.cpp)
    target_link_libraries(webdesk_pch PRIVATE Qt6::Core)
    target_compile_options(webdesk_pch PRIVATE -pthread)
    target_precompile_headers(webdesk_pch PRIVATE ${webdesk_pch_headers})
endif()

if(WEBDESK_TESTS)
    add_library(webdesk_test_pch OBJECT ${PROJECT_BINARY_DIR}/webdesk_pch.cpp)
    target_link_libraries(webdesk_test_pch PRIVATE Qt6::Core GTest::gtest)
    target_compile_options(webdesk_test_pch PRIVATE -pthread)
    target_precompile_headers(webdesk_test_pch PRIVATE ${webdesk_pch_headers}
        <filesystem> <fstream> <thread> <gtest/gtest.h>)
endif()

# Gives each C++ target in <targets> the precompiled headers that fit it.
function(webdesk_use_precompiled_headers)
    foreach(target IN LISTS ARGN)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
           OR target MATCHES "^webdesk(_test)?_pch$")
            continue()
        endif()
        webdesk_link_closure(${target} closure)
        if(NOT "Qt6::Core" IN_LIST closure)
            continue()
        endif()
        if("GTest::gtest" IN_LIST closure)
            target_compile_options(${target} PRIVATE -pthread)
            target_precompile_headers(${target} REUSE_FROM webdesk_test_pch)
        elseif(NOT WEBDESK_PCH STREQUAL "TESTS")
            target_compile_options(${target} PRIVATE -pthread)
            target_precompile_headers(${target} REUSE_FROM webdesk_pch)
        endif()
    endforeach()
endfunction()
