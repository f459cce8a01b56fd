# VELTRA_HERMETIC: whether a program honours the hermetic overrides of the
# tests (platform/testoverrides.h). Off unless set on the program or on a
# folder above its CMakeLists.txt: the programs players get are built with it
# off, tests, benchmarks, stand-ins and tools with it on.
define_property(TARGET PROPERTY VELTRA_HERMETIC INHERITED
  BRIEF_DOCS "Links the gate that honours the hermetic overrides"
  FULL_DOCS "See platform/include/platform/testoverrides.h")
define_property(DIRECTORY PROPERTY VELTRA_HERMETIC INHERITED
  BRIEF_DOCS "Default of the programs' VELTRA_HERMETIC below this folder"
  FULL_DOCS "See platform/include/platform/testoverrides.h")

# Warnings and sanitizers for every target of ours.
function(veltra_target_defaults target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-unused-parameter)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_UNITY_BUILD)
      # A source's own types in an anonymous namespace are fine; in a unity
      # unit every source looks like an included header to this warning.
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
    endif()
  endif()
  if(VELTRA_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(VELTRA_TSAN)
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=thread)
  endif()
  if(VELTRA_FUZZ)
    # Coverage for libFuzzer in every library; the fuzz programs add the
    # fuzzer's own main (tests/fuzz).
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined
      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# veltra_add_player_program(NAME LIBRARY RESOURCE_SCRIPT)
# The program players get and its hermetic twin NAME_hermetic for the tests
# and the demo: the same objects over LIBRARY, linked with the other gate of
# the overrides (platform/testoverrides.h). On Windows both are window
# programs with their icons and manifest from resources/RESOURCE_SCRIPT
# (windres finds the icons and manifest it names in resources/).
function(veltra_add_player_program name library resource_script)
  # main.cpp compiled once, its object linked into both.
  add_library(${name}_main OBJECT main.cpp)
  target_link_libraries(${name}_main PRIVATE ${library})
  veltra_target_defaults(${name}_main)
  foreach(program ${name} ${name}_hermetic)
    add_executable(${program} $<TARGET_OBJECTS:${name}_main>)
    target_link_libraries(${program} PRIVATE ${library})
    veltra_target_defaults(${program})
    if(WIN32)
      set_target_properties(${program} PROPERTIES WIN32_EXECUTABLE ON)
      target_sources(${program} PRIVATE ${CMAKE_SOURCE_DIR}/resources/${resource_script})
      target_include_directories(${program} PRIVATE ${CMAKE_SOURCE_DIR}/resources)
    endif()
  endforeach()
  set_target_properties(${name}_hermetic PROPERTIES VELTRA_HERMETIC ON)
endfunction()

# veltra_add_test(NAME SOURCES ... LIBS ... [GUI] [LABELS ...])
# One GoogleTest executable registered with CTest test by test. GUI tests get
# the main that starts a toolkit application (needs a display, e.g. Xvfb).
function(veltra_add_test name)
  cmake_parse_arguments(T "GUI;NO_MAIN" "TIMEOUT" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  if(T_GUI)
    # The GUI main's object first: see tests/support/test_main_gui.cpp.
    add_executable(${name} $<TARGET_OBJECTS:veltra_test_main_gui> ${T_SOURCES})
  else()
    add_executable(${name} ${T_SOURCES})
  endif()
  veltra_target_defaults(${name})
  if(T_NO_MAIN)
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  elseif(T_GUI)
    # Its usage requirements only: its object is already among the sources.
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock Veltra::ui veltra_test_includes
      veltra_test_support veltra_test_support_gui)
    if(VELTRA_SANITIZE)
      # The vptr check misfires inside WebKit's JavaScript engine.
      target_compile_options(${name} PRIVATE -fno-sanitize=vptr)
    endif()
  elseif(TARGET veltra_test_main)
    target_link_libraries(${name} PRIVATE ${T_LIBS} veltra_test_main)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # Tests find the programs they start (service, stand-in game, tools) here.
  target_compile_definitions(${name} PRIVATE
    VELTRA_BIN_DIR="${CMAKE_BINARY_DIR}/bin" VELTRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(CMAKE_CROSSCOMPILING)
    # Cross-built tests run under the emulator and are discovered by the caller.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
  else()
    # PROPERTIES: more test properties, e.g. FIXTURES_REQUIRED of a server.
    gtest_discover_tests(${name}
      PROPERTIES TIMEOUT ${T_TIMEOUT} ${T_PROPERTIES} LABELS "${T_LABELS}"
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# veltra_expose_folders(TARGET SCOPE FOLDER...)
# Gives TARGET an include folder of its own that holds only the named source
# folders (as links, under the same relative names), so that
# `#include "common/crypt.h"` resolves for exactly the targets that link the
# library owning that folder. SCOPE is PUBLIC, PRIVATE or INTERFACE.
function(veltra_expose_folders target scope)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  foreach(folder ${ARGN})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()


# veltra_wx_target(TARGET ALIAS COMPONENT...)
# wxWidgets' finder hands back flags, not a target: wraps the flags of the
# named components into the interface library TARGET (and ALIAS).
function(veltra_wx_target target alias)
  find_package(wxWidgets 3.2 REQUIRED COMPONENTS ${ARGN})
  if(WIN32)
    veltra_wx_console_programs()
  endif()
  # A part without the GUI comes with wxUSE_GUI=0, which would reach the
  # GUI code above it through the usage requirements: every unit of ours
  # sees the toolkit's headers alike, and the cut is in what links.
  list(FILTER wxWidgets_DEFINITIONS EXCLUDE REGEX "^wxUSE_GUI=0$")
  list(FILTER wxWidgets_CXX_FLAGS EXCLUDE REGEX "^-DwxUSE_GUI=0$")
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
  target_compile_definitions(${target} INTERFACE ${wxWidgets_DEFINITIONS})
  # Compiler flags only: the Windows resource compiler takes none of them.
  target_compile_options(${target} INTERFACE "$<$<COMPILE_LANGUAGE:C,CXX>:${wxWidgets_CXX_FLAGS}>")
  target_link_libraries(${target} INTERFACE ${wxWidgets_LIBRARIES})
  add_library(${alias} ALIAS ${target})
endfunction()
