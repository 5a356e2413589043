# Named collection items, the library loader, the window-procedure hook and the message table.

# A small module for the loader to load. LoadLibraryA maps "KerolinTestMod.dll" to this file,
# which lands beside the test program like the real back-end modules beside the program.
add_library(libkerolintestmod SHARED ${CMAKE_CURRENT_LIST_DIR}/KerolinTestModule.cpp)
set_target_properties(libkerolintestmod PROPERTIES OUTPUT_NAME kerolintestmod PREFIX lib)
kerolin_warnings(libkerolintestmod)

add_executable(runtime_support_tests
    ${CMAKE_CURRENT_LIST_DIR}/DXConstsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HashCollectionTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LibraryTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SubClassTest.cpp
)
target_link_libraries(runtime_support_tests PRIVATE kerolin_runtime GTest::gtest_main
                      ${CMAKE_DL_LIBS})
target_compile_definitions(runtime_support_tests PRIVATE
    KEROLIN_TEST_MODULE_FILE="$<TARGET_FILE_NAME:libkerolintestmod>")
add_dependencies(runtime_support_tests libkerolintestmod)
kerolin_warnings(runtime_support_tests)
gtest_discover_tests(runtime_support_tests DISCOVERY_MODE PRE_TEST)
