# SIEVE_VERSION: project()'s version, or, where the tree has a tag of the
# form v1.2.3, what git describe says of the commit (1.2.3, 1.2.3-4-gabc1234
# four commits later, -dirty after a change not committed). The build tree
# keeps it in the file `version` for the release script.
set(SIEVE_VERSION ${PROJECT_VERSION})
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(
    COMMAND ${GIT_EXECUTABLE} describe --tags --match "v[0-9]*" --dirty
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE described
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed
    ERROR_QUIET)
  if(NOT failed AND described MATCHES "^v([0-9]+\\.[0-9]+\\.[0-9]+)(.*)$")
    set(tagged ${CMAKE_MATCH_1})
    set(SIEVE_VERSION ${CMAKE_MATCH_1}${CMAKE_MATCH_2})
    if(NOT tagged VERSION_EQUAL PROJECT_VERSION)
      message(WARNING "The tag v${tagged} is not project()'s version "
                      "${PROJECT_VERSION}: raise the one in CMakeLists.txt")
    endif()
  endif()
endif()
file(WRITE ${CMAKE_BINARY_DIR}/version "${SIEVE_VERSION}\n")
message(STATUS "sieve ${SIEVE_VERSION}")
