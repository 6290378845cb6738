# `cmake --install`: the two programs, the shared core, the program modules and
# the sample DSP plug-in under the libdir, the read-only data under share/vorn, a desktop entry
# with its icon, and the manual pages. The program finds these folders relative
# to its own (platform/program_folder.h), so the tree may be staged anywhere.
# The programs find the shared core in the library folder relative to
# themselves, as the core and the modules find each other beside them.
file(RELATIVE_PATH vorn_rel_core ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/vorn)
set_target_properties(vorn vorn-render PROPERTIES INSTALL_RPATH "$ORIGIN/${vorn_rel_core}")
install(TARGETS vorn vorn-render RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
get_property(vorn_modules GLOBAL PROPERTY VORN_PROGRAM_MODULES)
install(TARGETS vorn_core ${vorn_modules} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/vorn)
install(TARGETS drawfir LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/vorn/dsp)

# Skins and demo songs are made at build time into the build tree's data folder;
# its dsp/ is the plug-in installed above.
install(DIRECTORY ${VORN_BUILD_DATA_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/vorn
  PATTERN dsp EXCLUDE PATTERN CMakeFiles EXCLUDE PATTERN "*.cmake" EXCLUDE)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/assets/www/ DESTINATION ${CMAKE_INSTALL_DATADIR}/vorn/www)

install(FILES ${PROJECT_SOURCE_DIR}/assets/vorn.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/desktop/vorn.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(VORN_MAN_DATADIR ${CMAKE_INSTALL_FULL_DATADIR})
set(VORN_MAN_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR})
foreach(page vorn vorn-render)
  configure_file(${PROJECT_SOURCE_DIR}/doc/${page}.1.in ${CMAKE_BINARY_DIR}/doc/${page}.1 @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/doc/${page}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
