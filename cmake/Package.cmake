# The product package: a Debian package of zirareroz (the program, its help
# and the language catalogues beside it) made by CPack from a build tree;
# scripts/package makes it. Setup installs it with dpkg.
set(ZR_PRODUCT_FOLDER opt/Daviza/Zirareroz)
install(TARGETS zirareroz RUNTIME DESTINATION ${ZR_PRODUCT_FOLDER} COMPONENT product)
# Stripped as Debian strips its programs: the compiler's notes go too.
install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ZR_PRODUCT_FOLDER}/zirareroz\"
                  COMMAND_ERROR_IS_FATAL ANY)
endif()" COMPONENT product)
install(FILES ${CMAKE_BINARY_DIR}/PcApps/Zirareroz/zirareroz.html DESTINATION ${ZR_PRODUCT_FOLDER}
        COMPONENT product)
# Catalogues are named after the program: zirareroz<LANG>.cat.
install(DIRECTORY ${CMAKE_BINARY_DIR}/PcApps/Zirareroz/ DESTINATION ${ZR_PRODUCT_FOLDER} COMPONENT product
        FILES_MATCHING PATTERN "zirareroz*.cat" PATTERN "CMakeFiles" EXCLUDE PATTERN "tmp" EXCLUDE
        PATTERN "*_autogen" EXCLUDE)

set(CPACK_PACKAGE_CONTACT "Daviza support <support@daviza.invalid>")

# What a desktop user expects of a package: the program on the PATH (it finds
# its help and catalogues beside its real file), in the desktop's menu with
# its own icon, a manual page, and the licence and changelog in the package's
# documents folder.
set(zr_package_files ${CMAKE_BINARY_DIR}/package-files)
file(MAKE_DIRECTORY ${zr_package_files})
file(CREATE_LINK /${ZR_PRODUCT_FOLDER}/zirareroz ${zr_package_files}/zirareroz SYMBOLIC)
install(FILES ${zr_package_files}/zirareroz DESTINATION usr/bin COMPONENT product)
# The scripts that set what the wizard has no page for, under names of the
# program's own: beside the program (they find their common part beside their
# real file) and on the PATH, run by the system's Python.
foreach(script setting usb-ids)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/scripts/${script})
  file(READ ${CMAKE_SOURCE_DIR}/scripts/${script} text)
  string(REPLACE "#!/usr/bin/env python3" "#!/usr/bin/python3" text "${text}")
  file(CONFIGURE OUTPUT ${zr_package_files}/scripts/zirareroz-${script} CONTENT "${text}" @ONLY)
  install(PROGRAMS ${zr_package_files}/scripts/zirareroz-${script} DESTINATION ${ZR_PRODUCT_FOLDER} COMPONENT product)
  file(CREATE_LINK /${ZR_PRODUCT_FOLDER}/zirareroz-${script} ${zr_package_files}/zirareroz-${script} SYMBOLIC)
  install(FILES ${zr_package_files}/zirareroz-${script} DESTINATION usr/bin COMPONENT product)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/scripts/settings_store.py DESTINATION ${ZR_PRODUCT_FOLDER} COMPONENT product)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/package/zirareroz.desktop DESTINATION usr/share/applications
        COMPONENT product)
install(FILES ${CMAKE_SOURCE_DIR}/PcApps/Zirareroz/res/ICON/128.png DESTINATION usr/share/icons/hicolor/32x32/apps
        RENAME zirareroz.png COMPONENT product)

file(READ ${CMAKE_SOURCE_DIR}/Setup/licence.txt zr_licence)
file(CONFIGURE OUTPUT ${zr_package_files}/copyright CONTENT "Zirareroz

Copyright (C) 2026 Daviza

${zr_licence}")
install(FILES ${zr_package_files}/copyright DESTINATION usr/share/doc/zirareroz COMPONENT product)

# The changelog's date is the last commit's (SOURCE_DATE_EPOCH), so the same
# sources give the same package.
set(ZR_PACKAGE_VERSION ${PROJECT_VERSION})
string(TIMESTAMP ZR_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_SOURCE_DIR}/cmake/package/changelog.in ${zr_package_files}/changelog @ONLY)
# Compressed as Debian keeps them: best compression, no name or time inside.
set(zr_man_pages zirareroz.1 zirareroz-setting.1 zirareroz-usb-ids.1)
foreach(doc changelog ${zr_man_pages})
  if(doc STREQUAL "changelog")
    set(source ${zr_package_files}/changelog)
  else()
    set(source ${CMAKE_SOURCE_DIR}/cmake/package/${doc})
  endif()
  add_custom_command(OUTPUT ${zr_package_files}/gz/${doc}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${zr_package_files}/gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${zr_package_files}/gz/${doc}
    COMMAND gzip -9nf ${zr_package_files}/gz/${doc}
    DEPENDS ${source} VERBATIM)
  list(APPEND zr_package_docs ${zr_package_files}/gz/${doc}.gz)
endforeach()
add_custom_target(zirareroz_package_docs ALL DEPENDS ${zr_package_docs})
install(FILES ${zr_package_files}/gz/changelog.gz DESTINATION usr/share/doc/zirareroz COMPONENT product)
foreach(page ${zr_man_pages})
  install(FILES ${zr_package_files}/gz/${page}.gz DESTINATION usr/share/man/man1 COMPONENT product)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zirareroz)
set(CPACK_PACKAGE_VENDOR Daviza)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Builds POI files for Daviza GPS units and installs them")
set(CPACK_PACKAGE_DESCRIPTION "Zirareroz turns a folder of your own point-of-interest files (CSV and GPX
files, symbol bitmaps and alert sounds) into one POI file for Daviza GPS
devices, and installs it on a unit on USB or a serial port, on a removable
drive or card, or saves it in a folder. It can also remove the points
installed earlier. A wizard leads through the run; a silent mode repeats
the last one.")
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_COMPONENTS_ALL product)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_STRIP_FILES ON)
# Shared libraries from dpkg-shlibdeps; sox converts the alert sounds; the
# settings scripts run on Python.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# On purge the package takes away what Setup and its own commands put beside
# it: the udev rules, the driver files Setup keeps and the values they set in
# the settings for every user, which Python edits: python3 runs the
# package's commands anyway.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "sox, xdg-utils, python3")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/cmake/package/postinst ${CMAKE_SOURCE_DIR}/cmake/package/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
