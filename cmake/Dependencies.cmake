# Finds the third-party libraries and exposes them as imported targets:
#   Lua::Lua          Lua 5.1 (a shared library beside ours)
#   Minizip::Minizip  minizip's zip reader and writer (unzip.h, zip.h), with zlib
#   GTest targets     for tests/
# The Windows cross-build supplies its own recipes (cmake/Windows*.cmake).

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsDependencies.cmake)
  return()
endif()

find_package(Lua 5.1 EXACT REQUIRED)
add_library(Lua::Lua INTERFACE IMPORTED)
target_include_directories(Lua::Lua INTERFACE ${LUA_INCLUDE_DIR})
target_link_libraries(Lua::Lua INTERFACE ${LUA_LIBRARIES})

find_package(PkgConfig REQUIRED)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
add_library(Minizip::Minizip INTERFACE IMPORTED)
find_package(ZLIB REQUIRED)
target_link_libraries(Minizip::Minizip INTERFACE PkgConfig::MINIZIP ZLIB::ZLIB)

find_package(GTest REQUIRED)
find_package(benchmark QUIET)
