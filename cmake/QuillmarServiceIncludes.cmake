# The rule that keeps the views off the hub's services, in a form that runs both inside the
# configuration (QuillmarBuild.cmake includes this file) and as a script:
#   cmake -DQUILLMAR_SCAN_DIR=<folder> -P cmake/QuillmarServiceIncludes.cmake
# fails when a source under the folder includes a hub service header.

# quillmar_forbid_service_includes(FOLDER)
# Fails when a C++ source or header under FOLDER (its tests/ folders aside: a test may compose a
# whole hub) includes a header of a hub service ("QuillmarCompanion/Runtime/<Part>/<Name>Service.h"):
# a view reaches the hub through its port in Runtime/Hub/ and the hub's forwarder.
function(quillmar_forbid_service_includes folder)
  get_filename_component(folder "${folder}" ABSOLUTE)
  file(GLOB_RECURSE sources LIST_DIRECTORIES false "${folder}/*.h" "${folder}/*.cpp")
  set(offenders "")
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative "${folder}" "${source}")
    if(relative MATCHES "(^|/)tests/")
      continue()
    endif()
    file(STRINGS "${source}" lines
         REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]QuillmarCompanion/Runtime/([^\">]*/)?[A-Za-z0-9_]*Service\\.h[\">]")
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
  quillmar_forbid_service_includes("${QUILLMAR_SCAN_DIR}")
endif()
