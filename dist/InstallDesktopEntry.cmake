# Run by `cmake --install`: writes the menu entry for the prefix actually used and installs it
# with the icon. Expects ZVP_DIST_SOURCE, ZVP_DIST_BINARY and ZVP_DESKTOP_DATA_DIR.

set(exec "${CMAKE_INSTALL_PREFIX}/zvp")
# A desktop entry's Exec value needs quoting when the path holds blanks or reserved characters;
# inside the quotes ", `, $ and \ are escaped with a backslash.
if(exec MATCHES "[] \t\"'\\\\><~|&;$*?#()`[]")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
# The entry file format itself escapes the backslash once more.
string(REPLACE "\\" "\\\\" ZVP_DESKTOP_EXEC "${exec}")
set(ZVP_DESKTOP_ICON "${CMAKE_INSTALL_PREFIX}/zvp.svg")
configure_file("${ZVP_DIST_SOURCE}/zvp.desktop.in" "${ZVP_DIST_BINARY}/zvp.desktop" @ONLY)

set(data_dir "${ZVP_DESKTOP_DATA_DIR}")
if(NOT IS_ABSOLUTE "${data_dir}")
  set(data_dir "${CMAKE_INSTALL_PREFIX}/${data_dir}")
endif()
file(INSTALL DESTINATION "${data_dir}/applications" TYPE FILE FILES "${ZVP_DIST_BINARY}/zvp.desktop")
file(INSTALL DESTINATION "${data_dir}/icons/hicolor/scalable/apps" TYPE FILE
     FILES "${ZVP_DIST_SOURCE}/zvp.svg")
# The list file's type (*.zvk), which the menu entry opens.
file(INSTALL DESTINATION "${data_dir}/mime/packages" TYPE FILE FILES "${ZVP_DIST_SOURCE}/zvp-mime.xml"
     RENAME zvp.xml)
