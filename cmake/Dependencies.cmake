# Finds the third-party libraries and exposes them as imported targets:
#   Lua::Lua          Lua 5.1 (a shared library beside ours)
#   Minizip::Minizip  minizip's zip reader and writer (unzip.h, zip.h)
#   GTest targets     for tests/
#   Json::Json        nlohmann-json's headers (both builds; see below)
# The Windows cross-build supplies its own recipes (cmake/Windows*.cmake).

# nlohmann-json is header-only: the Windows build uses the system's headers
# too, through a directory that holds only a link to them, so that no other
# header of the build machine reaches the cross-compiler.
find_path(ORVANE_JSON_INCLUDE_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(json_link_dir ${CMAKE_BINARY_DIR}/json-include)
file(MAKE_DIRECTORY ${json_link_dir})
file(CREATE_LINK ${ORVANE_JSON_INCLUDE_DIR}/nlohmann ${json_link_dir}/nlohmann SYMBOLIC)
add_library(Json::Json INTERFACE IMPORTED)
target_include_directories(Json::Json INTERFACE ${json_link_dir})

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
target_link_libraries(Minizip::Minizip INTERFACE PkgConfig::MINIZIP)

find_package(GTest REQUIRED)
find_package(benchmark QUIET)
