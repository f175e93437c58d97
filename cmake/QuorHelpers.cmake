# The one way every folder declares its plug-ins and its tests.
#
#   quor_add_plugin(<target> OUTPUT_NAME <name> SOURCES <src>... [LINK <lib>...] [SONAME <soname>])
#     A module the editor loads by path: lib<name>.so in <build>/bin, linked
#     with the request frame and LINK, with <soname> as its shared-object
#     name when given. The entry wiring in its sources follows
#     core/include/quor/frame/plugin.h.
#
#   quor_add_test(<target> SOURCES <src>... [LINK <lib>...] [LABELS <label>...]
#                 [DEFINITIONS <def>...] [DEPENDS <target>...] [PROPERTIES <prop> <value>...]
#                 [NO_MAIN])
#     A GoogleTest program whose tests CTest discovers. Every test carries the
#     labels given, by default the name of the top-level folder it lives in
#     (so `ctest -L templates` runs the templates tests). The program links the
#     shared test support (quor_test_support.h) and GoogleTest's main unless
#     NO_MAIN; DEFINITIONS are compile definitions (paths of built targets
#     as generator expressions), DEPENDS are targets built before it, and
#     PROPERTIES are passed on to every discovered test.

function(quor_folder_label out)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" top "${rel}")
  set(${out} ${top} PARENT_SCOPE)
endfunction()

function(quor_add_plugin target)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME;SONAME" "SOURCES;LINK" ${ARGN})
  if(NOT ARG_OUTPUT_NAME OR NOT ARG_SOURCES)
    message(FATAL_ERROR "quor_add_plugin(${target}): OUTPUT_NAME and SOURCES are required")
  endif()
  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE QuorFrame ${ARG_LINK})
  set_target_properties(${target} PROPERTIES PREFIX "lib" OUTPUT_NAME ${ARG_OUTPUT_NAME})
  if(ARG_SONAME)
    target_link_options(${target} PRIVATE "LINKER:-soname,${ARG_SONAME}")
  endif()
endfunction()

function(quor_add_test target)
  cmake_parse_arguments(ARG "NO_MAIN" "" "SOURCES;LINK;LABELS;DEFINITIONS;DEPENDS;PROPERTIES" ${ARGN})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "quor_add_test(${target}): SOURCES is required")
  endif()
  if(NOT ARG_LABELS)
    quor_folder_label(ARG_LABELS)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LINK} QuorTestSupport GTest::gtest)
  if(NOT ARG_NO_MAIN)
    target_link_libraries(${target} PRIVATE GTest::gtest_main)
  endif()
  if(ARG_DEFINITIONS)
    target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
  endif()
  if(ARG_DEPENDS)
    add_dependencies(${target} ${ARG_DEPENDS})
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}" ${ARG_PROPERTIES})
endfunction()
