# The product package: a Debian package of zirareroz (the program, its help
# and the language catalogues beside it) made by CPack from a build tree;
# scripts/package makes it. Setup installs it with dpkg.
set(ZR_PRODUCT_FOLDER opt/Daviza/Zirareroz)
install(TARGETS zirareroz RUNTIME DESTINATION ${ZR_PRODUCT_FOLDER} COMPONENT product)
install(FILES ${CMAKE_BINARY_DIR}/PcApps/Zirareroz/zirareroz.html DESTINATION ${ZR_PRODUCT_FOLDER}
        COMPONENT product)
# Catalogues are named after the program: zirareroz<LANG>.cat.
install(DIRECTORY ${CMAKE_BINARY_DIR}/PcApps/Zirareroz/ DESTINATION ${ZR_PRODUCT_FOLDER} COMPONENT product
        FILES_MATCHING PATTERN "zirareroz*.cat" PATTERN "CMakeFiles" EXCLUDE PATTERN "tmp" EXCLUDE
        PATTERN "*_autogen" EXCLUDE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zirareroz)
set(CPACK_PACKAGE_VENDOR Daviza)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Builds POI files for Daviza GPS units and installs them")
set(CPACK_PACKAGE_CONTACT "Daviza support <support@daviza.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_COMPONENTS_ALL product)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# Shared libraries from dpkg-shlibdeps; sox converts the alert sounds.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "sox, xdg-utils")
include(CPack)
