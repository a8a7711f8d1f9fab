# Web-screen tests: real web views offscreen against tools/testservers/webapp.py on loopback.
find_program(WEBTEST_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(WEBTEST_PYTHON3 python3 REQUIRED)

# The engine's own code frees some objects through a base of another size; only our code is of
# interest under the sanitizer.
set(webtest_asan "ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0")

set(webtest_definitions
    WEBAPP_SCRIPT="${PROJECT_SOURCE_DIR}/tools/testservers/webapp.py")

# A program whose cases found the engine itself stalled runs them once more in a new process
# (tests/common/enginestall.h): room for both, on a loaded machine.
set(webtest_timeout 600)

find_package(Qt6 6.4 REQUIRED COMPONENTS Test)
# Each run keeps the engine's own processes busy beside the test's (its browser, renderer, GPU and
# network processes), and its cases time the window: it counts for four of the tests that a stage
# runs at once (PROCESSORS, the stage running two per core), so that at most one runs per two
# cores. Two of them on two busy cores starve each other's engines: a page whose request reached
# the application was then never shown.
webdesk_add_test(test_webscreen LABEL web
    SOURCES web/test_webscreen.cpp web/test_webcredentials.cpp
    LIBS gui_test_main widgets_web net_testsupport Qt6::Test
    PROPERTIES TIMEOUT ${webtest_timeout} ENVIRONMENT "${webtest_asan}" PROCESSORS 4
    ONE_PROCESS SHARDS 4)
target_compile_definitions(test_webscreen PRIVATE ${webtest_definitions}
    WEBDESK_VERSION="${PROJECT_VERSION}.0")
set_target_properties(test_webscreen PROPERTIES AUTOMOC ON)

# Server redirects between trusted applications with sessions of their own, in real web views.
webdesk_add_test(test_webredirects LABEL web
    SOURCES web/test_webredirects.cpp
    LIBS gui_test_main widgets_web net_testsupport Qt6::Test
    PROPERTIES TIMEOUT ${webtest_timeout} ENVIRONMENT "${webtest_asan}" PROCESSORS 4
    ONE_PROCESS)
target_compile_definitions(test_webredirects PRIVATE ${webtest_definitions})
set_target_properties(test_webredirects PROPERTIES AUTOMOC ON)

# The host names of trusted applications as the engine writes them (a Unicode name in both of its
# forms), in real web views.
webdesk_add_test(test_webhosts LABEL web
    SOURCES web/test_webhosts.cpp
    LIBS gui_test_main widgets_web net_testsupport Qt6::Test
    PROPERTIES TIMEOUT ${webtest_timeout} ENVIRONMENT "${webtest_asan}" PROCESSORS 4
    ONE_PROCESS)
target_compile_definitions(test_webhosts PRIVATE ${webtest_definitions})
set_target_properties(test_webhosts PROPERTIES AUTOMOC ON)

# The same web views on a real X server, so that the offscreen platform hides nothing.
add_test(NAME test_webscreen_xvfb
    COMMAND xvfb-run -a $<TARGET_FILE:test_webscreen> --gtest_filter=WebScreenTabs.*)
set_tests_properties(test_webscreen_xvfb PROPERTIES LABELS web TIMEOUT ${webtest_timeout} COST 30
    PROCESSORS 4
    FAIL_REGULAR_EXPRESSION "${WEBDESK_NO_CASE_RAN}"
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;${webtest_asan}")

# Navigations held for their ticket and sent again as the page's own requests, in real web views.
webdesk_add_test(test_webresend LABEL web
    SOURCES web/test_webresend.cpp
    LIBS gui_test_main widgets_web net_testsupport Qt6::Test
    PROPERTIES TIMEOUT ${webtest_timeout} ENVIRONMENT "${webtest_asan}" PROCESSORS 4
    ONE_PROCESS SHARDS 3)
target_compile_definitions(test_webresend PRIVATE ${webtest_definitions})
set_target_properties(test_webresend PROPERTIES AUTOMOC ON)

# Which navigations the portal is given tickets for, in real web views.
webdesk_add_test(test_webticketsgiven LABEL web
    SOURCES web/test_webticketsgiven.cpp
    LIBS gui_test_main widgets_web net_testsupport Qt6::Test
    PROPERTIES TIMEOUT ${webtest_timeout} ENVIRONMENT "${webtest_asan}" PROCESSORS 4
    ONE_PROCESS)
target_compile_definitions(test_webticketsgiven PRIVATE ${webtest_definitions})
set_target_properties(test_webticketsgiven PROPERTIES AUTOMOC ON)

# A tab whose render process is killed: its page again, or what the tab says instead, in real
# web views.
# The case that leaves the engine unable to start a render process runs in a program of its own.
webdesk_add_test(test_webrenderend LABEL web
    SOURCES web/test_webrenderend.cpp
    LIBS gui_test_main widgets_web net_testsupport Qt6::Test
    PROPERTIES TIMEOUT ${webtest_timeout} ENVIRONMENT "${webtest_asan}" PROCESSORS 4
    CASES web/test_webrenderend.cpp TOGETHER ALONE "^NoRenderProcessCanStart$")
target_compile_definitions(test_webrenderend PRIVATE ${webtest_definitions})
set_target_properties(test_webrenderend PROPERTIES AUTOMOC ON)

# The screen's navigations within a document, one after the other and in frames, against a plain
# web view on the same pages, in real web views.
webdesk_add_test(test_webengine_alone LABEL web
    SOURCES web/test_webengine_alone.cpp
    LIBS gui_test_main widgets_web net_testsupport Qt6::Test
    PROPERTIES TIMEOUT ${webtest_timeout} ENVIRONMENT "${webtest_asan}" PROCESSORS 4
    ONE_PROCESS)
target_compile_definitions(test_webengine_alone PRIVATE ${webtest_definitions})
set_target_properties(test_webengine_alone PROPERTIES AUTOMOC ON)

# The trusted applications that the web screen reads from the portal's answer, without a browser.
webdesk_add_test(test_ttrustedapplications
    SOURCES web/test_ttrustedapplications.cpp
    LIBS trusted_applications GTest::gtest_main)

# What the web screen's requests carry to the trusted applications, without a browser.
webdesk_add_test(test_tsessioncredentials
    SOURCES web/test_tsessioncredentials.cpp
    LIBS trusted_applications net_testsupport GTest::gtest_main)

# The tickets registered for the web screen's requests, against portals on loopback; some cases
# take half a minute.
webdesk_add_test(test_tticketpool LABEL net THREADS
    SOURCES web/test_tticketpool.cpp
    LIBS trusted_applications net_testsupport GTest::gtest_main
    PROPERTIES COST 30)

# The life of a ticket that a navigation left, against a portal on loopback.
webdesk_add_test(test_tticketlife LABEL net
    SOURCES web/test_tticketlife.cpp
    LIBS trusted_applications net_testsupport GTest::gtest_main)

# Every navigation of a tab from the screen's decision on, and what ends it, without a browser.
webdesk_add_test(test_ttabnavigations
    SOURCES web/test_ttabnavigations.cpp
    LIBS widgets_web GTest::gtest_main)

# What each of a page's requests carried, for the check of its redirects, without a browser.
webdesk_add_test(test_trequestrecords
    SOURCES web/test_trequestrecords.cpp
    LIBS trusted_applications GTest::gtest_main)

# The logon's lifecycle in the credential gate, with a tab's page that loads nothing.
webdesk_add_test(test_tcredentialgate LABEL web
    SOURCES web/test_tcredentialgate.cpp
    LIBS gui_test_main widgets_web
    PROPERTIES TIMEOUT 120 ENVIRONMENT "${webtest_asan}")

# Not a test: a probe, run by hand, of how often a tab's own load of a page on another site
# stalls before its document commits, in a plain web view and in the client's screen (README).
add_executable(webloadprobe web/webloadprobe.cpp)
target_link_libraries(webloadprobe PRIVATE widgets_web net_testsupport Qt6::Test)
target_compile_definitions(webloadprobe PRIVATE ${webtest_definitions})

# Windows that a page opens, in the screen's tabs against a plain web view on the same pages.
webdesk_add_test(test_webnewwindows LABEL web
    SOURCES web/test_webnewwindows.cpp
    LIBS gui_test_main widgets_web net_testsupport Qt6::Test
    PROPERTIES TIMEOUT ${webtest_timeout} ENVIRONMENT "${webtest_asan}" PROCESSORS 4
    ONE_PROCESS)
target_compile_definitions(test_webnewwindows PRIVATE ${webtest_definitions})
set_target_properties(test_webnewwindows PROPERTIES AUTOMOC ON)
