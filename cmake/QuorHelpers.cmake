# The one way every folder declares its plug-ins and its tests.
#
#   quor_add_plugin(<target> OUTPUT_NAME <name> SOURCES <src>... [LINK <lib>...]
#                   [VERSION <version>] [SONAME <soname>])
#     A module the editor loads by path: lib<name>.so in <build>/bin, linked
#     with the request frame and LINK. With VERSION it is a versioned shared
#     library instead, for a module that programs may also link directly:
#     lib<name>.so.<version> with the link lib<name>.so, and
#     lib<name>.so.<version> as its shared-object name. Otherwise SONAME,
#     when given, is the shared-object name. The entry wiring in its sources
#     follows core/include/quor/frame/plugin.h.
#
#   quor_install_module(<target>...)
#     Installs deliverables the editor finds in its modules folder (plug-ins,
#     libQuorCore, the speech server) into QUOR_INSTALL_MODULESDIR, component
#     "modules", with the run-time search path $ORIGIN: installed, they find
#     each other and what ships beside them there. The build tree keeps its
#     own search path. Test modules are never installed.
#
#   quor_add_test(<target> SOURCES <src>... [LINK <lib>...] [LABELS <label>...]
#                 [INCLUDES <dir>...] [DEFINITIONS <def>...] [DEPENDS <target>...]
#                 [OUTPUT_DIRECTORY <dir>] [EMULATOR <command>...]
#                 [PROPERTIES <prop> <value>...]
#                 [DISCOVERY <gtest_discover_tests option>...] [NO_MAIN] [NO_DISCOVERY])
#     A GoogleTest program whose tests CTest discovers. Every test carries the
#     labels given, by default the name of the top-level folder it lives in
#     (so `ctest -L templates` runs the templates tests). The program links the
#     shared test support (quor_test_support.h) and GoogleTest's main unless
#     NO_MAIN; INCLUDES are private include folders, DEFINITIONS compile
#     definitions (paths of built targets as generator expressions), DEPENDS
#     targets built before it. OUTPUT_DIRECTORY puts the program there
#     instead of <build>/bin; EMULATOR is a command that runs the program
#     (for discovery and for every test), with the program and its arguments
#     after it. PROPERTIES are passed on to every discovered test; DISCOVERY
#     holds further options of gtest_discover_tests (NO_PRETTY_VALUES,
#     DISCOVERY_MODE PRE_TEST). With NO_DISCOVERY the program is only built:
#     its runs are declared with quor_add_test_run.
#
#   quor_add_test_run(<name> COMMAND <command>... [LABELS <label>...]
#                     [PROPERTIES <prop> <value>...])
#     One test that runs a command (a test program through a wrapper script,
#     a script), labelled like quor_add_test's tests.

# Sets the variable named `labels`, unless it holds some already, to the name
# of the top-level folder the calling CMakeLists.txt lives in.
function(quor_folder_label labels)
  if(NOT "${${labels}}" STREQUAL "")
    return()
  endif()
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" top "${rel}")
  set(${labels} ${top} PARENT_SCOPE)
endfunction()

function(quor_add_plugin target)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME;SONAME;VERSION" "SOURCES;LINK" ${ARGN})
  if(NOT ARG_OUTPUT_NAME OR NOT ARG_SOURCES)
    message(FATAL_ERROR "quor_add_plugin(${target}): OUTPUT_NAME and SOURCES are required")
  endif()
  if(ARG_VERSION)
    add_library(${target} SHARED ${ARG_SOURCES})
    set_target_properties(${target} PROPERTIES VERSION ${ARG_VERSION} SOVERSION ${ARG_VERSION})
  else()
    add_library(${target} MODULE ${ARG_SOURCES})
  endif()
  target_link_libraries(${target} PRIVATE QuorFrame ${ARG_LINK})
  set_target_properties(${target} PROPERTIES PREFIX "lib" OUTPUT_NAME ${ARG_OUTPUT_NAME})
  if(ARG_SONAME AND NOT ARG_VERSION)
    target_link_options(${target} PRIVATE "LINKER:-soname,${ARG_SONAME}")
  endif()
