# Shared build rules: warnings, platform layers, and test suites.

set(KIV_WARNINGS -Wall -Wextra -Wno-unused-parameter)

# Every layer and the library itself see the one export macro.
set(KIV_EXPORT_INCLUDE ${PROJECT_SOURCE_DIR}/src/platform/export/include)

# kiv_platform_layer(<name> [DEPS <layer>...] [LIBS <target>...])
# An object library from every .cpp below the calling folder, with its headers
# under include/. Other layers are reached by include path only: the objects
# are folded into the shared library exactly once, so each process-wide
# singleton exists once. LIBS are what the layer's sources call; they stay
# private to the shared library.
function(kiv_platform_layer name)
  cmake_parse_arguments(ARG "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(target kivplat_${name})
  if(NOT srcs)
    # A layer whose headers land before its sources still configures.
    set(srcs ${CMAKE_CURRENT_BINARY_DIR}/empty_${name}.cpp)
    file(WRITE ${srcs} "")
  endif()
  add_library(${target} OBJECT ${srcs})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    $<BUILD_INTERFACE:${KIV_EXPORT_INCLUDE}>)
  target_compile_options(${target} PRIVATE ${KIV_WARNINGS})
  foreach(dep IN LISTS ARG_DEPS)
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src/platform/${dep}/include>)
  endforeach()
  target_link_libraries(${target} PUBLIC Boost::headers PRIVATE Threads::Threads ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY KIV_PLATFORM_LAYERS ${target})
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    set_property(GLOBAL APPEND PROPERTY KIV_PLATFORM_INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
endfunction()

# kiv_test_suite(<name> <sources>...): one GoogleTest program; CTest runs every
# test case in its own process because the library keeps process-wide state.
function(kiv_test_suite name)
  add_executable(${name} ${ARGN})
  target_compile_options(${name} PRIVATE ${KIV_WARNINGS})
  target_link_libraries(${name} PRIVATE kivtest_support kivstore GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT 300 ENVIRONMENT "KIVSTORE_ROOT=${KIV_SOURCE_ROOT}")
endfunction()
