# cmake -DLIBRARY=<Orvane library> -DLISTER=<objdump or nm> -DWINDOWS=<bool>
#       -DC_HEADER=<orvane/OrvaneC.h> -P check_exports.cmake
# Passes when the library exports exactly the seven entry points under their
# plain names and the C interface's functions that C_HEADER declares
# (ORVANE_API ... orvane_Name(...)); on Windows, when the seven keep the
# ordinals 1 to 7 in the order of their names, and the DLL imports nothing
# but system DLLs, lua51.dll and Common.dll, so that libgcc, libstdc++ and
# winpthread are linked in.
cmake_minimum_required(VERSION 3.25)

set(original
  GetOrvaneSingleton LuaDebugBreak LuaErrorHandler RegisterLuaTick RegisterLuaTickEx
  ReleaseOrvaneSingleton UnRegisterLuaTick)

file(READ ${C_HEADER} header)
string(REGEX MATCHALL "ORVANE_API[^;(]*[ *]orvane_[A-Za-z0-9_]+[(]" declarations "${header}")
set(c_entries)
foreach(declaration IN LISTS declarations)
  string(REGEX MATCH "orvane_[A-Za-z0-9_]+" name "${declaration}")
  list(APPEND c_entries ${name})
endforeach()
if(NOT c_entries)
  message(FATAL_ERROR "${C_HEADER} declares no orvane_ function")
endif()
set(expected ${original} ${c_entries})
list(SORT expected)

if(WINDOWS)
  execute_process(COMMAND ${LISTER} -p ${LIBRARY} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
else()
  execute_process(COMMAND ${LISTER} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE listing
                  RESULT_VARIABLE status)
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${LISTER} failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")

set(exported)
set(numbered)
set(imported)
set(in_names FALSE)
foreach(line IN LISTS lines)
  if(WINDOWS)
    # objdump -p: the names follow "[Ordinal/Name Pointer] Table", one per
    # line as "[   0] Name", up to the next blank line.
    if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
      set(in_names TRUE)
    elseif(in_names AND line MATCHES "^\t\\[ *([0-9]+)\\] (.+)$")
      list(APPEND exported "${CMAKE_MATCH_2}")
      list(APPEND numbered "${CMAKE_MATCH_1}:${CMAKE_MATCH_2}")
    elseif(in_names AND line STREQUAL "")
      set(in_names FALSE)
    endif()
    if(line MATCHES "^\tDLL Name: (.+)$")
      list(APPEND imported "${CMAKE_MATCH_1}")
    endif()
  elseif(line MATCHES "^[0-9a-fA-F]+ T (.+)$")
    # nm -D: functions of the library's own code section.
    list(APPEND exported "${CMAKE_MATCH_1}")
  endif()
endforeach()

list(SORT exported)
if(NOT exported STREQUAL expected)
  list(JOIN exported ", " got)
  list(JOIN expected ", " want)
  message(FATAL_ERROR "${LIBRARY} exports:\n  ${got}\nexpected exactly:\n  ${want}")
endif()

# A game that imports by ordinal finds the seven where they always were.
if(WINDOWS)
  set(want_numbered)
  set(number 0)
  foreach(name IN LISTS original)
    list(APPEND want_numbered "${number}:${name}")
    math(EXPR number "${number} + 1")
  endforeach()
  list(SUBLIST numbered 0 7 first_seven)
  if(NOT first_seven STREQUAL want_numbered)
    message(FATAL_ERROR "${LIBRARY}'s first ordinals are\n  ${first_seven}\nexpected\n  ${want_numbered}")
  endif()
endif()

if(WINDOWS)
  set(allowed KERNEL32.dll msvcrt.dll USER32.dll ADVAPI32.dll WS2_32.dll lua51.dll Common.dll)
  foreach(dll IN LISTS imported)
    if(NOT dll IN_LIST allowed)
      message(FATAL_ERROR "${LIBRARY} imports ${dll}; allowed are: ${allowed}")
    endif()
  endforeach()
endif()
message(STATUS "${LIBRARY} exports exactly: ${exported}")
