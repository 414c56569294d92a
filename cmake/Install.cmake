# What `cmake --install` puts in place, and the archives made from it:
#   bin/      the libraries (Windows DLLs), the orvane runner, ErrorReport
#   lib/      the libraries (Linux), import libraries (Windows), the CMake
#             package (lib/cmake/Orvane) and orvane.pc
#   include/  orvane/ (the public headers only); Windows: lua5.1/, Lua's
#             headers as the shipped lua51.dll was built
#   debug/    the debug information of the programs and libraries, which are
#             shipped stripped
#   share/doc/Orvane/ (Linux) or the top (Windows): LICENSE.txt and
#             THIRD-PARTY-NOTICES.txt
include(CMakePackageConfigHelpers)

set(ORVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Orvane)
set(lua_target orvane_lua)
if(WIN32)
  set(lua_target lua51)
endif()

install(TARGETS Orvane Common ${lua_target} orvane ErrorReport EXPORT OrvaneTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# Shipped stripped: each binary's debug information goes to debug/ in the
# install tree, linked from the binary (cmake/SplitDebugInfo.cmake).
set(shipped_binaries
  ${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:orvane>
  ${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:ErrorReport>)
if(WIN32)
  list(APPEND shipped_binaries ${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:Orvane>
    ${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:Common> ${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:lua51>)
else()
  list(APPEND shipped_binaries ${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:Orvane>
    ${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:Common>)
endif()
install(CODE "
  set(ORVANE_OBJCOPY \"${CMAKE_OBJCOPY}\")
  set(ORVANE_SHIPPED_BINARIES \"${shipped_binaries}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/SplitDebugInfo.cmake\")")

install(DIRECTORY include/orvane DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_BINARY_DIR}/include/orvane/OrvaneVersion.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvane)
if(WIN32)
  install(DIRECTORY ${ORVANE_LUA_HEADER_DIR}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lua5.1)
  # mingw consumers build with the same toolchain as the DLLs.
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/i686-w64-mingw32.toolchain.cmake
    DESTINATION ${ORVANE_CMAKE_DIR})
endif()

# The licence and the third-party notices: at the top of the Windows SDK, in
# the documentation folder of a Linux install.
set(notices_dir ${CMAKE_INSTALL_DOCDIR})
if(WIN32)
  set(notices_dir .)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE.txt ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES.txt
  DESTINATION ${notices_dir})

# Module-definition files of the three DLLs, for a game whose toolchain makes
# its own import libraries (MSVC: lib /def:Orvane.def /machine:x86).
if(WIN32)
  foreach(dll Orvane Common lua51)
    set(definitions ${PROJECT_BINARY_DIR}/lib/${dll}.def)
    target_link_options(${dll} PRIVATE -Wl,--output-def,${definitions})
    install(FILES ${definitions} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endforeach()
endif()

# ---- the CMake package: find_package(Orvane 0.2 CONFIG REQUIRED) --------------
install(EXPORT OrvaneTargets NAMESPACE Orvane:: DESTINATION ${ORVANE_CMAKE_DIR})
configure_package_config_file(cmake/OrvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/OrvaneConfig.cmake
  INSTALL_DESTINATION ${ORVANE_CMAKE_DIR})
# Before 1.0, a minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/OrvaneConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/OrvaneConfig.cmake
              ${PROJECT_BINARY_DIR}/package/OrvaneConfigVersion.cmake
  DESTINATION ${ORVANE_CMAKE_DIR})

# ---- pkg-config: orvane.pc, relative to where it lies ---------------------------
set(ORVANE_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH ORVANE_PC_TO_PREFIX /${ORVANE_PC_DIR} /)
string(REGEX REPLACE "/$" "" ORVANE_PC_TO_PREFIX "${ORVANE_PC_TO_PREFIX}")
if(WIN32)
  set(ORVANE_PC_REQUIRES "")
  # By path: a mingw-w64 host links with -static, under which -l finds no
  # import library.
  set(ORVANE_PC_LIBS "\${libdir}/libOrvane.dll.a \${libdir}/libCommon.dll.a \${libdir}/liblua51.dll.a")
  set(ORVANE_PC_CFLAGS "-I\${includedir} -I\${includedir}/lua5.1 -DLUA_BUILD_AS_DLL")
else()
  set(ORVANE_PC_REQUIRES "lua5.1")
  set(ORVANE_PC_LIBS "-lOrvane -lCommon")
  set(ORVANE_PC_CFLAGS "-I\${includedir}")
endif()
configure_file(cmake/orvane.pc.in ${PROJECT_BINARY_DIR}/package/orvane.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/orvane.pc DESTINATION ${ORVANE_PC_DIR})

# ---- the archives: cpack --preset linux | windows (make sdk) -------------------
if(PROJECT_IS_TOP_LEVEL)
  if(WIN32)
    set(CPACK_PACKAGE_FILE_NAME orvane-${PROJECT_VERSION}-win32)
    set(CPACK_GENERATOR ZIP)
  else()
    set(CPACK_PACKAGE_FILE_NAME orvane-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
    set(CPACK_GENERATOR TGZ)
  endif()
  set(CPACK_PACKAGE_NAME orvane)
  set(CPACK_PACKAGE_VENDOR Orvane)
  set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/sdk)
  set(CPACK_PACKAGE_CHECKSUM SHA256)
  include(CPack)
endif()
