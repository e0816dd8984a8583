# The package that installs libkt9, kt9::kt9: the library, its public
# headers, a CMake package and a pkg-config file; and beside it the picture
# conversion, kt9::convert.

install(TARGETS kt9 EXPORT kt9Targets FILE_SET HEADERS FILE_SET generated)
# The picture conversion, where it is built: kt9::convert and kt9-convert.pc.
if(TARGET kt9_convert)
  install(TARGETS kt9_convert EXPORT kt9Targets FILE_SET HEADERS)
endif()
install(EXPORT kt9Targets NAMESPACE kt9:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kt9)

include(CMakePackageConfigHelpers)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kt9Config.cmake.in ${PROJECT_BINARY_DIR}/kt9Config.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kt9)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kt9ConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kt9Config.cmake ${PROJECT_BINARY_DIR}/kt9ConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kt9)

# kt9.pc finds the prefix from its own place, so an installed tree can be
# moved; absolute install folders are written as they are.
function(kt9_pc_folder variable folder)
  if(IS_ABSOLUTE "${folder}")
    set(${variable} "${folder}" PARENT_SCOPE)
  else()
    set(${variable} "\${prefix}/${folder}" PARENT_SCOPE)
  endif()
endfunction()
file(RELATIVE_PATH kt9_pc_up "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" kt9_pc_up "${kt9_pc_up}")
set(kt9_pc_prefix "\${pcfiledir}/${kt9_pc_up}")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(kt9_pc_prefix "${CMAKE_INSTALL_PREFIX}")
endif()
kt9_pc_folder(kt9_pc_libdir "${CMAKE_INSTALL_LIBDIR}")
kt9_pc_folder(kt9_pc_includedir "${CMAKE_INSTALL_INCLUDEDIR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/kt9.pc.in ${PROJECT_BINARY_DIR}/kt9.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kt9.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(TARGET kt9_convert)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/kt9-convert.pc.in ${PROJECT_BINARY_DIR}/kt9-convert.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/kt9-convert.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

if(KT9_BUILD_TOOLS)
  install(TARGETS kt9dump kt9conv)
  # Installed programs find the installed shared libraries beside them.
  if(BUILD_SHARED_LIBS)
    file(RELATIVE_PATH kt9_bin_to_lib "/${CMAKE_INSTALL_BINDIR}" "/${CMAKE_INSTALL_LIBDIR}")
    set_target_properties(kt9dump kt9conv PROPERTIES INSTALL_RPATH "$ORIGIN/${kt9_bin_to_lib}")
  endif()
endif()
