# Force-feedback tests: the effect objects and motors of the input back end (also on SDL virtual
# pads that rumble), the effect trees of the input devices with their stored form, and trees
# driving a rumbling pad through the hub and the input module.
add_executable(forcefeedback_tests
    ${CMAKE_CURRENT_LIST_DIR}/ForceFeedbackBackendTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ForceFeedbackRumblePad.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ForceFeedbackRumbleTest.cpp
)
target_link_libraries(forcefeedback_tests PRIVATE kerolin_dinput_sdl GTest::gtest_main)
# The trees need the input tests' forms and fake devices.
if(TARGET kerolin_input_test_support AND TARGET kerolin_test_virtual_pad)
    target_sources(forcefeedback_tests PRIVATE
        ${CMAKE_CURRENT_LIST_DIR}/ForceFeedbackTreeTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ForceFeedbackJoystickTest.cpp
    )
    target_link_libraries(forcefeedback_tests PRIVATE
        kerolin_input_test_support kerolin_test_virtual_pad)
    # The hub loads libdinput.so from beside the test.
    add_dependencies(forcefeedback_tests dinput)
endif()
kerolin_warnings(forcefeedback_tests)
gtest_discover_tests(forcefeedback_tests DISCOVERY_MODE PRE_TEST)
