# Run by cmake --install after the program is in place. sieve writes its
# list beside itself, so in a folder that only root may write to (where the
# installs of a system go) an ordinary user's run stops with "File access
# denied." after two phases: say so. Staged installs (DESTDIR) are judged by
# the folder they are meant for, where this machine has it.
if(CMAKE_HOST_WIN32)
  return()
endif()
if(IS_ABSOLUTE "${SIEVE_BINDIR}")
  set(folder "${SIEVE_BINDIR}")
else()
  set(folder "${CMAKE_INSTALL_PREFIX}/${SIEVE_BINDIR}")
endif()
set(judged "${folder}")
if(NOT EXISTS "${judged}")
  set(judged "$ENV{DESTDIR}${folder}")
endif()
execute_process(COMMAND stat -L -c "%u %a" "${judged}"
                OUTPUT_VARIABLE owner_mode RESULT_VARIABLE failed
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(failed OR NOT owner_mode MATCHES "^([0-9]+) [0-7]*([0-7])$")
  return()
endif()
set(owner ${CMAKE_MATCH_1})
math(EXPR others_write "${CMAKE_MATCH_2} & 2")
if(owner EQUAL 0 AND others_write EQUAL 0)
  message(NOTICE
    "sieve writes its list, sieve.txt, beside the program: in ${folder}, "
    "which only root can write to. Run by any other user it stops after two "
    "phases with \"File access denied.\" Such users copy the program into "
    "a folder of their own and run it there, or install it with "
    "PREFIX=$HOME/.local.")
endif()
