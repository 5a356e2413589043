# The system key-state table and the multimedia joystick functions, which the input devices read
# when the input module cannot be had.
target_sources(kerolin_platform_system PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/KeyState.cpp ${CMAKE_CURRENT_LIST_DIR}/Joystick.cpp)
