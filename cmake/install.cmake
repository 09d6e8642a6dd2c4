# What `cmake --install` puts under the prefix for C and C++ users: the
# shared library with its versioned names, the public header, a pkg-config
# file and a CMake package giving the imported target zephlar::zephlar.
#
# The C++ static libraries (zephlar::core, zephlar::wrapper) stay in the
# build: their headers are the library's internals, named from the source
# root and compiled against Boost.Asio with the project's own definitions, so
# they are offered to projects that build zephlar as a subproject only.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZEPHLAR_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zephlar
    CACHE STRING "Where the CMake package files go, under the prefix")
set(ZEPHLAR_PKGCONFIG_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    CACHE STRING "Where zephlar.pc goes, under the prefix")

# The library files are the `runtime` component; the link name, the header
# and the build descriptions are `development`.
install(TARGETS zephlar EXPORT zephlar_targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/ffi/include/zephlar.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT development)

install(EXPORT zephlar_targets NAMESPACE zephlar:: FILE zephlarTargets.cmake
        DESTINATION ${ZEPHLAR_CMAKE_INSTALL_DIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zephlarConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/package/zephlarConfig.cmake
                              INSTALL_DESTINATION ${ZEPHLAR_CMAKE_INSTALL_DIR})
# The SONAME changes with the major version, and so may the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/zephlarConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/zephlarConfig.cmake
              ${PROJECT_BINARY_DIR}/package/zephlarConfigVersion.cmake
        DESTINATION ${ZEPHLAR_CMAKE_INSTALL_DIR} COMPONENT development)

# The pkg-config file finds the prefix from its own place (${pcfiledir}), so
# that it stays right whatever prefix `cmake --install --prefix` is given
# after the configure step chose the default one.
function(zephlar_relative_to_prefix out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
if(IS_ABSOLUTE "${ZEPHLAR_PKGCONFIG_INSTALL_DIR}")
  set(ZEPHLAR_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH ZEPHLAR_PC_UP "/prefix/${ZEPHLAR_PKGCONFIG_INSTALL_DIR}" "/prefix")
  string(REGEX REPLACE "/$" "" ZEPHLAR_PC_UP "${ZEPHLAR_PC_UP}")
  set(ZEPHLAR_PC_PREFIX "\${pcfiledir}/${ZEPHLAR_PC_UP}")
endif()
zephlar_relative_to_prefix(ZEPHLAR_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
zephlar_relative_to_prefix(ZEPHLAR_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/zephlar.pc.in ${PROJECT_BINARY_DIR}/package/zephlar.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/zephlar.pc DESTINATION ${ZEPHLAR_PKGCONFIG_INSTALL_DIR}
        COMPONENT development)
