# The rule that keeps the views off the hub's services, in a form that runs both inside the
# configuration (QuillmarBuild.cmake includes this file) and as a script:
#   cmake -DQUILLMAR_SCAN_DIR=<folder> -DQUILLMAR_SERVICE_FOLDERS=<folder>,<folder>...
#         -P cmake/QuillmarServiceIncludes.cmake
# fails when a source under the scanned folder includes a header of one of the service folders.

# quillmar_forbid_service_includes(FOLDER SERVICE_FOLDERS folder...)
# Fails when a C++ source or header under FOLDER (its tests/ folders aside: a test may compose a
# whole hub) includes any header under the folder of a library of the hub's services (each given
# as its include path, "QuillmarCompanion/Runtime/<Service>"), whatever the header's name: a
# view reaches the hub through its port in Runtime/Hub/ or Runtime/Ports/ and the hub's
# forwarder, and shares record types through models/ or Runtime/Ports/.
function(quillmar_forbid_service_includes folder)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SERVICE_FOLDERS")
  if(NOT ARG_SERVICE_FOLDERS)
    return()
  endif()
  get_filename_component(folder "${folder}" ABSOLUTE)
  set(alternatives "")
  foreach(service_folder IN LISTS ARG_SERVICE_FOLDERS)
    string(REGEX REPLACE "/+$" "" service_folder "${service_folder}")
    string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" escaped "${service_folder}")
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
    message(FATAL_ERROR "a view includes a hub service header; it reaches the hub through its port "
                        "in QuillmarCompanion/Runtime/Hub/:\n  ${listed}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED QUILLMAR_SCAN_DIR)
  string(REPLACE "," ";" service_folders "${QUILLMAR_SERVICE_FOLDERS}")
  quillmar_forbid_service_includes("${QUILLMAR_SCAN_DIR}" SERVICE_FOLDERS ${service_folders})
endif()
