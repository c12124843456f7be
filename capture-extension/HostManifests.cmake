# The native-messaging host manifests of the capture handler: one for the Chromium family
# (Google Chrome and Chromium read the same form, each from its own folder) and one for
# Firefox. Each is written at install time, so that its "path" names the program where that
# install puts it (a `--prefix` given to `cmake --install` included), and only while its
# browser's extension id is set. DESTDIR stages the manifests and the program alike.

set(QUILLMAR_CAPTURE_CHROMIUM_EXTENSION_ID "" CACHE STRING
  "The capture extension's id in Chromium-family browsers (32 letters a-p); unset: no Chromium manifest")
set(QUILLMAR_CAPTURE_FIREFOX_EXTENSION_ID "" CACHE STRING
  "The capture extension's id in Firefox (its add-on id); unset: no Firefox manifest")
set(QUILLMAR_CAPTURE_CHROME_HOSTS_DIR "/etc/opt/chrome/native-messaging-hosts" CACHE PATH
  "Where Google Chrome reads native-messaging host manifests")
set(QUILLMAR_CAPTURE_CHROMIUM_HOSTS_DIR "/etc/chromium/native-messaging-hosts" CACHE PATH
  "Where Chromium reads native-messaging host manifests")
set(QUILLMAR_CAPTURE_FIREFOX_HOSTS_DIR "/usr/lib/mozilla/native-messaging-hosts" CACHE PATH
  "Where Firefox reads native-messaging host manifests")

set(QUILLMAR_CAPTURE_HOST_NAME "com.dallowmere.quillmar.capture")
set(QUILLMAR_CAPTURE_MANIFEST_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/WriteHostManifest.cmake")

# quillmar_capture_host_manifests(PROGRAM name DESTINATION folder COMPONENT component)
# Installs the manifests for the program installed as DESTINATION/PROGRAM (DESTINATION
# relative to the install prefix, or absolute).
function(quillmar_capture_host_manifests)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "PROGRAM;DESTINATION;COMPONENT" "")
  if(ARG_UNPARSED_ARGUMENTS OR NOT ARG_PROGRAM OR NOT ARG_DESTINATION OR NOT ARG_COMPONENT)
    message(FATAL_ERROR "quillmar_capture_host_manifests(PROGRAM name DESTINATION folder COMPONENT component)")
  endif()
  set(chromium "${QUILLMAR_CAPTURE_CHROMIUM_EXTENSION_ID}")
  set(firefox "${QUILLMAR_CAPTURE_FIREFOX_EXTENSION_ID}")
  if(NOT chromium STREQUAL "" AND NOT chromium MATCHES "^[a-p]+$")
    message(FATAL_ERROR "QUILLMAR_CAPTURE_CHROMIUM_EXTENSION_ID \"${chromium}\" is no Chromium extension id (32 letters a-p)")
  endif()
  string(LENGTH "${chromium}" chromium_length)
  if(NOT chromium STREQUAL "" AND NOT chromium_length EQUAL 32)
    message(FATAL_ERROR "QUILLMAR_CAPTURE_CHROMIUM_EXTENSION_ID \"${chromium}\" is no Chromium extension id (32 letters a-p)")
  endif()
  if(NOT firefox STREQUAL "" AND NOT firefox MATCHES "^[A-Za-z0-9._@{}+-]+$")
    message(FATAL_ERROR "QUILLMAR_CAPTURE_FIREFOX_EXTENSION_ID \"${firefox}\" is no Firefox add-on id")
  endif()

  set(folder "${CMAKE_CURRENT_BINARY_DIR}/host-manifests")
  set(file_name "${QUILLMAR_CAPTURE_HOST_NAME}.json")
  foreach(family chromium firefox)
    if(${family} STREQUAL "")
      continue()
    endif()
    if(family STREQUAL "chromium")
      set(member "allowed_origins")
      set(allowed "chrome-extension://${chromium}/")
      set(targets "${QUILLMAR_CAPTURE_CHROME_HOSTS_DIR}" "${QUILLMAR_CAPTURE_CHROMIUM_HOSTS_DIR}")
    else()
      set(member "allowed_extensions")
      set(allowed "${firefox}")
      set(targets "${QUILLMAR_CAPTURE_FIREFOX_HOSTS_DIR}")
    endif()
    set(manifest "${folder}/${family}/${file_name}")
    install(CODE "include(\"${QUILLMAR_CAPTURE_MANIFEST_SCRIPT}\")
quillmar_write_capture_host_manifest(\"${manifest}\" \"${QUILLMAR_CAPTURE_HOST_NAME}\" \"${ARG_DESTINATION}/${ARG_PROGRAM}\" \"${member}\" \"${allowed}\")"
      COMPONENT ${ARG_COMPONENT})
    foreach(target IN LISTS targets)
      install(FILES "${manifest}" DESTINATION "${target}" COMPONENT ${ARG_COMPONENT})
    endforeach()
  endforeach()
endfunction()
