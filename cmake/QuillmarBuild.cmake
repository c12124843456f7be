# Shared build settings and the helpers every library, test and benchmark uses.

find_program(QUILLMAR_CCACHE ccache)
if(QUILLMAR_CCACHE)
  # Precompiled headers need these for ccache to reuse results.
  set(CMAKE_CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND}" -E env
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      "${QUILLMAR_CCACHE}")
endif()

set(CMAKE_AUTOMOC ON)
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)

if(QUILLMAR_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 16)
endif()

# Strict flags, linked by every project target.
add_library(quillmar_flags INTERFACE)
target_compile_options(quillmar_flags INTERFACE
  -Wall -Wextra -Werror -Wnon-virtual-dtor -Wold-style-cast)
target_compile_definitions(quillmar_flags INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_CONTEXTLESS_CONNECT
  QT_USE_QSTRINGBUILDER QT_NO_KEYWORDS)
if(QUILLMAR_SANITIZE)
  target_compile_options(quillmar_flags INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(quillmar_flags INTERFACE -fsanitize=address,undefined)
endif()

set(QUILLMAR_COMMON_PCH
  <QString> <QStringList> <QByteArray> <QList> <QHash> <QMap>
  <QJsonObject> <QJsonArray> <QJsonValue> <QJsonDocument>
  <QUuid> <QDateTime> <QLoggingCategory>
  <optional> <variant> <functional> <memory> <utility> <vector>)

# quillmar_add_library(NAME SOURCES ... [QT Core Network ...] [DEPS ...] [PUBLIC_DEPS ...])
# A static library for one top-level folder; the folder itself is the include root.
function(quillmar_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;QT;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE quillmar_flags ${ARG_DEPS})
  foreach(module IN LISTS ARG_QT)
    target_link_libraries(${name} PUBLIC Qt6::${module})
  endforeach()
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS})
  target_precompile_headers(${name} PRIVATE ${QUILLMAR_COMMON_PCH})
endfunction()

# quillmar_add_tests(NAME [GUI] SOURCES ... DEPS ...)
# One GoogleTest executable for one library; cases are listed when ctest runs. GUI tests
# (view libraries) run under a QApplication on the offscreen platform.
function(quillmar_add_tests name)
  cmake_parse_arguments(ARG "GUI" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_GUI)
    set(support quillmar_testsupport_gui)
  else()
    set(support quillmar_testsupport)
  endif()
  target_link_libraries(${name} PRIVATE quillmar_flags ${support} ${ARG_DEPS})
  target_precompile_headers(${name} PRIVATE ${QUILLMAR_COMMON_PCH} <gtest/gtest.h>)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120)
endfunction()

# quillmar_add_benchmark(NAME SOURCES ... DEPS ...)
# A Google Benchmark program; built with everything, run by hand.
function(quillmar_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE quillmar_flags benchmark::benchmark ${ARG_DEPS})
endfunction()
