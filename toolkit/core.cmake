# Object model (persistent objects, components, collections, streams, property tables, class
# registry) and the "TPF0" component streaming. No SDL here.
add_library(kerolin_toolkit_core STATIC
    ${CMAKE_CURRENT_LIST_DIR}/SysUtils.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Component.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Collection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Stream.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FileStream.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Writer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Reader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ComponentResource.cpp
)
target_include_directories(kerolin_toolkit_core PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_compile_features(kerolin_toolkit_core PUBLIC cxx_std_20)
kerolin_warnings(kerolin_toolkit_core)
