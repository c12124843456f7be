# Shared build settings and the helpers every library, test and benchmark uses.

find_program(QUILLMAR_CCACHE ccache)
if(QUILLMAR_CCACHE)
  # Precompiled headers need the sloppiness for ccache to reuse results.
  set(CMAKE_CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND}" -E env
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      "${QUILLMAR_CCACHE}")
endif()

# lld (Debian's lld package) links the test programs several times faster than GNU ld.
find_program(QUILLMAR_LLD ld.lld)
if(QUILLMAR_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Debian's GCC links with --as-needed and clang's driver does not: clang's programs would load
# every shared library their link names, used or not (Qt D-Bus behind the keychain's module, for
# one). Both link the same way.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_link_options(LINKER:--as-needed)
endif()

set(CMAKE_AUTOMOC ON)
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)

if(QUILLMAR_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  # Each batch instantiates and compiles again the templates and inline code of the headers
  # its sources share: two 16-source batches of the runtime's tests took 65 + 63 CPU seconds,
  # one batch of the same 32 sources 103 s (3.1 GB at -O1); two of the runtime services'
  # 34 + 34 s, one 57 s (1.8 GB).
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 32)
  # Anonymous namespaces of the sources in one batch merge into one. Each source sees its
  # own value of QUILLMAR_UNITY_ID: a file-local name that must stay apart from a namesake
  # in another source goes in `namespace QUILLMAR_UNITY_ID` inside its anonymous namespace
  # (outside unity builds that is an ordinary name). The unity build that CI runs reports
  # such clashes; most are two copies of one helper, which belongs in a shared header.
  set(CMAKE_UNITY_BUILD_UNIQUE_ID QUILLMAR_UNITY_ID)
endif()

# Strict flags, linked by every project target.
add_library(quillmar_flags INTERFACE)
target_compile_options(quillmar_flags INTERFACE -Wall -Wextra -Wnon-virtual-dtor -Wold-style-cast)
if(QUILLMAR_WERROR)
  target_compile_options(quillmar_flags INTERFACE -Werror)
  # GCC's maybe-uninitialized depends on the optimisation level: it stays a warning (clang,
  # which builds the fuzz targets, has no such option).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(quillmar_flags INTERFACE -Wno-error=maybe-uninitialized)
  endif()
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC collects its own garbage each time its heap has grown by the machine's default share
  # (from 128 MB, doubling): in the unity batches, whose heap reaches 2 to 3 GB, that was 8 to 10 %
  # of each compile. Collecting first at 512 MB and then only after the heap has grown elevenfold
  # leaves one collection per batch at most, for about a fifth more memory at the peak (a
  # runtime batch 1.9 -> 2.3 GB, the protocol messages 2.2 -> 2.9 GB); the code is the same.
  # A second collection (after fourfold growth) still took 4 to 6 % of the dearest test
  # batches: the hub's tests 66.2 -> 61.8 CPU s without it, the supervisor runtime's 62.8 ->
  # 60.0 s, for 5 % more memory (2 274 -> 2 419 MB, 2 289 -> 2 406 MB).
  target_compile_options(quillmar_flags INTERFACE --param=ggc-min-heapsize=524288 --param=ggc-min-expand=1000)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # libstdc++ 12's std::stable_sort calls std::get_temporary_buffer, which it marks deprecated
  # itself, and clang reports that at every sort. Without __DEPRECATED the library leaves its
  # own marks out; Qt's and the project's deprecations are still reported.
  target_compile_options(quillmar_flags INTERFACE -U__DEPRECATED)
