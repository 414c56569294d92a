# The third-party libraries of the Windows cross-build, compiled here from
# sources that tools/install-deps.sh fetches (never from the repository):
#   Lua::Lua          lua51.dll, Lua 5.1 built as a DLL (LUA_BUILD_AS_DLL)
#   Minizip::Minizip  minizip from zlib's contrib/, static, over static zlib
#   GTest::gtest, GTest::gtest_main   GoogleTest from /usr/src/googletest, when
#                                     ORVANE_BUILD_TESTS is on
# lua51 is installed with Orvane and exported as Orvane::Lua.

# DLLs carry their plain names (Orvane.dll, Common.dll, lua51.dll).
set(CMAKE_SHARED_LIBRARY_PREFIX "")

# The sources are where install-deps.sh puts them: Orvane's own build/deps,
# also when Orvane is a subdirectory of a game's build.
if(DEFINED ENV{ORVANE_DEPS_DIR})
  set(default_deps_dir $ENV{ORVANE_DEPS_DIR})
else()
  set(default_deps_dir ${PROJECT_SOURCE_DIR}/build/deps)
endif()
set(ORVANE_DEPS_DIR ${default_deps_dir} CACHE PATH
    "Where tools/install-deps.sh windows put the Lua and zlib sources")

# The newest unpacked source tree matching pattern, holding marker.
function(orvane_find_source variable pattern marker)
  file(GLOB candidates LIST_DIRECTORIES true ${ORVANE_DEPS_DIR}/${pattern})
  list(SORT candidates)
  list(REVERSE candidates)
  foreach(candidate IN LISTS candidates)
    if(EXISTS ${candidate}/${marker})
      set(${variable} ${candidate} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR
    "No ${pattern} source with ${marker} in ORVANE_DEPS_DIR (${ORVANE_DEPS_DIR}).\n"
    "Run tools/install-deps.sh windows (with ORVANE_DEPS_DIR set to the same folder if it is "
    "not build/deps of the source tree), or set ORVANE_DEPS_DIR to where the sources are.")
endfunction()

# ---- Lua 5.1 -----------------------------------------------------------------
orvane_find_source(lua_source_dir "lua5.1-*" src/lapi.c)
set(lua_dir ${lua_source_dir}/src)
set(lua_library_sources
  lapi.c lcode.c ldebug.c ldo.c ldump.c lfunc.c lgc.c llex.c lmem.c lobject.c
  lopcodes.c lparser.c lstate.c lstring.c ltable.c ltm.c lundump.c lvm.c lzio.c
  lauxlib.c lbaselib.c ldblib.c liolib.c lmathlib.c loslib.c ltablib.c lstrlib.c
  loadlib.c linit.c)
list(TRANSFORM lua_library_sources PREPEND ${lua_dir}/)

# Consumers get a copy of the headers whose luaconf.h describes the DLL as it
# was built: C linkage for C++ callers (as Debian's Linux headers give), and
# the Windows settings (directory separator, default paths) also under
# -std=c++17, whose __STRICT_ANSI__ would otherwise switch them off.
set(lua_include_dir ${PROJECT_BINARY_DIR}/lua51/include)
foreach(header lua.h lualib.h lauxlib.h)
  configure_file(${lua_dir}/${header} ${lua_include_dir}/${header} COPYONLY)
endforeach()
file(READ ${lua_dir}/luaconf.h luaconf)
foreach(from_to
    "#if !defined(LUA_ANSI) && defined(_WIN32)|#if defined(_WIN32)"
    "#define LUA_API __declspec(dllexport)|#define LUA_API ORVANE_LUA_LINKAGE __declspec(dllexport)"
    "#define LUA_API __declspec(dllimport)|#define LUA_API ORVANE_LUA_LINKAGE __declspec(dllimport)")
  string(REPLACE "|" ";" pair "${from_to}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  string(FIND "${luaconf}" "${from}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "luaconf.h of ${lua_source_dir} does not hold \"${from}\"")
  endif()
  string(REPLACE "${from}" "${to}" luaconf "${luaconf}")
endforeach()
set(linkage "#ifdef __cplusplus\n#define ORVANE_LUA_LINKAGE extern \"C\"\n#else\n#define ORVANE_LUA_LINKAGE extern\n#endif\n")
string(REPLACE "#if defined(LUA_BUILD_AS_DLL)" "${linkage}#if defined(LUA_BUILD_AS_DLL)" luaconf "${luaconf}")
# Rewritten only when it changes, so a new configure rebuilds nothing.
file(WRITE ${PROJECT_BINARY_DIR}/lua51/luaconf.h.new "${luaconf}")
configure_file(${PROJECT_BINARY_DIR}/lua51/luaconf.h.new ${lua_include_dir}/luaconf.h COPYONLY)

add_library(lua51 SHARED ${lua_library_sources})
target_compile_definitions(lua51 PUBLIC LUA_BUILD_AS_DLL)
target_compile_options(lua51 PRIVATE -w)  # third-party code, built as it comes
target_include_directories(lua51 INTERFACE $<BUILD_INTERFACE:${lua_include_dir}>
                                           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/lua5.1>)
set_target_properties(lua51 PROPERTIES EXPORT_NAME Lua)
add_library(Lua::Lua ALIAS lua51)
set(ORVANE_LUA_HEADER_DIR ${lua_include_dir})

# ---- minizip -----------------------------------------------------------------
orvane_find_source(zlib_source_dir "zlib-*" contrib/minizip/unzip.c)
set(minizip_dir ${zlib_source_dir}/contrib/minizip)
# Static zlib, so that nothing needs zlib1.dll at run time.
find_library(ORVANE_STATIC_ZLIB NAMES libz.a REQUIRED)
find_path(ORVANE_ZLIB_INCLUDE_DIR zlib.h REQUIRED)

# zip.c is in for the tests, which write archives.
add_library(orvane_minizip STATIC
  ${minizip_dir}/ioapi.c
  ${minizip_dir}/unzip.c
  ${minizip_dir}/zip.c)
target_compile_options(orvane_minizip PRIVATE -w)
# Both include forms work: <unzip.h> and <minizip/unzip.h>.
target_include_directories(orvane_minizip PUBLIC ${minizip_dir} ${zlib_source_dir}/contrib
                                                 ${ORVANE_ZLIB_INCLUDE_DIR})
target_link_libraries(orvane_minizip PUBLIC ${ORVANE_STATIC_ZLIB})
add_library(Minizip::Minizip ALIAS orvane_minizip)

# ---- GoogleTest ----------------------------------------------------------------
if(NOT ORVANE_BUILD_TESTS)
  return()
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
