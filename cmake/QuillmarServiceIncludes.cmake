# The include rules of the hub's layers, in a form that runs both inside the configuration
# (QuillmarBuild.cmake includes this file) and as a script:
#   cmake -DQUILLMAR_SCAN_DIR=<folder> -DQUILLMAR_SERVICE_FOLDERS=<folder>,<folder>...
#         -P cmake/QuillmarServiceIncludes.cmake
# fails when a source under the scanned folder includes a header of one of the service folders
# (the views' rule), and
#   cmake -DQUILLMAR_SCAN_DIR=<folder> -DQUILLMAR_SUPPORT_FOLDERS=<folder>,<folder>...
#         -P cmake/QuillmarServiceIncludes.cmake
# when one includes a header of the hub's support folder (the ports' rule).

# quillmar_forbid_folder_includes(FOLDER FORBIDDEN folder... MESSAGE text)
# Fails with MESSAGE and the offending lines when a C++ source or header under FOLDER (its tests/
# folders aside) includes any header under one of the FORBIDDEN folders (each given as its
# include path, "QuillmarCompanion/Runtime/<Folder>"), whatever the header's name.
function(quillmar_forbid_folder_includes folder)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "MESSAGE" "FORBIDDEN")
  if(NOT ARG_FORBIDDEN)
    return()
  endif()
  get_filename_component(folder "${folder}" ABSOLUTE)
  set(alternatives "")
  foreach(forbidden IN LISTS ARG_FORBIDDEN)
    string(REGEX REPLACE "/+$" "" forbidden "${forbidden}")
    string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" escaped "${forbidden}")
    list(APPEND alternatives "${escaped}")
  endforeach()
  list(JOIN alternatives "|" alternatives)
  set(pattern "^[ \t]*#[ \t]*include[ \t]*[\"<](${alternatives})/[^\">]+[\">]")
  file(GLOB_RECURSE sources LIST_DIRECTORIES false "${folder}/*.h" "${folder}/*.cpp")
  set(offenders "")
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative "${folder}" "${source}")
    if(relative MATCHES "(^|/)tests/")
      continue()
    endif()
    file(STRINGS "${source}" lines REGEX "${pattern}")
    foreach(line IN LISTS lines)
      string(STRIP "${line}" line)
      list(APPEND offenders "${relative}: ${line}")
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
# support folder (given as its include path, "QuillmarCompanion/Runtime/Support"): the support
# sits above the ports and includes them, so a record a port speaks in lives in
# Runtime/Ports/ or models/, and a default that needs a support type is given by its service.
function(quillmar_forbid_support_includes folder)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SUPPORT_FOLDERS")
  quillmar_forbid_folder_includes("${folder}" FORBIDDEN ${ARG_SUPPORT_FOLDERS}
    MESSAGE "a port includes a hub support header; the support sits above QuillmarCompanion/Runtime/Ports/, so a record a port speaks in lives there or in models/")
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
