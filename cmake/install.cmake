# `make install`: the static library, its headers under include/ravelind and
# a CMake package, so that a C++ project can
#   find_package(ravelind CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE ravelind::ravelind)
# (the Python module is installed by bindings/python).

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(RAVELIND_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ravelind)

install(TARGETS ravelind EXPORT ravelindTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ravelind
        FILES_MATCHING PATTERN "*.hpp")
install(EXPORT ravelindTargets NAMESPACE ravelind:: DESTINATION ${RAVELIND_CMAKE_INSTALL_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ravelindConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/ravelindConfig.cmake
                              INSTALL_DESTINATION ${RAVELIND_CMAKE_INSTALL_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/ravelindConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/ravelindConfig.cmake ${CMAKE_BINARY_DIR}/ravelindConfigVersion.cmake
        DESTINATION ${RAVELIND_CMAKE_INSTALL_DIR})
