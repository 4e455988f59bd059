# What a firmware root gets from `cmake --install`: the updater and the
# appliance tools it starts, at the paths it starts them by, the event
# catalogue of the log conversion, and the platform libraries with their
# headers, a pkg-config file and a CMake package for the appliance's other
# programs. The libraries are archives: the appliance's programs link them
# statically, as the updater does.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VEXO_PACKAGE_VERSION "4.2.0" CACHE STRING "Version of the installed libraries and packages")
# The updater starts these by absolute path, whatever the prefix.
set(VEXO_ROOT_BINDIR "/bin" CACHE STRING "Directory of /bin/get_key_value in the firmware root")
set(VEXO_USR_BINDIR "/usr/bin" CACHE STRING "Directory of /usr/bin/cksum in the firmware root")
set(VEXO_EVENT_TEXT_DIR "/usr/vexo/vexosdk/texts" CACHE STRING "Event catalogue of the log conversion")
set(VEXO_APPLIANCE_BINDIR "/usr/vexo/bin" CACHE STRING "Directory of the task runner the crontab lines start")

# Archives and their link order: each one before the ones it calls.
set(VEXO_INSTALL_LIBS sdk storage sched platform core)
set(VEXO_LIB_DEPS_sdk core storage)
set(VEXO_LIB_DEPS_storage core)
set(VEXO_LIB_DEPS_sched core)
set(VEXO_LIB_DEPS_platform core)
set(VEXO_LIB_DEPS_core "")

# One library directory per architecture whatever the prefix, so the amd64
# and armhf development files install side by side. The archives are kept
# in a directory of their own: "libcore.a" is too plain a name for the
# shared library directory.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(VEXO_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(VEXO_LIBDIR ${CMAKE_INSTALL_LIBDIR})
endif()
set(VEXO_INSTALL_LIBDIR ${VEXO_LIBDIR}/vexo)
set(VEXO_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/vexo)
set(VEXO_INSTALL_CMAKEDIR ${VEXO_LIBDIR}/cmake/Vexo)

install(TARGETS updater RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT runtime)
install(TARGETS cksum RUNTIME DESTINATION ${VEXO_USR_BINDIR} COMPONENT runtime)
install(TARGETS get_key_value RUNTIME DESTINATION ${VEXO_ROOT_BINDIR} COMPONENT runtime)
if(TARGET vexoschedtask)
  install(TARGETS vexoschedtask RUNTIME DESTINATION ${VEXO_APPLIANCE_BINDIR} COMPONENT runtime)
endif()
if(TARGET vexo-pkginfo)
  install(TARGETS vexo-pkginfo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/man/vexo-pkginfo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
endif()
if(TARGET vexo-verify)
  install(TARGETS vexo-verify RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/man/vexo-verify.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT runtime)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/migration/data/texts/enu/events
        DESTINATION ${VEXO_EVENT_TEXT_DIR}/enu COMPONENT runtime)

set(VEXO_PRESENT_LIBS "")
foreach(lib ${VEXO_INSTALL_LIBS})
  if(TARGET ${lib})
    list(APPEND VEXO_PRESENT_LIBS ${lib})
    install(TARGETS ${lib} ARCHIVE DESTINATION ${VEXO_INSTALL_LIBDIR} COMPONENT dev)
  endif()
endforeach()
# The public headers of those libraries (the updater's own stay inside).
file(GLOB VEXO_PUBLIC_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/vlibc_*.h
     ${PROJECT_SOURCE_DIR}/include/vexo*.h ${PROJECT_SOURCE_DIR}/include/storage.h)
install(FILES ${VEXO_PUBLIC_HEADERS} DESTINATION ${VEXO_INSTALL_INCLUDEDIR} COMPONENT dev)

# pkg-config: ICU through its own modules; Berkeley DB has none.
set(VEXO_PC_LIBS "")
foreach(lib ${VEXO_PRESENT_LIBS})
  string(APPEND VEXO_PC_LIBS " -l${lib}")
endforeach()
# The prefix is found from the file's own place, so an installed tree can be
# used where it lies (a firmware root under construction) as well as at /.
file(RELATIVE_PATH VEXO_PC_PREFIX_REL /${VEXO_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" VEXO_PC_PREFIX_REL "${VEXO_PC_PREFIX_REL}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/vexo.pc.in ${PROJECT_BINARY_DIR}/vexo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vexo.pc DESTINATION ${VEXO_LIBDIR}/pkgconfig COMPONENT dev)

# CMake package: imported archives Vexo::core, Vexo::platform, ...
set(VEXO_CONFIG_LIBS "")
foreach(lib ${VEXO_PRESENT_LIBS})
  set(deps "")
  foreach(d ${VEXO_LIB_DEPS_${lib}})
    list(APPEND deps "Vexo::${d}")
  endforeach()
  string(APPEND VEXO_CONFIG_LIBS "_vexo_import(${lib} \"${deps}\")\n")
endforeach()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VexoConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/VexoConfig.cmake
                              INSTALL_DESTINATION ${VEXO_INSTALL_CMAKEDIR}
                              PATH_VARS VEXO_INSTALL_LIBDIR VEXO_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VexoConfigVersion.cmake VERSION ${VEXO_PACKAGE_VERSION}
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VexoConfig.cmake ${PROJECT_BINARY_DIR}/VexoConfigVersion.cmake
        DESTINATION ${VEXO_INSTALL_CMAKEDIR} COMPONENT dev)

# Manual pages.
install(FILES ${PROJECT_SOURCE_DIR}/man/updater.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/man/vexo-mkpkg.1 ${PROJECT_SOURCE_DIR}/man/vexo-appliance.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT dev)
