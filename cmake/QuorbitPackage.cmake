# The Debian package: the release back end and its ring tone, side by side in
# one private directory (the back end finds the tone beside its own
# executable), plus the documentation files Debian expects. Only the
# "backend" component is packaged; the test executable, the tests, the
# benchmarks and the reference signaling service have no install rules in it.

# A directory of its own under /usr/lib: the executable is started by the
# front end, never by a user from PATH, so it stays out of /usr/bin.
set(QUORBIT_PACKAGE_DIR lib/quorbit)
set(QUORBIT_PACKAGE_DOC_DIR share/doc/quorbit-backend)
# Installing (and so cpack) takes what is built and does not build "all" first:
# the package needs two targets, not the tests, tools and benchmarks.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS quorbit-backend RUNTIME DESTINATION ${QUORBIT_PACKAGE_DIR} COMPONENT backend)
# A stripped install (cpack) also drops the compilers' version notes, as
# Debian's own packages do.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QUORBIT_PACKAGE_DIR}/quorbit-backend\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()" COMPONENT backend)
get_target_property(quorbit_ring_tone_file quorbit_ring_tone RING_TONE_FILE)
install(FILES ${quorbit_ring_tone_file} DESTINATION ${QUORBIT_PACKAGE_DIR}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT backend)

# The package's changelog names its version; it must match the project's.
set(changelog_source ${PROJECT_SOURCE_DIR}/packaging/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog_source})
file(STRINGS ${changelog_source} changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^quorbit-backend \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog does not start with version ${PROJECT_VERSION}: ${changelog_head}")
endif()
# Debian wants it compressed with gzip -9 and without a time stamp (-n), so
# the file does not change from one build to the next.
set(changelog_gz ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
execute_process(COMMAND gzip -9 -n -c ${changelog_source}
  OUTPUT_FILE ${changelog_gz} RESULT_VARIABLE gzip_result)
if(NOT gzip_result EQUAL 0)
  message(FATAL_ERROR "gzip of packaging/changelog failed: ${gzip_result}")
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog_gz}
  DESTINATION ${QUORBIT_PACKAGE_DOC_DIR}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT backend)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorbit-backend)
set(CPACK_PACKAGE_VENDOR Quorbit)
set(CPACK_PACKAGE_CONTACT "Quorbit <dev@quorbit.net>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL backend)
set(CPACK_DEBIAN_BACKEND_PACKAGE_NAME quorbit-backend)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quorbit <dev@quorbit.net>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://quorbit.net)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Quorbit voice calls - Linux back end")
# CPack puts the summary above this as the synopsis line.
set(CPACK_DEBIAN_BACKEND_DESCRIPTION "The headless process behind the Quorbit desktop application. The desktop
front end starts it as a child process and talks to it in JSON lines on its
standard input and output. It keeps the device identity in the desktop
keyring, pairs contacts, and places and answers one-to-one voice calls over
WebRTC with Opus audio through PipeWire.")
# Shared libraries come from dpkg-shlibdeps; the rest is what the back end
# runs or loads at run time: the keyring and audio tools it starts, the
# PipeWire daemon and session manager its audio streams talk to, the CA store
# for HTTPS, and timeout's --kill-after (coreutils 8.5). libnice, libsrtp2 and
# OpenSSL are linked, so dpkg-shlibdeps names them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gnome-keyring, libsecret-tools, \
pipewire, pipewire-bin, wireplumber, coreutils (>= 8.5), ca-certificates")
include(CPack)
