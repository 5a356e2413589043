# Forms, the label and the application object over SDL: windows with a software renderer, text
# through SDL2_ttf with fonts found by fontconfig.
add_library(kerolin_toolkit STATIC
    ${CMAKE_CURRENT_LIST_DIR}/Controls.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Forms.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Application.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sdl/DisplayWait.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sdl/FormWindow.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sdl/TextEngine.cpp
)
target_include_directories(kerolin_toolkit PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kerolin_toolkit
    PUBLIC kerolin_toolkit_core kerolin_platform_system
    PRIVATE PkgConfig::SDL2 PkgConfig::SDL2_TTF PkgConfig::FONTCONFIG)
kerolin_warnings(kerolin_toolkit)
