# The program's version data: the version block embedded in every program
# (section .zr_version, read back like a version resource) and the build
# stamp compiled into the build information.

set(ZR_BUILD_KIND "Internal" CACHE STRING "Build type shown with the version: Internal, Alpha, Beta or Release")
set(ZR_BUILD_NUMBER "0" CACHE STRING "Fourth part of the version")
set(ZR_PART_NUMBER "006-A2173-00" CACHE STRING "Part number sent with update requests")
set(ZR_OFFICIAL_BUILDER "BLD" CACHE STRING "Account name of official builds")

# The build time is the time of the last commit, so that rebuilding the same
# sources gives the same program.
execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_result)
if(git_result EQUAL 0 AND commit_time)
  set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
endif()
string(TIMESTAMP ZR_BUILD_DATE "%b %d %Y" UTC)
string(TIMESTAMP ZR_BUILD_TIME "%H:%M:%S" UTC)
set(ZR_BUILDER "$ENV{USER}")
if(NOT ZR_BUILDER)
  set(ZR_BUILDER "unknown")
endif()

set(v "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${ZR_BUILD_NUMBER}")
set(t "040904b0")
set(ZR_VERSION_BLOCK "FileVersion=${v}
ProductVersion=${v}
Translation=${t}
StringFileInfo\\${t}\\ProductName=Zirareroz
StringFileInfo\\${t}\\InternalName=zirareroz
StringFileInfo\\${t}\\PartNumber=${ZR_PART_NUMBER}
StringFileInfo\\${t}\\BetaEmail=beta@daviza.com
StringFileInfo\\${t}\\ClassNameGuid={6A0E3C52-9B1D-4E7A-8F25-3D4C1B7E90A6}
StringFileInfo\\${t}\\BuildType=${ZR_BUILD_KIND}
StringFileInfo\\${t}\\LegalCopyright=Copyright (C) 2026 Daviza
")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/zr_version.cpp CONTENT "// Generated; do not edit.
__attribute__((section(\".zr_version\"), used)) static const char kVersionBlock[] = R\"zr(${ZR_VERSION_BLOCK})zr\";
")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/zr_build_stamp.h CONTENT "// Generated; do not edit.
#pragma once
#define ZR_BUILD_DATE \"${ZR_BUILD_DATE}\"
#define ZR_BUILD_TIME \"${ZR_BUILD_TIME}\"
#define ZR_BUILDER \"${ZR_BUILDER}\"
#define ZR_OFFICIAL_BUILDER \"${ZR_OFFICIAL_BUILDER}\"
")
add_library(zr_version OBJECT ${CMAKE_BINARY_DIR}/generated/zr_version.cpp)
