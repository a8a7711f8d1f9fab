# The dialog pages: PIN pad, PIN request, signing, PIN change and the other pages.
find_package(Qt6 6.4 REQUIRED COMPONENTS Test)
webdesk_add_test(test_pinpages LABEL gui
    SOURCES ${CMAKE_SOURCE_DIR}/tests/common/guitestmain.cpp
            ${CMAKE_CURRENT_LIST_DIR}/pages/test_pinpad.cpp
            ${CMAKE_CURRENT_LIST_DIR}/pages/test_pinrequestpages.cpp
            ${CMAKE_CURRENT_LIST_DIR}/pages/test_fpinchange.cpp
    LIBS widgets Qt6::Test)
target_include_directories(test_pinpages PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pages)
# The page headers include the forms that AUTOUIC generates into the library's build folder.
target_include_directories(test_pinpages PRIVATE
    $<TARGET_PROPERTY:widgets,BINARY_DIR>/widgets_autogen/include)
