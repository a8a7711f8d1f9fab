# The dialog pages: PIN pad, PIN request, signing, PIN change and the other pages.
find_package(Qt6 6.4 REQUIRED COMPONENTS Test)
webdesk_add_test(test_pinpages LABEL gui
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/pages/test_pinpad.cpp
            ${CMAKE_CURRENT_LIST_DIR}/pages/test_pinrequestpages.cpp
            ${CMAKE_CURRENT_LIST_DIR}/pages/test_fpinchange.cpp
    LIBS gui_test_main widgets_pages Qt6::Test
    PROPERTIES COST 15) # the long signing documents take up to half a minute each

webdesk_add_test(test_infopages LABEL gui
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/pages/test_infopages.cpp
            ${CMAKE_CURRENT_LIST_DIR}/pages/test_favouritespages.cpp
            ${CMAKE_CURRENT_LIST_DIR}/pages/test_pagebackground.cpp
    LIBS gui_test_main widgets_pages Qt6::Test)

# The pages that list readers, beside a private pcscd with vpcd's two readers, and without one.
webdesk_add_test(test_readerpages LABEL pcsc ONE_PROCESS
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/pages/pagesreadertestmain.cpp
            ${CMAKE_CURRENT_LIST_DIR}/pages/test_readerpages.cpp
            ${CMAKE_CURRENT_LIST_DIR}/pages/test_cardinfopage.cpp
            ${CMAKE_CURRENT_LIST_DIR}/pages/test_cardinfocard.cpp
    LIBS widgets_pages pcsc_test_support
    PROPERTIES TIMEOUT 120)
webdesk_add_test(test_noreaderpages LABEL pcsc ONE_PROCESS
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/pages/pagesreadertestmain.cpp
            ${CMAKE_CURRENT_LIST_DIR}/pages/test_noreaderpages.cpp
    LIBS widgets_pages pcsc_sandbox
    PROPERTIES TIMEOUT 60)
target_compile_definitions(test_noreaderpages PRIVATE PAGES_TEST_WITHOUT_PCSCD)
# The card-information page's certificates: fixture holder values, CA signatures from openssl.
target_include_directories(test_readerpages PRIVATE ${CMAKE_SOURCE_DIR}/tests/card)
target_compile_definitions(test_readerpages PRIVATE
    CARD_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/cards")

foreach(pages_test test_pinpages test_infopages test_readerpages test_noreaderpages)
    target_include_directories(${pages_test} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pages)
endforeach()
