# The version a build carries, from git describe against tags of the form
# v1.2.3:
#   at a tag                  1.2.3
#   four commits past it      1.2.3-4-gabc1234
#   before any tag            1.0.0-gabc1234 (project()'s version, the commit)
#   a change not committed    the same with -dirty at the end
#   no git, or not a clone    project()'s version alone
# Run as a script (cmake -DSOURCE_DIR=... -DPROJECT_VERSION=... -P
# cmake/version.cmake) it prints that version alone: the version rule's test
# calls it on repositories of its own.

find_package(Git QUIET)

# sieve_version(SOURCE_DIR PROJECT_VERSION OUT): the version of the tree in
# SOURCE_DIR.
function(sieve_version source_dir project_version out)
  set(version ${project_version})
  if(GIT_FOUND)
    # The abbreviation is fixed so that every clone names a commit alike;
    # the glob leaves out tags that are not of three numbers.
    execute_process(
      COMMAND ${GIT_EXECUTABLE} describe --tags --dirty --always --abbrev=7
              --match "v[0-9]*.[0-9]*.[0-9]*"
      WORKING_DIRECTORY ${source_dir}
      OUTPUT_VARIABLE described
      OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE failed
      ERROR_QUIET)
    if(failed)
      # Not a clone (an unpacked source tree): nothing more to say.
    elseif(described MATCHES "^v([0-9]+\\.[0-9]+\\.[0-9]+)(.*)$")
      set(version ${CMAKE_MATCH_1}${CMAKE_MATCH_2})
      if(NOT CMAKE_MATCH_1 VERSION_EQUAL project_version)
        message(WARNING "The tag v${CMAKE_MATCH_1} is not project()'s version "
                        "${project_version}: raise the one in CMakeLists.txt")
      endif()
    elseif(described MATCHES "^[0-9a-f]+(-dirty)?$")
      set(version ${project_version}-g${described})
    endif()
  endif()
  set(${out} ${version} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  sieve_version(${SOURCE_DIR} ${PROJECT_VERSION} version)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${version})
  return()
endif()

sieve_version(${CMAKE_SOURCE_DIR} ${PROJECT_VERSION} SIEVE_VERSION)

# The date the man page gives: the last commit's day, or SOURCE_DATE_EPOCH's
# where it is set (make release sets it to the commit's time), in UTC.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND GIT_FOUND)
  execute_process(
    COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE commit_time
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed
    ERROR_QUIET)
  if(NOT failed)
    set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
  endif()
endif()
string(TIMESTAMP SIEVE_DATE "%Y-%m-%d" UTC)

# A commit, a checkout or a reset moves HEAD's log: the build configures
# again and takes the new version. A change to a file alone is seen at the
# next configure; make release always configures afresh.
if(GIT_FOUND)
  execute_process(
    COMMAND ${GIT_EXECUTABLE} rev-parse --absolute-git-dir
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE git_dir
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed
    ERROR_QUIET)
  if(NOT failed AND EXISTS ${git_dir}/logs/HEAD)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                                           ${git_dir}/logs/HEAD)
  endif()
endif()

# The build tree keeps the version in the file `version` for the release
# script; the program holds it as a string, and the man page in its footer.
file(WRITE ${CMAKE_BINARY_DIR}/version "${SIEVE_VERSION}\n")
configure_file(${CMAKE_SOURCE_DIR}/src/version.cpp.in
               ${CMAKE_BINARY_DIR}/version.cpp @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/docs/sieve.1.in ${CMAKE_BINARY_DIR}/sieve.1
               @ONLY)
message(STATUS "sieve ${SIEVE_VERSION}")
