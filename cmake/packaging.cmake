# Release packages, made by CPack from the install rules: on Linux a .tar.gz
# and a .deb (library, development files, command, manual page); on Windows
# a ZIP archive per architecture (DLL, TORVEL.lib, TORVEL.def, torvel.h,
# torvel.exe, README, LICENSE) and one beside it with the debugging files.
# Binaries are stripped when packed, as `cmake --install --strip` does.

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/debug_files.cmake)
  torvel_keep_debug_apart(torvel)
  install(FILES README.md LICENSE CHANGELOG.md DESTINATION .)
else()
  install(FILES README.md LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME torvel)
set(CPACK_PACKAGE_VENDOR "The TORVEL developers")
set(CPACK_PACKAGE_CONTACT "The TORVEL developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(torvel_windows_arch x86)
  else()
    set(torvel_windows_arch x64)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME torvel-${PROJECT_VERSION}-windows-${torvel_windows_arch})
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_COMPONENTS_ALL Unspecified debug)
  set(CPACK_ARCHIVE_UNSPECIFIED_FILE_NAME torvel-${PROJECT_VERSION}-windows-${torvel_windows_arch})
  set(CPACK_ARCHIVE_DEBUG_FILE_NAME torvel-${PROJECT_VERSION}-windows-${torvel_windows_arch}-debug)
  # The debugging files stay whole.
  set(CPACK_STRIP_FILES bin/TORVEL.DLL bin/torvel.exe)
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_PACKAGE_FILE_NAME torvel-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${PROJECT_DESCRIPTION}
 libtorvel.so with its header, pkg-config and CMake files, and the torvel
 command with its manual page and bash completion.")
  # The run-time packages the library and the command need, found by
  # dpkg-shlibdeps; libtorvel.so.2 itself is in this package.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
endif()

include(CPack)
