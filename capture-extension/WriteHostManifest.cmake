# Writes one native-messaging host manifest; run by the install script, where
# CMAKE_INSTALL_PREFIX is the prefix of the install under way.

function(quillmar_capture_host_json_string text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# quillmar_write_capture_host_manifest(FILE NAME PROGRAM MEMBER ALLOWED)
# PROGRAM: the program's install path, relative to the prefix or absolute; MEMBER: the
# browser's member naming who may start the host, a list holding ALLOWED.
function(quillmar_write_capture_host_manifest file name program member allowed)
  if(NOT IS_ABSOLUTE "${program}")
    set(program "${CMAKE_INSTALL_PREFIX}/${program}")
  endif()
  get_filename_component(program "${program}" ABSOLUTE)
  quillmar_capture_host_json_string("${name}" name)
  quillmar_capture_host_json_string("${program}" program)
  quillmar_capture_host_json_string("${allowed}" allowed)
  file(WRITE "${file}" "{
  \"name\": ${name},
  \"description\": \"Hands pages captured in the browser to the Quillmar companion\",
  \"path\": ${program},
  \"type\": \"stdio\",
  \"${member}\": [${allowed}]
}
")
endfunction()
