# The frame timer and TDXForm. The display tests run the real loop on a real window and skip
# without DISPLAY.
add_executable(runtime_timer_tests
    ${CMAKE_CURRENT_LIST_DIR}/TimerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DXFormTest.cpp
)
target_link_libraries(runtime_timer_tests PRIVATE kerolin_runtime GTest::gtest_main)
kerolin_warnings(runtime_timer_tests)
gtest_discover_tests(runtime_timer_tests DISCOVERY_MODE PRE_TEST)

add_executable(runtime_timer_display_tests ${CMAKE_CURRENT_LIST_DIR}/TimerDisplayTest.cpp)
target_link_libraries(runtime_timer_display_tests PRIVATE
    kerolin_runtime kerolin_test_support GTest::gtest_main)
kerolin_warnings(runtime_timer_display_tests)
gtest_discover_tests(runtime_timer_display_tests DISCOVERY_MODE PRE_TEST
                     PROPERTIES RESOURCE_LOCK x_focus)
