# cmake --install (make install PREFIX=...): the program into bin, the man
# page made for this version into man1, the user's README, the changelog and
# the licence into the doc folder (component sieve, what the release
# archives hold); then, component note, a word where the program's folder is
# one that its users cannot write to.
include(GNUInstallDirs)
install(TARGETS sieve RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT sieve)
install(FILES ${CMAKE_BINARY_DIR}/sieve.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT sieve)
install(FILES release/README.md CHANGELOG.md LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT sieve)
install(CODE "set(SIEVE_BINDIR \"${CMAKE_INSTALL_BINDIR}\")" COMPONENT note)
install(SCRIPT cmake/install-note.cmake COMPONENT note)
