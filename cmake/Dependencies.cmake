# Finds the third-party libraries and exposes them as targets:
#   Lua::Lua          Lua 5.1 (a shared library beside ours); installed and
#                     exported as Orvane::Lua, a usage requirement of Orvane
#   Minizip::Minizip  minizip's zip reader and writer (unzip.h, zip.h), with zlib
#   GTest targets     for tests/, when ORVANE_BUILD_TESTS is on
#   Json::Json        nlohmann-json's headers (both builds; see below)
# The Windows cross-build supplies its own recipes (cmake/Windows*.cmake).

# nlohmann-json is header-only: the Windows build uses the system's headers
# too, through a directory that holds only a link to them, so that no other
# header of the build machine reaches the cross-compiler.
find_path(ORVANE_JSON_INCLUDE_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(json_link_dir ${PROJECT_BINARY_DIR}/json-include)
file(MAKE_DIRECTORY ${json_link_dir})
file(CREATE_LINK ${ORVANE_JSON_INCLUDE_DIR}/nlohmann ${json_link_dir}/nlohmann SYMBOLIC)
add_library(Json::Json INTERFACE IMPORTED)
target_include_directories(Json::Json INTERFACE ${json_link_dir})

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsDependencies.cmake)
  return()
endif()

# The system's Lua 5.1. The installed package finds it again the same way and
# fills in the target's paths there (OrvaneConfig.cmake.in), so no path of
# this machine is written into the package.
find_package(Lua 5.1 EXACT REQUIRED)
add_library(orvane_lua INTERFACE)
set_target_properties(orvane_lua PROPERTIES EXPORT_NAME Lua)
target_include_directories(orvane_lua INTERFACE $<BUILD_INTERFACE:${LUA_INCLUDE_DIR}>)
target_link_libraries(orvane_lua INTERFACE $<BUILD_INTERFACE:${LUA_LIBRARIES}>)
add_library(Lua::Lua ALIAS orvane_lua)

find_package(PkgConfig REQUIRED)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
add_library(Minizip::Minizip INTERFACE IMPORTED)
find_package(ZLIB REQUIRED)
target_link_libraries(Minizip::Minizip INTERFACE PkgConfig::MINIZIP ZLIB::ZLIB)

if(ORVANE_BUILD_TESTS)
  find_package(GTest REQUIRED)
  find_package(benchmark QUIET)
endif()
