# Run by cmake --install (and so by cpack) after the files are in place:
# moves the debug information of each shipped binary (ORVANE_SHIPPED_BINARIES,
# relative to the install root) into debug/<name>.debug with ORVANE_OBJCOPY,
# and links it from the binary, stripped of every symbol it does not need
# at run time, by name and CRC (.gnu_debuglink).
# The split changes the binary's time stamp, so a later install into the
# same place copies it again (install copies files whose times differ) and
# the split runs on the full binary again.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
file(MAKE_DIRECTORY ${root}/debug)
foreach(relative IN LISTS ORVANE_SHIPPED_BINARIES)
  get_filename_component(name ${relative} NAME)
  set(binary ${root}/${relative})
  set(debug_file ${root}/debug/${name}.debug)
  message(STATUS "Splitting debug information: ${relative} -> debug/${name}.debug")
  execute_process(COMMAND ${ORVANE_OBJCOPY} --only-keep-debug ${binary} ${debug_file}
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${ORVANE_OBJCOPY} --strip-unneeded --add-gnu-debuglink=${debug_file} ${binary}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
