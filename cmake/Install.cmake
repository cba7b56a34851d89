# What `cmake --install` puts where the file-system hierarchy expects it: the programs, the menu
# entry with its icon and AppStream record, the manual pages, the shell completion, the example
# image, the documents and the shared write-control program folder.

set(PELWIN_PACKAGING "${PROJECT_SOURCE_DIR}/packaging")
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  # A Windows program keeps everything in its own folder; scripts/windows-package adds the Qt
  # runtime beside it and makes the zip and the installer from that folder.
  install(TARGETS pelwin-cli RUNTIME DESTINATION .)
  if(TARGET pelwin)
    install(TARGETS pelwin RUNTIME DESTINATION .)
  endif()
  install(FILES "${PELWIN_PACKAGING}/wrctrl/README" DESTINATION wrctrl RENAME README.txt)
  install(FILES "${PROJECT_SOURCE_DIR}/examples/demo.mot" DESTINATION examples)
  return()
endif()

install(TARGETS pelwin-cli pelwin-sim RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

if(TARGET pelwin)
  install(TARGETS pelwin RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  install(FILES "${PELWIN_PACKAGING}/pelwin.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
  install(FILES "${PROJECT_SOURCE_DIR}/app/pelwin.svg"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
  # Software centres fetch the screenshot from its URL. Until the picture is published, the URL
  # is that of the installed copy; a distributor who publishes it sets PELWIN_SCREENSHOT_URL.
  install(FILES "${PROJECT_SOURCE_DIR}/docs/screenshot.png" "${PROJECT_SOURCE_DIR}/docs/screenshot-en.png"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/pelwin")
  set(PELWIN_SCREENSHOT_URL "file://${CMAKE_INSTALL_FULL_DATADIR}/pelwin/screenshot.png"
      CACHE STRING "URL of the screenshot in the AppStream record")
  set(PELWIN_SCREENSHOT_EN_URL "file://${CMAKE_INSTALL_FULL_DATADIR}/pelwin/screenshot-en.png"
      CACHE STRING "URL of the English window's screenshot in the AppStream record")
  configure_file("${PELWIN_PACKAGING}/pelwin.metainfo.xml.in" "${PROJECT_BINARY_DIR}/pelwin.metainfo.xml" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/pelwin.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
endif()

# Manual pages, written in scdoc and compressed as the manual expects them.
find_program(PELWIN_SCDOC scdoc)
if(PELWIN_SCDOC)
  set(pages)
  foreach(page pelwin.1 pelwin-cli.1 pelwin-sim.1)
    set(source "${PELWIN_PACKAGING}/man/${page}.scd")
    set(output "${PROJECT_BINARY_DIR}/man/${page}.gz")
    add_custom_command(OUTPUT "${output}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/man"
      # Through a file, not a pipe: a page scdoc cannot read fails the build instead of being
      # installed cut short.
      COMMAND sh -c "'${PELWIN_SCDOC}' < '${source}' > '${output}.txt' && gzip -9n < '${output}.txt' > '${output}'"
      DEPENDS "${source}"
      COMMENT "Writing the manual page ${page}"
      VERBATIM)
    list(APPEND pages "${output}")
  endforeach()
  add_custom_target(pelwin_manpages ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
else()
  message(STATUS "scdoc not found: the manual pages are left out of the build and the installation")
endif()

install(FILES "${PELWIN_PACKAGING}/bash-completion/pelwin-cli"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")

# The documents: the example image, the copyright notice and the change log (gzip -n keeps the
# package reproducible).
install(FILES "${PROJECT_SOURCE_DIR}/examples/demo.mot" DESTINATION "${CMAKE_INSTALL_DOCDIR}/examples")
install(FILES "${PELWIN_PACKAGING}/copyright" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
configure_file("${PELWIN_PACKAGING}/changelog.in" "${PROJECT_BINARY_DIR}/changelog" @ONLY)
add_custom_command(OUTPUT "${PROJECT_BINARY_DIR}/changelog.gz"
  COMMAND sh -c "gzip -9n < '${PROJECT_BINARY_DIR}/changelog' > '${PROJECT_BINARY_DIR}/changelog.gz'"
  DEPENDS "${PROJECT_BINARY_DIR}/changelog"
  VERBATIM)
add_custom_target(pelwin_changelog ALL DEPENDS "${PROJECT_BINARY_DIR}/changelog.gz")
install(FILES "${PROJECT_BINARY_DIR}/changelog.gz" DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# Where an installed Pelwin looks for write-control programs when its own folder has none.
install(FILES "${PELWIN_PACKAGING}/wrctrl/README" DESTINATION "${PELWIN_WRCTRL_INSTALL_DIR}")
