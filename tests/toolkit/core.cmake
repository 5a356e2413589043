# Object model and component streaming.
add_executable(toolkit_core_tests
    ${CMAKE_CURRENT_LIST_DIR}/SysUtilsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ComponentTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CollectionTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StreamTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StreamingTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NestedStreamTest.cpp
)
target_link_libraries(toolkit_core_tests PRIVATE kerolin_toolkit_core GTest::gtest_main)
kerolin_warnings(toolkit_core_tests)
gtest_discover_tests(toolkit_core_tests)
