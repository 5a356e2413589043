# Forms, the label, fonts and the application object. The display tests need a display and
# skip without DISPLAY.
add_executable(toolkit_forms_tests ${CMAKE_CURRENT_LIST_DIR}/FormsTest.cpp)
target_link_libraries(toolkit_forms_tests PRIVATE kerolin_toolkit GTest::gtest_main)
kerolin_warnings(toolkit_forms_tests)
gtest_discover_tests(toolkit_forms_tests DISCOVERY_MODE PRE_TEST)

add_executable(toolkit_forms_display_tests ${CMAKE_CURRENT_LIST_DIR}/FormsDisplayTest.cpp)
target_link_libraries(toolkit_forms_display_tests PRIVATE kerolin_toolkit GTest::gtest_main)
kerolin_warnings(toolkit_forms_display_tests)
gtest_discover_tests(toolkit_forms_display_tests DISCOVERY_MODE PRE_TEST
                     PROPERTIES RESOURCE_LOCK x_focus)