endfunction()

function(quor_install_module)
  find_program(QUOR_PATCHELF patchelf)
  set(dir "${QUOR_INSTALL_MODULESDIR}")
  if(NOT IS_ABSOLUTE "${dir}")
    set(dir "\${CMAKE_INSTALL_PREFIX}/${dir}")
  endif()
  foreach(target ${ARGN})
    # Copied as files rather than installed as targets: a target CMake
    # installs gets room reserved in its build-tree search path for the
    # installed one (an empty entry, which the loader reads as the current
    # folder). The installed copy gets its search path from patchelf.
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      install(PROGRAMS $<TARGET_FILE:${target}> DESTINATION ${QUOR_INSTALL_MODULESDIR} COMPONENT modules)
    else()
      set(files $<TARGET_FILE:${target}>)
      get_target_property(version ${target} VERSION)
      if(version)
        # The real file, its shared-object name and the plain name (links).
        list(APPEND files $<TARGET_SONAME_FILE:${target}> $<TARGET_LINKER_FILE:${target}>)
      endif()
      install(FILES ${files} DESTINATION ${QUOR_INSTALL_MODULESDIR} COMPONENT modules)
    endif()
    install(CODE "
      set(file \"\$ENV{DESTDIR}${dir}/$<TARGET_FILE_NAME:${target}>\")
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" \"\${file}\" RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
          message(FATAL_ERROR \"strip failed on \${file}\")
        endif()
      endif()
      if(NOT EXISTS \"${QUOR_PATCHELF}\")
        message(FATAL_ERROR \"patchelf is needed to install \${file} (scripts/setup.sh installs it)\")
      endif()
      execute_process(COMMAND \"${QUOR_PATCHELF}\" --set-rpath \"\\\$ORIGIN\" \"\${file}\" RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR \"patchelf could not set the search path of \${file}\")
      endif()" COMPONENT modules)
  endforeach()
endfunction()

function(quor_add_test target)
  cmake_parse_arguments(ARG "NO_MAIN;NO_DISCOVERY" "OUTPUT_DIRECTORY"
    "SOURCES;LINK;LABELS;INCLUDES;DEFINITIONS;DEPENDS;EMULATOR;PROPERTIES;DISCOVERY" ${ARGN})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "quor_add_test(${target}): SOURCES is required")
  endif()
  quor_folder_label(ARG_LABELS)
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LINK} QuorTestSupport GTest::gtest)
  if(NOT ARG_NO_MAIN)
    target_link_libraries(${target} PRIVATE GTest::gtest_main)
  endif()
  if(ARG_INCLUDES)
    target_include_directories(${target} PRIVATE ${ARG_INCLUDES})
  endif()
  if(ARG_DEFINITIONS)
    target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
  endif()
  if(ARG_DEPENDS)
    add_dependencies(${target} ${ARG_DEPENDS})
  endif()
  if(ARG_OUTPUT_DIRECTORY)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY})
  endif()
  if(ARG_EMULATOR)
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${ARG_EMULATOR}")
  endif()
  if(NOT ARG_NO_DISCOVERY)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 ${ARG_DISCOVERY}
      PROPERTIES LABELS "${ARG_LABELS}" ${ARG_PROPERTIES})
  endif()
endfunction()

function(quor_add_test_run name)
  cmake_parse_arguments(ARG "" "" "COMMAND;LABELS;PROPERTIES" ${ARGN})
  if(NOT ARG_COMMAND)
    message(FATAL_ERROR "quor_add_test_run(${name}): COMMAND is required")
  endif()
  quor_folder_label(ARG_LABELS)
  add_test(NAME ${name} COMMAND ${ARG_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" ${ARG_PROPERTIES})
endfunction()
