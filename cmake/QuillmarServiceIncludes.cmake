# The include rules of the hub's layers, in a form that runs both inside the configuration
# (QuillmarBuild.cmake includes this file) and as a script:
#   cmake -DQUILLMAR_SCAN_DIR=<folder> -DQUILLMAR_SERVICE_FOLDERS=<folder>,<folder>...
#         -P cmake/QuillmarServiceIncludes.cmake
# fails when a source under the scanned folder includes a header of one of the service folders
# (the views' rule), and
#   cmake -DQUILLMAR_SCAN_DIR=<folder> -DQUILLMAR_SUPPORT_FOLDERS=<folder>,<folder>...
#         -P cmake/QuillmarServiceIncludes.cmake
# when one includes a header of the hub's support folder (the ports' rule).

# quillmar_forbid_folder_includes(FOLDER FORBIDDEN folder... MESSAGE text [ROOT folder])
# Fails with MESSAGE and the offending lines when a C++ source or header under FOLDER (its tests/
# folders aside) includes any header under one of the FORBIDDEN folders (each given as its
# include path, "QuillmarCompanion/Runtime/<Folder>", under ROOT: the project's folder, or the
# folder above this file's when run as a script), whatever the header's name. Each include is
# resolved to its file before it is judged, as the compiler finds it: a path that begins with
# "./" or "../" from the including file's folder, a quoted one from there when the file is
# there, and every other from ROOT, so "../Support/X.h" is caught as surely as
# "QuillmarCompanion/Runtime/Support/X.h".
function(quillmar_forbid_folder_includes folder)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "MESSAGE;ROOT" "FORBIDDEN")
  if(NOT ARG_FORBIDDEN)
    return()
  endif()
  if(ARG_ROOT)
    set(root "${ARG_ROOT}")
  elseif(PROJECT_SOURCE_DIR)
    set(root "${PROJECT_SOURCE_DIR}")
  else()
    get_filename_component(root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
  endif()
  get_filename_component(root "${root}" ABSOLUTE)
  get_filename_component(folder "${folder}" ABSOLUTE)
  set(prefixes "")
  foreach(forbidden IN LISTS ARG_FORBIDDEN)
    string(REGEX REPLACE "/+$" "" forbidden "${forbidden}")
    list(APPEND prefixes "${root}/${forbidden}/")
  endforeach()
  set(include_line "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]+[\">]")
  file(GLOB_RECURSE sources LIST_DIRECTORIES false "${folder}/*.h" "${folder}/*.cpp")
  set(offenders "")
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative "${folder}" "${source}")
    if(relative MATCHES "(^|/)tests/")
      continue()
    endif()
    get_filename_component(source_dir "${source}" DIRECTORY)
    file(STRINGS "${source}" lines REGEX "${include_line}")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">].*$" "\\1" kind "${line}")
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">].*$" "\\2" path "${line}")
      if(path MATCHES "^\\.\\.?/")
        get_filename_component(resolved "${path}" ABSOLUTE BASE_DIR "${source_dir}")
      elseif(kind STREQUAL "\"" AND EXISTS "${source_dir}/${path}")
        get_filename_component(resolved "${path}" ABSOLUTE BASE_DIR "${source_dir}")
      else()
        get_filename_component(resolved "${path}" ABSOLUTE BASE_DIR "${root}")
      endif()
      foreach(prefix IN LISTS prefixes)
        string(FIND "${resolved}" "${prefix}" at)
        if(at EQUAL 0)
          string(STRIP "${line}" line)
          list(APPEND offenders "${relative}: ${line}")
          break()
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(offenders)
    list(JOIN offenders "\n  " listed)
    message(FATAL_ERROR "${ARG_MESSAGE}:\n  ${listed}")
  endif()
endfunction()

# quillmar_forbid_service_includes(FOLDER SERVICE_FOLDERS folder...)
# Fails when a C++ source or header under FOLDER (its tests/ folders aside: a test may compose a
# whole hub) includes any header under the folder of a library of the hub's services (each given
# as its include path, "QuillmarCompanion/Runtime/<Service>"), whatever the header's name: a
# view reaches the hub through its port in Runtime/Hub/ or Runtime/Ports/ and the hub's
# forwarder, and shares record types through models/ or Runtime/Ports/.
function(quillmar_forbid_service_includes folder)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SERVICE_FOLDERS")
  quillmar_forbid_folder_includes("${folder}" FORBIDDEN ${ARG_SERVICE_FOLDERS}
    MESSAGE "a view includes a hub service header; it reaches the hub through its port in QuillmarCompanion/Runtime/Hub/")
endfunction()

# quillmar_forbid_support_includes(FOLDER SUPPORT_FOLDERS folder...)
# Fails when a source or header under FOLDER, the hub's ports, includes any header of the hub's
# support folder or of a service's folder (each given as its include path,
# "QuillmarCompanion/Runtime/Support", "QuillmarCompanion/Runtime/Fleet"): the support and the
# services sit above the ports and include them, so a record a port speaks in lives in
# Runtime/Ports/ or models/, and a default that needs a support type is given by its service.
function(quillmar_forbid_support_includes folder)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SUPPORT_FOLDERS")
  quillmar_forbid_folder_includes("${folder}" FORBIDDEN ${ARG_SUPPORT_FOLDERS}
    MESSAGE "a port includes a hub support or service header; the support and the services sit above QuillmarCompanion/Runtime/Ports/, so a record a port speaks in lives there or in models/")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED QUILLMAR_SCAN_DIR)
  if(DEFINED QUILLMAR_SUPPORT_FOLDERS)
    string(REPLACE "," ";" support_folders "${QUILLMAR_SUPPORT_FOLDERS}")
    quillmar_forbid_support_includes("${QUILLMAR_SCAN_DIR}" SUPPORT_FOLDERS ${support_folders})
  else()
    string(REPLACE "," ";" service_folders "${QUILLMAR_SERVICE_FOLDERS}")
    quillmar_forbid_service_includes("${QUILLMAR_SCAN_DIR}" SERVICE_FOLDERS ${service_folders})
  endif()
endif()
