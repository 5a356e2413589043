# Force-feedback tests: the effect trees of the input devices and their stored form, the effect
# objects and motors of the input back end, and rumble on SDL virtual pads.
add_executable(forcefeedback_tests
    ${CMAKE_CURRENT_LIST_DIR}/ForceFeedbackBackendTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ForceFeedbackRumbleTest.cpp
)
target_link_libraries(forcefeedback_tests PRIVATE kerolin_dinput_sdl GTest::gtest_main)
kerolin_warnings(forcefeedback_tests)
gtest_discover_tests(forcefeedback_tests)
