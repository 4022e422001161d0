# Run by `cmake --install`: installs the sample deployment file unless the folder has one.
# Expects ZVP_DIST_SOURCE.
set(installed "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/zvp.ini")
if(EXISTS "${installed}")
  message(STATUS "Keeping the existing deployment file: ${installed}")
else()
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       FILES "${ZVP_DIST_SOURCE}/zvp.ini")
endif()
