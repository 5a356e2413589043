# The shapes of target the folders' CMakeLists.txt files repeat, written once.

# kerolin_hidden_symbols(<target>...): nothing leaves the targets but what is exported by name,
# so a module loaded beside the program shows only its creation function.
function(kerolin_hidden_symbols)
    foreach(target ${ARGN})
        set_target_properties(${target} PROPERTIES
            CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    endforeach()
endfunction()

# kerolin_module(<name> SOURCES <files> LIBRARIES <libs>): a back-end module the program loads at
# run time. It lands beside the program as lib<name>.so, exports only what its sources export by
# name, resolves every symbol at link time, and installs under lib/kerolin. The static libraries
# linked into it (the toolkit, the wave container) are shared with the program and built with
# their symbols visible, so the linker hides whatever it takes from them.
function(kerolin_module name)
    cmake_parse_arguments(PARSE_ARGV 1 MODULE "" "" "SOURCES;LIBRARIES")
    add_library(${name} MODULE ${MODULE_SOURCES})
    target_link_libraries(${name} PRIVATE ${MODULE_LIBRARIES})
    set_target_properties(${name} PROPERTIES PREFIX lib OUTPUT_NAME ${name})
    target_link_options(${name} PRIVATE -Wl,--no-undefined -Wl,--exclude-libs,ALL)
    kerolin_hidden_symbols(${name})
    kerolin_warnings(${name})
    install(TARGETS ${name} LIBRARY DESTINATION lib/kerolin)
endfunction()

# kerolin_add_test(<name> SOURCES <files> LIBRARIES <libs>
#                  [OWN_MAIN] [DEPENDS <targets>] [DEFINITIONS <defs>] [PROPERTIES <props>]):
# a GoogleTest program whose tests CTest finds when it runs them. OWN_MAIN: the sources bring
# their own main() instead of GoogleTest's. DEPENDS: targets the tests start or load (the
# program, the back-end modules). PROPERTIES: test properties, such as RESOURCE_LOCK x_focus
# for tests whose window takes the focus.
function(kerolin_add_test name)
    cmake_parse_arguments(PARSE_ARGV 1 TEST "OWN_MAIN" ""
                          "SOURCES;LIBRARIES;DEPENDS;DEFINITIONS;PROPERTIES")
    add_executable(${name} ${TEST_SOURCES})
    if(TEST_OWN_MAIN)
        target_link_libraries(${name} PRIVATE ${TEST_LIBRARIES} GTest::gtest)
    else()
        target_link_libraries(${name} PRIVATE ${TEST_LIBRARIES} GTest::gtest_main)
    endif()
    if(TEST_DEFINITIONS)
        target_compile_definitions(${name} PRIVATE ${TEST_DEFINITIONS})
    endif()
    if(TEST_DEPENDS)
        add_dependencies(${name} ${TEST_DEPENDS})
    endif()
    kerolin_warnings(${name})
    if(TEST_PROPERTIES)
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${TEST_PROPERTIES})
    else()
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
    endif()
endfunction()
