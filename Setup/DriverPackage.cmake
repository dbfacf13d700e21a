# The USB driver package that Setup installs from "USB_Drivers" beside it, in
# the layout of its driver table: each driver file is a udev rule headed by
# the driver's name and version line, in the architecture's sub-folder
# ("Amd64" on 64-bit systems, "I386" with the data-card programmers' drivers
# on 32-bit ones); beside them each driver's setup information (the ids and
# device names it serves) and its catalogue (the SHA-256 of its files).
set(ZR_DRIVER_PACKAGE ${CMAKE_CURRENT_BINARY_DIR}/USB_Drivers)
set(zr_driver_version "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${ZR_BUILD_NUMBER}")
set(zr_driver_vendor 2f1a)

# A driver file: products empty for the driver that serves no device itself.
function(zr_driver_rule path description products)
  set(text "# ${description}\n# version ${zr_driver_version}\n")
  foreach(product IN LISTS products)
    string(APPEND text "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"${zr_driver_vendor}\", "
                       "ATTR{idProduct}==\"${product}\", TAG+=\"uaccess\"\n")
  endforeach()
  file(CONFIGURE OUTPUT ${ZR_DRIVER_PACKAGE}/${path} CONTENT "${text}")
endfunction()

# Setup information and catalogue of one driver: its folder, base name, the
# products it serves with their descriptions, and the driver files it covers.
function(zr_driver_info folder base products descriptions files)
  string(TOUPPER ${zr_driver_vendor} vendor)
  set(text "# Setup information of ${base}\n# version ${zr_driver_version}\n")
  foreach(product description IN ZIP_LISTS products descriptions)
    string(APPEND text "HardwareId=USB\\VID_${vendor}&PID_${product}\nDescription=${description}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${ZR_DRIVER_PACKAGE}/${folder}${base}.inf CONTENT "${text}")
  set(sums "# Catalogue of ${base}: SHA-256 of its files\n")
  foreach(f IN LISTS files ITEMS ${folder}${base}.inf)
    file(SHA256 ${ZR_DRIVER_PACKAGE}/${f} sum)
    string(APPEND sums "${sum}  ${f}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${ZR_DRIVER_PACKAGE}/${folder}${base}.cat CONTENT "${sums}")
endfunction()

foreach(arch Amd64 I386)
  zr_driver_rule(${arch}/trvxusb.sys "Daviza USB GPS" 0003)
  zr_driver_rule(${arch}/trvxgen.sys "Daviza USB driver, common part" "")
endforeach()
zr_driver_rule(I386/trvx0200.sys "Daviza USB Data Card Programmer (install)" 0200)
zr_driver_rule(I386/trvx0400.sys "Daviza USB HS Data Card Programmer (install)" 0400)
zr_driver_rule(I386/trvx1200.sys "Daviza USB Data Card Programmer" 1200)
zr_driver_info("" trvxusb 0003 "Daviza USB GPS" "Amd64/trvxusb.sys;Amd64/trvxgen.sys;I386/trvxusb.sys;I386/trvxgen.sys")
zr_driver_info(I386/ trvx0200 0200 "Daviza USB Data Card Programmer (install)" "I386/trvx0200.sys")
zr_driver_info(I386/ trvx0400 "0400;1200"
               "Daviza USB HS Data Card Programmer (install);Daviza USB Data Card Programmer"
               "I386/trvx0400.sys;I386/trvx1200.sys")
