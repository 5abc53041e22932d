# The version resource and the application manifest, built into sieve.exe.
enable_language(RC)
set(resources ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/windows)
configure_file(${resources}/sieve.manifest.in
               ${CMAKE_CURRENT_BINARY_DIR}/sieve.exe.manifest @ONLY)
set(SIEVE_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/sieve.exe.manifest)
configure_file(${resources}/sieve.rc.in ${CMAKE_CURRENT_BINARY_DIR}/sieve.rc
               @ONLY)
target_sources(sieve PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/sieve.rc)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/sieve.rc
                            PROPERTIES OBJECT_DEPENDS ${SIEVE_MANIFEST})
