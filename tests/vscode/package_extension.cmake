# Makes the VS Code extension's .vsix as a user would, with
# npx @vscode/vsce package (the version pinned in the extension's lockfile,
# installed by npm ci), in a copy of editors/vscode below WORK_DIR, and
# checks the package's entries with unzip. Fails on any question vsce asks:
# its standard input is empty.
file(REMOVE_RECURSE ${WORK_DIR}/extension)
file(MAKE_DIRECTORY ${WORK_DIR}/extension)
file(GLOB sources ${SOURCE_DIR}/*)
file(COPY ${sources} DESTINATION ${WORK_DIR}/extension)
# The installed tools are kept between runs while the lockfile is the same.
set(modules ${WORK_DIR}/node_modules)
set(stamp ${WORK_DIR}/installed-lock.json)
file(SHA256 ${SOURCE_DIR}/package-lock.json wanted)
set(installed "")
if(EXISTS ${stamp})
  file(SHA256 ${stamp} installed)
endif()
if(NOT EXISTS ${modules} OR NOT installed STREQUAL wanted)
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${WORK_DIR}/extension
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm ci failed (${result})")
  endif()
  file(REMOVE_RECURSE ${modules})
  file(RENAME ${WORK_DIR}/extension/node_modules ${modules})
  configure_file(${SOURCE_DIR}/package-lock.json ${stamp} COPYONLY)
endif()
file(CREATE_LINK ${modules} ${WORK_DIR}/extension/node_modules SYMBOLIC)
file(READ ${SOURCE_DIR}/package.json manifest)
string(REGEX MATCH "\"version\": \"([0-9.]+)\"" found "${manifest}")
set(vsix ${WORK_DIR}/orvane-debug-${CMAKE_MATCH_1}.vsix)
file(REMOVE ${vsix})
execute_process(COMMAND ${NPX} @vscode/vsce package -o ${vsix}
  WORKING_DIRECTORY ${WORK_DIR}/extension INPUT_FILE /dev/null
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
message("${output}")
if(NOT result EQUAL 0 OR output MATCHES "WARNING|\\[y/N\\]")
  message(FATAL_ERROR "vsce package failed or asked something (${result})")
endif()
execute_process(COMMAND ${UNZIP} -Z1 ${vsix} RESULT_VARIABLE result OUTPUT_VARIABLE entries)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "unzip cannot read ${vsix}")
endif()
foreach(entry extension/package.json extension/extension.js extension/launcher.js extension/relay.js
        extension/heap_commands.js
        extension/readme.md extension/LICENSE.txt extension.vsixmanifest)
  string(FIND "${entries}" "${entry}\n" at)
  if(at LESS 0)
    message(FATAL_ERROR "${vsix} lacks ${entry}:\n${entries}")
  endif()
endforeach()
if(entries MATCHES "node_modules")
  message(FATAL_ERROR "${vsix} holds the build tools:\n${entries}")
endif()
message("made ${vsix}")