endif()
if(QUILLMAR_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC takes a source included into a unity batch for a header: a coroutine's frame that
  # holds a file-local type then reads as a header's class with a field of another file's
  # anonymous type. Each source still builds on its own without this.
  target_compile_options(quillmar_flags INTERFACE -Wno-subobject-linkage)
endif()
# Release builds put each function and object in a section of its own, so that the program's
# link can drop what nothing uses and lay out the code a start runs together (see the
# program's link options in QuillmarCompanion/CMakeLists.txt). Other builds leave it out: their
# objects stay as the compiler cache holds them, and only the shipped program needs the layout.
target_compile_options(quillmar_flags INTERFACE
  "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-ffunction-sections;-fdata-sections>")
target_compile_definitions(quillmar_flags INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_CONTEXTLESS_CONNECT
  QT_USE_QSTRINGBUILDER QT_NO_KEYWORDS)
if(QUILLMAR_SANITIZE)
  target_compile_options(quillmar_flags INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(quillmar_flags INTERFACE -fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12's null-pointer checks make a constant expression of Qt's string views over
    # char16_t arrays fail ("is not a constant expression"); the other checks stay.
    target_compile_options(quillmar_flags INTERFACE
      -fno-sanitize=null,nonnull-attribute,returns-nonnull-attribute)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Clang 14's function-type check cannot place its data beside coroutine frames ("Cannot
    # represent a difference across sections").
    target_compile_options(quillmar_flags INTERFACE -fno-sanitize=function)
  endif()
endif()

set(QUILLMAR_COMMON_PCH
  <QString> <QStringList> <QByteArray> <QList> <QHash> <QMap>
  <QJsonObject> <QJsonArray> <QJsonValue> <QJsonDocument>
  <QUuid> <QDateTime> <QLoggingCategory>
  <optional> <variant> <functional> <memory> <utility> <vector>)

# One precompiled header for every library and one for every test executable, built once
# and reused (a per-target header would be compiled again for each of them).
file(WRITE "${PROJECT_BINARY_DIR}/quillmar_pch.cpp" "// Carries the shared precompiled header.\n")
add_library(quillmar_pch STATIC "${PROJECT_BINARY_DIR}/quillmar_pch.cpp")
target_link_libraries(quillmar_pch PRIVATE quillmar_flags Qt6::Core)
target_precompile_headers(quillmar_pch PRIVATE ${QUILLMAR_COMMON_PCH})
set_target_properties(quillmar_pch PROPERTIES UNITY_BUILD OFF)

add_library(quillmar_test_pch STATIC "${PROJECT_BINARY_DIR}/quillmar_pch.cpp")
target_link_libraries(quillmar_test_pch PRIVATE quillmar_flags Qt6::Core GTest::gtest GTest::gmock)
target_precompile_headers(quillmar_test_pch PRIVATE ${QUILLMAR_COMMON_PCH} <gtest/gtest.h> <gmock/gmock.h>)
set_target_properties(quillmar_test_pch PROPERTIES UNITY_BUILD OFF)

# Test code is compiled at -Og where a CI build is at -O1 (scripts/test, which CI runs, builds
# everything at -Og): the tests' own sources are more than half of the build's CPU time, most of
# it spent in the optimiser on their long straight-line bodies, and -Og leaves out the -O1
# passes that cost the most there (the same batches, compiled side by side: the runtime tests'
# second batch 65 -> 50 CPU s, the view tests' 47 -> 39 s, the protocol message tests' 31 ->
# 26 s). Other builds (-O0, -Og, Release) compile tests at their own level.
set(QUILLMAR_TEST_OPTIMIZATION "")
if(CMAKE_BUILD_TYPE STREQUAL "CI" AND CMAKE_CXX_FLAGS_CI MATCHES "^ *-O1 *$")
  set(QUILLMAR_TEST_OPTIMIZATION -Og)
endif()

# quillmar_test_code(TARGET)
# TARGET is test code: a test executable, a window probe or the precompiled header they load.
function(quillmar_test_code name)
  if(QUILLMAR_TEST_OPTIMIZATION)
    target_compile_options(${name} PRIVATE ${QUILLMAR_TEST_OPTIMIZATION})
  endif()
endfunction()
quillmar_test_code(quillmar_test_pch)

# quillmar_moc_unit_holds_code(TARGET OUT [INCLUDING REGEX])
# Whether the one file that compiles what moc wrote for TARGET's headers holds code: true when
# a header among TARGET's sources, or named like one of its sources beside it (the headers
# AUTOMOC reads), declares Q_OBJECT, Q_GADGET or Q_NAMESPACE (and, with INCLUDING, also has an
# #include line matching REGEX), unless the source beside it includes that header's moc file
# ("moc_<name>.cpp" at its end, as the project's sources do) or another of TARGET's sources
# does (a test fixture's header with no source of its own). Moc output of a source file is
# included by that source and compiled with it, not in that file.
function(quillmar_moc_unit_holds_code name out)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "INCLUDING" "")
  get_target_property(sources ${name} SOURCES)
  get_target_property(source_dir ${name} SOURCE_DIR)
  set(holds FALSE)
  set(included_mocs "")
  set(included_mocs_read FALSE)
  foreach(source IN LISTS sources)
    if(source MATCHES "^\\$<" OR NOT source MATCHES "\\.(cpp|h)$")
      continue()
    endif()
    if(NOT IS_ABSOLUTE "${source}")
      set(source "${source_dir}/${source}")
    endif()
    string(REGEX REPLACE "\\.cpp$" ".h" header "${source}")
    if(NOT EXISTS "${header}")
      continue()
    endif()
    # A source that includes its header's moc file compiles that code itself.
    string(REGEX REPLACE "\\.h$" ".cpp" own_source "${header}")
    get_filename_component(stem "${header}" NAME_WE)
    if(EXISTS "${own_source}")
      file(STRINGS "${own_source}" own_moc REGEX "^#include \"moc_${stem}\\.cpp\"" LIMIT_COUNT 1)
      if(own_moc)
        continue()
      endif()
    endif()
    file(STRINGS "${header}" marks REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE" LIMIT_COUNT 1)
    if(marks AND NOT EXISTS "${own_source}")
      # Read once, for the first header without a source of its own that moc reads.
      if(NOT included_mocs_read)
        set(included_mocs_read TRUE)
        foreach(other IN LISTS sources)
          if(other MATCHES "^\\$<" OR NOT other MATCHES "\\.cpp$")
            continue()
          endif()
          if(NOT IS_ABSOLUTE "${other}")
            set(other "${source_dir}/${other}")
          endif()
          file(STRINGS "${other}" lines REGEX "^#include \"moc_[A-Za-z0-9_]+\\.cpp\"")
          foreach(line IN LISTS lines)
            string(REGEX REPLACE "^#include \"(moc_[A-Za-z0-9_]+)\\.cpp\".*" "\\1" included "${line}")
            list(APPEND included_mocs "${included}")
          endforeach()
        endforeach()
      endif()
      if("moc_${stem}" IN_LIST included_mocs)
        continue()
      endif()
    endif()
    if(marks AND ARG_INCLUDING)
      file(STRINGS "${header}" marks REGEX "^#include .*(${ARG_INCLUDING})" LIMIT_COUNT 1)
    endif()
    if(marks)
      set(holds TRUE)
      break()
    endif()
  endforeach()
  set(${out} ${holds} PARENT_SCOPE)
endfunction()

# quillmar_moc_unit_pch(TARGET [INCLUDING REGEX])
# The file that compiles what moc wrote for TARGET's headers loads the precompiled header
# TARGET reuses only when it holds code (with INCLUDING, only when those headers include one
# matching REGEX, for a header much larger than what they read): for most targets it holds
# nothing, and loading the header (well over 100 MB) for it took about a second each, more
# than all of them spend on moc's code; the 31 of the 34 that hold code which load it here
# took 146 CPU seconds without it, 91 s with it. CMake's AUTOMOC leaves the header out of that file whenever the target lists
# no header among its sources, so it is given here as the unity batches get it. Run once
# TARGET's sources and its header are settled; running it again follows a changed header.
function(quillmar_moc_unit_pch name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "INCLUDING" "")
  get_target_property(binary_dir ${name} BINARY_DIR)
  set(moc_unit "${binary_dir}/${name}_autogen/mocs_compilation.cpp")
  get_target_property(pch ${name} PRECOMPILE_HEADERS_REUSE_FROM)
  if(ARG_INCLUDING)
    quillmar_moc_unit_holds_code(${name} holds INCLUDING "${ARG_INCLUDING}")
  else()
    quillmar_moc_unit_holds_code(${name} holds)
  endif()
  # GCC's header of CMake's own naming; other compilers keep the file without it.
  if(NOT holds OR NOT pch OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set_source_files_properties("${moc_unit}" TARGET_DIRECTORY ${name} PROPERTIES
      SKIP_PRECOMPILE_HEADERS ON COMPILE_OPTIONS "" OBJECT_DEPENDS "")
    return()
  endif()
  get_target_property(pch_dir ${pch} BINARY_DIR)
  set(header "${pch_dir}/CMakeFiles/${pch}.dir/cmake_pch.hxx")
  set_source_files_properties("${moc_unit}" TARGET_DIRECTORY ${name} PROPERTIES
    SKIP_PRECOMPILE_HEADERS ON
    COMPILE_OPTIONS "-Winvalid-pch;-include;${header}"
    OBJECT_DEPENDS "${header}.gch")
endfunction()

# quillmar_reuse_pch(TARGET PCH)
# TARGET's sources use the shared precompiled header PCH; the file of moc's code only when it
# holds code (decided once the calling folder has added all of TARGET's sources).
function(quillmar_reuse_pch name pch)
  target_precompile_headers(${name} REUSE_FROM ${pch})
  # A deferred call reads its arguments when it runs: the name goes in as written now.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL quillmar_moc_unit_pch [[${name}]])")
endfunction()

# quillmar_add_library(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...] [QT Core Network ...]
#                      [PUBLISH path...])
# A static library for the folder that calls it, with the ALIAS Quillmar::<name minus
# "quillmar_">. DEPS are the project libraries its headers use (linked PUBLIC);
# PRIVATE_DEPS are libraries only its sources use, outside libraries among them.
#
# Sources include project headers by their path from the project root
# ("models/Coding/Coding.h"), but a library sees only its own folder and the folders of the
# libraries it links: each one publishes its folder through a link tree of its own under
# the build folder, so including a header of a library that is not linked fails to build.
# PUBLISH names the sub-folders and files (relative to the calling folder) a library
# publishes in place of its whole folder, for libraries that share one folder.
function(quillmar_add_library name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS;QT;PUBLISH")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quillmar_add_library(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "quillmar_add_library(${name}): no SOURCES")
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  string(REGEX REPLACE "^quillmar_" "" short "${name}")
  add_library(Quillmar::${short} ALIAS ${name})

  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  set(root "${PROJECT_BINARY_DIR}/include/${name}")
  if(NOT ARG_PUBLISH)
    set(ARG_PUBLISH ".")
  endif()
  foreach(published IN LISTS ARG_PUBLISH)
    if(published STREQUAL ".")
      set(link "${root}/${folder}")
      set(source "${CMAKE_CURRENT_SOURCE_DIR}")
    else()
      set(link "${root}/${folder}/${published}")
      set(source "${CMAKE_CURRENT_SOURCE_DIR}/${published}")
    endif()
    get_filename_component(parent "${link}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    if(NOT EXISTS "${link}")
      file(CREATE_LINK "${source}" "${link}" SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${name} PUBLIC "${root}")

  target_link_libraries(${name} PRIVATE quillmar_flags ${ARG_PRIVATE_DEPS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  foreach(module IN LISTS ARG_QT)
    target_link_libraries(${name} PUBLIC Qt6::${module})
  endforeach()
  quillmar_reuse_pch(${name} quillmar_pch)
endfunction()

# quillmar_add_module(NAME FILE_NAME SOURCES ... [DEPS ...])
# A module the program loads on first use (models/Foundation/LoadedModule.h): the shared
# library lib<FILE_NAME>.so in modules/ of the build tree, installed in <libdir>/quillmar.
# Its sources see the project root for the interface header; it links Qt and DEPS only,
# never a project library (those are static and built without position-independent code).
# Every target that links LIBRARY (the one that loads it) builds it first.
function(quillmar_add_module name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "FILE_NAME;LIBRARY" "SOURCES;DEPS")
  if(ARG_UNPARSED_ARGUMENTS OR NOT ARG_FILE_NAME OR NOT ARG_SOURCES OR NOT ARG_LIBRARY)
    message(FATAL_ERROR "quillmar_add_module(${name}): FILE_NAME, LIBRARY and SOURCES are needed")
  endif()
  add_library(${name} MODULE ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES
    OUTPUT_NAME "${ARG_FILE_NAME}"
    LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/modules"
    POSITION_INDEPENDENT_CODE ON
    UNITY_BUILD OFF
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE quillmar_flags ${ARG_DEPS})
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
  add_dependencies(${ARG_LIBRARY} ${name})
  include(GNUInstallDirs)
  install(TARGETS ${name} LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}/quillmar")
endfunction()

# The GUI test executables scripts/refresh-goldens runs, one file each in <build>/gui-tests/,
# written anew at every configure (none left of a target that is gone or joined a family).
file(REMOVE_RECURSE "${PROJECT_BINARY_DIR}/gui-tests")

# quillmar_add_tests(NAME [GUI] [SERIAL] [IN FAMILY [BATCH N]] SOURCES ... DEPS ...)
# The GoogleTest executable of one library; cases are listed when ctest runs. GUI tests
# (view libraries) run under a QApplication on the offscreen platform; their goldens are the
# calling folder's tests/golden/ (QUILLMAR_GOLDEN_DIR). SERIAL cases run while no other test
# runs (for the few whose outcome depends on a program answering within a fixed time).
#
# IN: the library's tests go into the test executable FAMILY that the tests of several
# libraries share (made by the first of them to be read, its executable in the folder above),
# in place of one of their own: one link, one file of moc's code and one main for all of them.
# ctest lists the same cases under the same names. In a unity build the sources of the
# members with the same BATCH (0 unless given) are compiled in one batch; members whose
# sources declare namesakes at file level take different batches (also an overload that one's
# later calls would take), and members whose test headers define an inline function of the
# same name and namespace as another's stay out: the link keeps one of the two. Members whose
# libraries load much that the others' never do (Qt's GUI, the model clients) stay out too:
# every case's process would load it. NAME stays a target that builds FAMILY. Not for SERIAL
# tests. GUI members make a GUI family (all its members GUI), whose goldens are each calling
# source's tests/golden/ (ViewHarness.h), which is its library's as above.
function(quillmar_add_tests name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "GUI;SERIAL" "IN;BATCH" "SOURCES;DEPS")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quillmar_add_tests(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(ARG_IN)
    if(ARG_SERIAL)
      message(FATAL_ERROR "quillmar_add_tests(${name}): IN is not for SERIAL tests")
    endif()
    set(gui "")
    if(ARG_GUI)
      set(gui GUI)
    endif()
    quillmar_add_family_tests(${name} ${ARG_IN} "${ARG_BATCH}" "${ARG_SOURCES}" "${ARG_DEPS}" ${gui})
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  quillmar_test_code(${name})
  if(ARG_GUI)
    set(support quillmar_testsupport_gui)
    target_compile_definitions(${name} PRIVATE QUILLMAR_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/golden")
    # Listed for scripts/refresh-goldens.
    file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/gui-tests/${name}" CONTENT "$<TARGET_FILE:${name}>\n")
  else()
    set(support quillmar_testsupport)
  endif()
  target_link_libraries(${name} PRIVATE quillmar_flags ${support} ${ARG_DEPS})
  quillmar_reuse_pch(${name} quillmar_test_pch)
  set(serial)
  if(ARG_SERIAL)
    set(serial RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120 ${serial})
endfunction()

# quillmar_add_family_tests(NAME FAMILY BATCH SOURCES DEPS)
# quillmar_add_tests(NAME IN FAMILY ...): the first member makes FAMILY in its folder, with
# its executable in the folder above (build/models/quillmar_models_tests for the models'
# libraries); the file of moc's code is settled once the whole tree is read, when every member
# has added its sources.
# GUI after DEPS: a family of GUI members (quillmar_add_tests(... GUI IN FAMILY ...)).
function(quillmar_add_family_tests name family batch sources deps)
  set(gui FALSE)
  if(ARGC GREATER 5 AND ARGV5 STREQUAL "GUI")
    set(gui TRUE)
  endif()
  if(NOT TARGET ${family})
    add_executable(${family})
    quillmar_test_code(${family})
    get_filename_component(parent "${CMAKE_CURRENT_BINARY_DIR}" DIRECTORY)
    set_target_properties(${family} PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY "${parent}"
      UNITY_BUILD_MODE GROUP
      QUILLMAR_GUI_FAMILY ${gui})
    if(gui)
      target_link_libraries(${family} PRIVATE quillmar_flags quillmar_testsupport_gui)
      # The sources are compiled in the top build folder (relative source paths are read from it).
      target_compile_definitions(${family} PRIVATE QUILLMAR_GOLDEN_BESIDE_CALLER="${PROJECT_BINARY_DIR}")
      # Listed for scripts/refresh-goldens.
      file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/gui-tests/${family}" CONTENT "$<TARGET_FILE:${family}>\n")
    else()
      target_link_libraries(${family} PRIVATE quillmar_flags quillmar_testsupport)
    endif()
    target_precompile_headers(${family} REUSE_FROM quillmar_test_pch)
    cmake_language(EVAL CODE
      "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL quillmar_moc_unit_pch [[${family}]])")
    gtest_discover_tests(${family}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 120)
  endif()
  get_target_property(family_gui ${family} QUILLMAR_GUI_FAMILY)
  if(NOT family_gui STREQUAL gui)
    message(FATAL_ERROR "quillmar_add_tests(${name}): ${family}'s members are all GUI or none")
  endif()
  if(NOT batch)
    set(batch 0)
  endif()
  set(absolute "")
  foreach(source IN LISTS sources)
    get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND absolute "${source}")
  endforeach()
  target_sources(${family} PRIVATE ${absolute})
  set_source_files_properties(${absolute} TARGET_DIRECTORY ${family} PROPERTIES
    UNITY_GROUP "${family}_${batch}")
  target_link_libraries(${family} PRIVATE ${deps})
  add_custom_target(${name})
  add_dependencies(${name} ${family})
endfunction()

# quillmar_add_benchmark(NAME SOURCES ... DEPS ...)
# A Google Benchmark program; built with everything, run by hand.
function(quillmar_add_benchmark name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;DEPS")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quillmar_add_benchmark(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE quillmar_flags benchmark::benchmark ${ARG_DEPS})
  # The header-only helpers of tests/support (running a task to its end).
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests/support")
endfunction()

# quillmar_add_keyring_tests(NAME SOURCES ... DEPS ...)
# The test executable of a library whose cases need a Secret Service. It runs as one process
# under scripts/with-keyring, with a session bus and a keyring of its own, so test processes
# running in parallel never share one. Cases in suites whose names begin with "NoSessionBus"
# run apart in a second process that has no session bus at all.
function(quillmar_add_keyring_tests name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "GUI" "TIMEOUT" "APART;SOURCES;DEPS")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quillmar_add_keyring_tests(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  quillmar_test_code(${name})
  # GUI: views offscreen with their goldens, as quillmar_add_tests(... GUI ...).
  set(support quillmar_testsupport)
  if(ARG_GUI)
    set(support quillmar_testsupport_gui)
    target_compile_definitions(${name} PRIVATE QUILLMAR_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/golden")
    file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/gui-tests/${name}" CONTENT "$<TARGET_FILE:${name}>\n")
  endif()
  target_link_libraries(${name} PRIVATE quillmar_flags ${support} ${ARG_DEPS})
  quillmar_reuse_pch(${name} quillmar_test_pch)
  # APART: groups of cases (each a gtest pattern) that run in a process of their own, one per
  # group, beside the rest: ${name}_apart, then ${name}_apart2, ...
  set(excluded "NoSessionBus*")
  set(tests ${name} ${name}_no_session_bus)
  set(group 0)
  foreach(apart IN LISTS ARG_APART)
    math(EXPR group "${group} + 1")
    set(suffix "")
    if(group GREATER 1)
      set(suffix "${group}")
    endif()
    string(APPEND excluded ":${apart}")
    add_test(NAME ${name}_apart${suffix}
      COMMAND "${PROJECT_SOURCE_DIR}/scripts/with-keyring" $<TARGET_FILE:${name}> "--gtest_filter=${apart}")
    list(APPEND tests ${name}_apart${suffix})
  endforeach()
  add_test(NAME ${name}
    COMMAND "${PROJECT_SOURCE_DIR}/scripts/with-keyring" $<TARGET_FILE:${name}>
            "--gtest_filter=-${excluded}")
  add_test(NAME ${name}_no_session_bus
    COMMAND "${CMAKE_COMMAND}" -E env --unset=DBUS_SESSION_BUS_ADDRESS --unset=DISPLAY
            --unset=WAYLAND_DISPLAY --unset=QUILLMAR_KEYRING_DIR
            $<TARGET_FILE:${name}> "--gtest_filter=NoSessionBus*")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set_tests_properties(${tests} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()

# quillmar_add_avahi_tests(NAME SOURCES ... DEPS ...)
# The test executable of cases that publish and browse DNS-SD services. It runs as one
# process under scripts/with-avahi, beside an avahi-daemon of its own in a private network
# namespace; where that cannot be had, the cases that need the daemon skip themselves. Cases
# in suites whose names begin with "NoAvahiDaemon" run in a second process that reaches no
# daemon at all.
function(quillmar_add_avahi_tests name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;DEPS")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quillmar_add_avahi_tests(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  quillmar_test_code(${name})
  target_link_libraries(${name} PRIVATE quillmar_flags quillmar_testsupport ${ARG_DEPS})
  quillmar_reuse_pch(${name} quillmar_test_pch)
  add_test(NAME ${name}
    COMMAND "${PROJECT_SOURCE_DIR}/scripts/with-avahi" $<TARGET_FILE:${name}> "--gtest_filter=-NoAvahiDaemon*")
  # Cases in suites whose names begin with "NoAvahiDaemon" run apart, with a system bus
  # address that leads nowhere.
  add_test(NAME ${name}_no_daemon
    COMMAND "${CMAKE_COMMAND}" -E env "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/quillmar-no-bus"
            "QUILLMAR_AVAHI=unavailable:no daemon on purpose" $<TARGET_FILE:${name}> "--gtest_filter=NoAvahiDaemon*")
  set_tests_properties(${name} ${name}_no_daemon PROPERTIES TIMEOUT 120)
endfunction()

# quillmar_linked_targets(TARGET OUT)
# Every target TARGET links, directly or through the libraries it links, aliases resolved,
# TARGET itself first.
function(quillmar_linked_targets target out)
  set(pending ${target})
  set(seen "")
  while(pending)
    list(POP_FRONT pending current)
    if(TARGET ${current})
      get_target_property(aliased ${current} ALIASED_TARGET)
      if(aliased)
        set(current ${aliased})
      endif()
    endif()
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(imported ${current} IMPORTED)
    get_target_property(type ${current} TYPE)
    set(links "")
    if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      list(APPEND pending ${link})
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# quillmar_forbid_link(TARGET LIBRARY)
# Fails the configuration when TARGET links LIBRARY, directly or through the project
# libraries it links (the layering keeps Qt Widgets to the view libraries).
function(quillmar_forbid_link target forbidden)
  if(TARGET ${forbidden})
    get_target_property(aliased ${forbidden} ALIASED_TARGET)
    if(aliased)
      set(forbidden ${aliased})
    endif()
  endif()
  quillmar_linked_targets(${target} linked)
  if(forbidden IN_LIST linked)
    message(FATAL_ERROR "${target} links ${forbidden}; it must build without it")
  endif()
endfunction()

# quillmar_forbid_folder_link(TARGET FOLDER)
# Fails the configuration when TARGET links any library defined under FOLDER (relative to the
# project root), directly or through the libraries it links. Judged once every folder is
# configured, so a library defined after TARGET's folder counts too.
function(quillmar_forbid_folder_link target folder)
  # A deferred call reads its arguments only when it runs: write the values in now.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL quillmar_check_folder_link [[${target}]] [[${folder}]])")
endfunction()

function(quillmar_check_folder_link target folder)
  quillmar_linked_targets(${target} linked)
  foreach(library IN LISTS linked)
    get_target_property(imported ${library} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(source ${library} SOURCE_DIR)
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${source}")
    if(relative STREQUAL folder OR relative MATCHES "^${folder}/")
      message(FATAL_ERROR "${target} links ${library} of ${folder}/; it must build without it")
    endif()
  endforeach()
endfunction()

# quillmar_all_targets(out)
# Every target the project's folders define, the top folder's first.
function(quillmar_all_targets out)
  set(folders "${PROJECT_SOURCE_DIR}")
  set(targets "")
  while(folders)
    list(POP_FRONT folders folder)
    get_property(children DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${children})
    get_property(here DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND targets ${here})
  endwhile()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# quillmar_check_widgets_layering(ALLOWED_FOLDERS folder... ALLOWED_TARGETS target...)
# Fails the configuration when a static library outside the allowed folders (relative to the
# project root) and targets links Qt Widgets, directly or through the libraries it links.
function(quillmar_check_widgets_layering)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "" "ALLOWED_FOLDERS;ALLOWED_TARGETS")
  if(NOT TARGET Qt6::Widgets)
    return()
  endif()
  quillmar_all_targets(targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "STATIC_LIBRARY" OR target IN_LIST ARG_ALLOWED_TARGETS)
      continue()
    endif()
    get_target_property(source ${target} SOURCE_DIR)
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${source}")
    set(allowed FALSE)
    foreach(prefix IN LISTS ARG_ALLOWED_FOLDERS)
      if(relative STREQUAL prefix OR relative MATCHES "^${prefix}/")
        set(allowed TRUE)
      endif()
    endforeach()
    if(NOT allowed)
      quillmar_forbid_link(${target} Qt6::Widgets)
    endif()
  endforeach()
endfunction()

# quillmar_add_runtime_service(NAME SOURCES ... DEPS ... [...])
# A library of the runtime hub's services (as quillmar_add_library). A service reaches
# another only through a port of the hub's base library: quillmar_check_runtime_services,
# called once every such library exists, fails the configuration when one links another.
function(quillmar_add_runtime_service name)
  quillmar_add_library(${name} ${ARGN})
  set_property(GLOBAL APPEND PROPERTY QUILLMAR_RUNTIME_SERVICES ${name})
endfunction()

function(quillmar_check_runtime_services)
  get_property(services GLOBAL PROPERTY QUILLMAR_RUNTIME_SERVICES)
  foreach(service IN LISTS services)
    quillmar_linked_targets(${service} linked)
    list(REMOVE_ITEM linked ${service})
    foreach(other IN LISTS services)
      if(other IN_LIST linked)
        message(FATAL_ERROR "${service} links ${other}; a service reaches another only through a port of the hub's base")
      endif()
    endforeach()
  endforeach()
  quillmar_check_ports_reach_no_support()
endfunction()

include(QuillmarServiceIncludes)

# quillmar_check_ports_reach_no_support()
# Fails the configuration when a source or header of the hub's ports (QuillmarCompanion/Runtime/
# Ports, its stand-ins in Absent/ with it) includes a header of the hub's support folder
# (QuillmarCompanion/Runtime/Support) or of a service library's folder, each built over the
# ports, by whatever path. Part of quillmar_check_runtime_services.
function(quillmar_check_ports_reach_no_support)
  quillmar_runtime_service_folders(service_folders)
  quillmar_forbid_support_includes("${PROJECT_SOURCE_DIR}/QuillmarCompanion/Runtime/Ports"
    SUPPORT_FOLDERS QuillmarCompanion/Runtime/Support ${service_folders})
endfunction()

# quillmar_runtime_service_folders(OUT)
# The folders of the libraries of the hub's services, as include paths relative to the project
# root ("QuillmarCompanion/Runtime/Fleet"): every header under one belongs to a service.
function(quillmar_runtime_service_folders out)
  get_property(services GLOBAL PROPERTY QUILLMAR_RUNTIME_SERVICES)
  set(folders "")
  foreach(service IN LISTS services)
    get_target_property(source ${service} SOURCE_DIR)
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${source}")
    list(APPEND folders "${relative}")
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set(${out} "${folders}" PARENT_SCOPE)
endfunction()

# quillmar_check_views_reach_no_service(FOLDERS folder...)
# Fails the configuration when a static library in those folders (relative to the project root)
# links a library of the hub's services itself (the hub's facade, which links them all, is
# what a view links), or a source or header there includes any header of a service library's
# folder: a view reaches the hub only through its port in Runtime/Hub/ or Runtime/Ports/ and
# the hub's forwarder. Called once every service library and view library exists.
function(quillmar_check_views_reach_no_service)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "" "FOLDERS")
  get_property(services GLOBAL PROPERTY QUILLMAR_RUNTIME_SERVICES)
  quillmar_runtime_service_folders(service_folders)
  foreach(prefix IN LISTS ARG_FOLDERS)
    set(folders "${PROJECT_SOURCE_DIR}/${prefix}")
    while(folders)
      list(POP_FRONT folders folder)
      get_property(children DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
      list(APPEND folders ${children})
      get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
      foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type STREQUAL "STATIC_LIBRARY")
          continue()
        endif()
        set(links "")
        foreach(property IN ITEMS LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
          get_target_property(listed ${target} ${property})
          if(listed)
            list(APPEND links ${listed})
          endif()
        endforeach()
        foreach(link IN LISTS links)
          string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
          if(TARGET ${link})
            get_target_property(aliased ${link} ALIASED_TARGET)
            if(aliased)
              set(link ${aliased})
            endif()
          endif()
          if(link IN_LIST services)
            message(FATAL_ERROR "${target} links ${link}; a view reaches the hub through its port in "
                                "QuillmarCompanion/Runtime/Hub/ and links the hub's facade")
          endif()
        endforeach()
      endforeach()
    endwhile()
    quillmar_forbid_service_includes("${PROJECT_SOURCE_DIR}/${prefix}" SERVICE_FOLDERS ${service_folders})
  endforeach()
endfunction()

# quillmar_share_runtime_test_pch()
# In unity builds, the view tests and window probes that link both the runtime and Qt Widgets
# load the runtime's GUI test header (quillmar_runtime_gui_test_pch): the composed hub's
# headers, which nearly all of them include, read once for all of them instead of once per
# batch. Called once every target exists.
function(quillmar_share_runtime_test_pch)
  if(NOT TARGET quillmar_runtime_gui_test_pch)
    return()
  endif()
  quillmar_all_targets(targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "EXECUTABLE" OR NOT target MATCHES "_(tests|probes?)$")
      continue()
    endif()
    quillmar_linked_targets(${target} linked)
    if(NOT quillmar_runtime IN_LIST linked OR NOT Qt6::Widgets IN_LIST linked)
      continue()
    endif()
    set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM quillmar_runtime_gui_test_pch)
    quillmar_test_code(${target})
    # The hub's header pays for a moc unit only where its headers read the hub.
    quillmar_moc_unit_pch(${target} INCLUDING "CompanionRuntime\\.h|RuntimeFixture\\.h|Service\\.h")
  endforeach()
endfunction()

# quillmar_share_runtime_pch()
# In unity builds, the libraries of the hub's services and its facade load one precompiled
# header of the hub's base (its stores, the fleet's state, the ports most of them read) and the
# layers under it, instead of the common one: each of their batches spent about 4 of its 7 to
# 10 CPU seconds of headers on these. Built from the base, which every one of them links, so
# it reads nothing a service may not include. Sources compiled each on its own keep the common
# header and still prove they include what they use. Called once every such library exists.
function(quillmar_share_runtime_pch)
  get_property(services GLOBAL PROPERTY QUILLMAR_RUNTIME_SERVICES)
  if(NOT QUILLMAR_UNITY OR NOT TARGET quillmar_runtime_base OR NOT services)
    return()
  endif()
  add_library(quillmar_runtime_base_pch STATIC "${PROJECT_BINARY_DIR}/quillmar_pch.cpp")
  target_link_libraries(quillmar_runtime_base_pch PRIVATE quillmar_flags quillmar_runtime_base)
  target_precompile_headers(quillmar_runtime_base_pch PRIVATE
    ${QUILLMAR_COMMON_PCH} <QDir> <QFile> <QFileInfo> <QObject> <QPointer> <QSet> <algorithm>
    <qcoro/qcorotask.h>
    [["models/Foundation/Clock.h"]]
    [["models/Foundation/Error.h"]]
    [["models/Foundation/UserDefaults.h"]]
    [["models/Coding/Text.h"]]
    [["models/Coding/TypedID.h"]]
    [["models/Coding/Uuid.h"]]
    [["models/Workers/Worker.h"]]
    [["QuillmarCore/Async/ClockTimer.h"]]
    [["QuillmarCore/Async/LaunchedTasks.h"]]
    [["QuillmarCore/Registry/EventBus.h"]]
    [["QuillmarCore/Registry/WorkerRegistry.h"]]
    [["QuillmarCore/Sessions/SessionManager.h"]]
    [["adapters/Framework/AgentAdapter.h"]]
    [["QuillmarCompanion/Runtime/RuntimeLogging.h"]]
    [["QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"]]
    [["QuillmarCompanion/Runtime/Ports/IFleet.h"]]
    [["QuillmarCompanion/Runtime/Ports/IStatusLine.h"]]
    [["QuillmarCompanion/Runtime/Stores/RuntimeStores.h"]]
    [["QuillmarCompanion/Runtime/Support/LateBound.h"]]
    [["QuillmarCompanion/Runtime/Support/ServiceBasics.h"]]
    [["QuillmarCompanion/Runtime/Support/WorkerFiles.h"]])
  set_target_properties(quillmar_runtime_base_pch PROPERTIES UNITY_BUILD OFF AUTOMOC OFF)
  foreach(target IN LISTS services ITEMS quillmar_runtime)
    if(NOT TARGET ${target})
      continue()
    endif()
    set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM quillmar_runtime_base_pch)
    quillmar_moc_unit_pch(${target})
  endforeach()
endfunction()
