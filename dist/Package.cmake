# The Debian package zvp_<version>_<architecture>.deb, built by scripts/package with CPack.
#
#   /usr/lib/zvp/zvp, zvp.chm   the program and its help file, which it finds beside itself
#   /usr/bin/zvp                 -> ../lib/zvp/zvp
#   /etc/zvp/zvp.ini             the deployment file, a configuration file of the package: dpkg
#                                keeps the shop's edited copy over updates and asks before it
#                                would replace it; the program reads it when no zvp.ini lies
#                                beside the executable
#   /usr/share/applications/zvp.desktop, /usr/share/icons/hicolor/scalable/apps/zvp.svg,
#   /usr/share/mime/packages/zvp.xml
#   /usr/share/doc/zvp/copyright, changelog.gz; /usr/share/man/man1/zvp.1.gz

set(ZVP_DEPLOYMENT_FILE "${CMAKE_CURRENT_SOURCE_DIR}/zvp.ini" CACHE FILEPATH
    "Deployment file that the package installs as /etc/zvp/zvp.ini (the print shop's servers)")
set(ZVP_PACKAGE_MAINTAINER "ZUVERAK <zvp@zuverak.example>" CACHE STRING
    "Maintainer field of the package: who answers for it")

set(pkg ${CMAKE_CURRENT_BINARY_DIR}/package)
file(MAKE_DIRECTORY ${pkg})

# /usr/bin/zvp: the program itself stays in /usr/lib/zvp, beside its help file.
file(CREATE_LINK ../lib/zvp/zvp ${pkg}/zvp SYMBOLIC)
install(FILES ${pkg}/zvp DESTINATION bin)

install(FILES ${ZVP_DEPLOYMENT_FILE} DESTINATION /etc/zvp RENAME zvp.ini
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The menu entry starts the program by name from the PATH, with the icon of the icon theme.
set(ZVP_DESKTOP_EXEC zvp)
set(ZVP_DESKTOP_ICON zvp)
configure_file(zvp.desktop.in ${pkg}/zvp.desktop @ONLY)
install(FILES ${pkg}/zvp.desktop DESTINATION share/applications)
install(FILES zvp.svg DESTINATION share/icons/hicolor/scalable/apps)
# The list file's type (*.zvk); shared-mime-info's trigger updates the database.
install(FILES zvp-mime.xml DESTINATION share/mime/packages RENAME zvp.xml)

# Documentation as Debian wants it: compressed reproducibly (no name, no time stamp).
find_program(GZIP_EXECUTABLE gzip REQUIRED)
foreach(doc changelog zvp.1)
  add_custom_command(OUTPUT ${pkg}/${doc}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/debian/${doc} ${pkg}/${doc}
    COMMAND ${GZIP_EXECUTABLE} -9nf ${pkg}/${doc}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/debian/${doc}
    VERBATIM)
endforeach()
add_custom_target(zvp_package_docs ALL DEPENDS ${pkg}/changelog.gz ${pkg}/zvp.1.gz)
install(FILES debian/copyright ${pkg}/changelog.gz DESTINATION share/doc/zvp)
install(FILES ${pkg}/zvp.1.gz DESTINATION share/man/man1)

file(WRITE ${pkg}/conffiles "/etc/zvp/zvp.ini\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zvp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZVP_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "print orders to the ZUVERAK print shop over FTP")
set(CPACK_PACKAGE_DESCRIPTION "ZVP is the desktop program with which the customers of the ZUVERAK
print shop hand in print orders: a list of files (PDF, PostScript, any other
file) and a note go, with one command, into a new order directory on the
shop's FTP server. An interrupted order continues where it stopped. The
program speaks Polish.

The shop's servers and the shared customer password are read from the
configuration file /etc/zvp/zvp.ini.")
# The libraries the program links come from dpkg-shlibdeps; what it loads at run time is named
# here: Qt's platform plugins (the window system) and Qt's Polish translations.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${pkg}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
include(CPack)
