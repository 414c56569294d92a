# Test programs of the Windows build run under Wine (CMAKE_CROSSCOMPILING_EMULATOR),
# in a prefix inside this build tree, never the user's own. One wineserver
# serves the whole run: the fixture's setup test creates the prefix and starts
# the server, its cleanup test stops it.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  function(orvane_run_under_wine test)
  endfunction()
  function(orvane_use_wine_emulator target)
  endfunction()
  return()
endif()

find_program(ORVANE_WINESERVER wineserver REQUIRED)
set(ORVANE_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine-prefix)
# Wine maps Windows file names to Unix ones through the locale's character
# set: without a UTF-8 locale (a bare system sets none) names with Chinese
# characters cannot be created.
set(ORVANE_WINE_ENVIRONMENT
  LC_ALL=C.UTF-8
  WINEPREFIX=${ORVANE_WINE_PREFIX}
  WINEDEBUG=-all
  "WINEDLLOVERRIDES=mscoree,mshtml="
  WINE=${CMAKE_CROSSCOMPILING_EMULATOR}
  WINESERVER=${ORVANE_WINESERVER})

set(wine_server_script ${CMAKE_CURRENT_LIST_DIR}/wine-server.sh)
add_test(NAME wine_server_start COMMAND sh ${wine_server_script} start)
add_test(NAME wine_server_stop COMMAND sh ${wine_server_script} stop)
set_tests_properties(wine_server_start PROPERTIES
  FIXTURES_SETUP wine_server ENVIRONMENT "${ORVANE_WINE_ENVIRONMENT}")
set_tests_properties(wine_server_stop PROPERTIES
  FIXTURES_CLEANUP wine_server ENVIRONMENT "${ORVANE_WINE_ENVIRONMENT}")

# Makes test run under the shared wineserver with the build's Wine settings.
function(orvane_run_under_wine test)
  set_tests_properties(${test} PROPERTIES
    FIXTURES_REQUIRED wine_server ENVIRONMENT "${ORVANE_WINE_ENVIRONMENT}")
endfunction()

# GoogleTest cases are listed and run through this script, which carries the
# build's Wine settings itself: the listing runs outside any test, and the
# properties of discovered cases cannot hold a list of variables. It runs a
# program once more only after Wine's own start-up failure (wine-retry.sh),
# listing each retry in ORVANE_WINE_RETRIES, which make test-windows shows.
set(ORVANE_WINE_RUN ${PROJECT_BINARY_DIR}/wine-run.sh)
set(ORVANE_WINE_RETRIES ${PROJECT_BINARY_DIR}/wine-retries.log)
set(wine_retry_script ${CMAKE_CURRENT_LIST_DIR}/wine-retry.sh)
file(CONFIGURE OUTPUT ${ORVANE_WINE_RUN} CONTENT [=[#!/bin/sh
export LC_ALL=C.UTF-8 WINEPREFIX='@ORVANE_WINE_PREFIX@' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
exec sh '@wine_retry_script@' '@ORVANE_WINE_RETRIES@' '@CMAKE_CROSSCOMPILING_EMULATOR@' "$@"
]=] @ONLY)
file(CHMOD ${ORVANE_WINE_RUN} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# What every discovered case needs: the shared wineserver around the run.
set(ORVANE_WINE_TEST_PROPERTIES FIXTURES_REQUIRED wine_server)

function(orvane_use_wine_emulator target)
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR ${ORVANE_WINE_RUN})
endfunction()
