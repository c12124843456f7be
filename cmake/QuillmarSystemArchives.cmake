# Four system libraries can come into the companion program from their static archives:
# OpenSSL's libcrypto, SQLite, Expat and http-parser. By default the program links the
# distribution's shared libraries, as every other program of the system does, so that a
# security update of any of them (the phone link's crypto, the stores, the cloud XML reader, the
# ingress servers' HTTP parser) reaches it without a new build.
#
# QUILLMAR_SYSTEM_ARCHIVES=ON links the program with the archives instead, for a build that
# trades those updates for a faster start: a shared library costs a start the mapping of a whole
# object and, built to bind at load as these are, a look-up of every function it calls (libcrypto
# alone resolves about 3 000), and each call then goes through a table; from an archive the
# program takes only what it uses, resolved at its link (about 1.4 ms of a start to "ready:" on
# the machine docs/building.md names). Such a program carries its own copies: it takes a fixed
# library only when it is built again.
#
# Each library is a target Quillmar::system_<name> that the project's libraries link in place
# of the library's own target. It is the archive for a target that sets the property
# QUILLMAR_LINKS_ARCHIVES (the program does when the option is on, and the second program a build
# with the benchmarks makes does when it is off) and the shared library for every other one (the
# test programs, the benches and the other deliverables), so that a test links as fast as
# before. A program linked with the archives exports none of their symbols, so a shared copy
# that a plugin loads later (Qt's TLS backend loads libcrypto) keeps to itself.
option(QUILLMAR_SYSTEM_ARCHIVES
  "Link the companion program with libcrypto, SQLite, Expat and http-parser from their static archives" OFF)

find_package(OpenSSL REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET GLOBAL sqlite3)
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET GLOBAL expat)
find_path(HTTP_PARSER_INCLUDE_DIR http_parser.h REQUIRED)
find_library(HTTP_PARSER_LIBRARY http_parser REQUIRED)
add_library(http_parser::http_parser UNKNOWN IMPORTED GLOBAL)
set_target_properties(http_parser::http_parser PROPERTIES
  IMPORTED_LOCATION "${HTTP_PARSER_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${HTTP_PARSER_INCLUDE_DIR}")

# quillmar_system_library(NAME SHARED_TARGET ARCHIVE_FILE [FOLDER...]): the archive is looked for in
# the compiler's own library folders and the FOLDERs.
function(quillmar_system_library name shared archive_file)
  set(target quillmar_system_${name})
  add_library(${target} INTERFACE)
  add_library(Quillmar::system_${name} ALIAS ${target})
  # The headers are the shared target's in either case.
  target_include_directories(${target} SYSTEM INTERFACE
    "$<TARGET_PROPERTY:${shared},INTERFACE_INCLUDE_DIRECTORIES>")
  # Looked for whether or not the option is on: a build with the benchmarks links the program
  # both ways.
  find_file(QUILLMAR_${name}_ARCHIVE "${archive_file}" PATHS ${CMAKE_C_IMPLICIT_LINK_DIRECTORIES}
    ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES} ${ARGN} PATH_SUFFIXES lib lib64 NO_CACHE)
  set(archive "${QUILLMAR_${name}_ARCHIVE}")
  if(archive)
    set(archives "$<BOOL:$<TARGET_PROPERTY:QUILLMAR_LINKS_ARCHIVES>>")
    target_link_libraries(${target} INTERFACE
      "$<${archives}:${archive}>" "$<$<NOT:${archives}>:${shared}>"
      "$<${archives}:Threads::Threads>" "$<${archives}:${CMAKE_DL_LIBS}>" "$<${archives}:m>")
  else()
    target_link_libraries(${target} INTERFACE ${shared})
  endif()
endfunction()

get_filename_component(quillmar_crypto_folder "${OPENSSL_CRYPTO_LIBRARY}" DIRECTORY)
get_filename_component(quillmar_http_parser_folder "${HTTP_PARSER_LIBRARY}" DIRECTORY)
quillmar_system_library(crypto OpenSSL::Crypto libcrypto.a "${quillmar_crypto_folder}")
quillmar_system_library(sqlite3 PkgConfig::SQLITE3 libsqlite3.a ${SQLITE3_LIBRARY_DIRS})
quillmar_system_library(expat PkgConfig::EXPAT libexpat.a ${EXPAT_LIBRARY_DIRS})
quillmar_system_library(http_parser http_parser::http_parser libhttp_parser.a "${quillmar_http_parser_folder}")
