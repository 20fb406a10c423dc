# Writes the one page file: the template with the tool's version, the
# licences of what it holds, its module, fflate's zip writer and its script
# put inline, so that the page needs no other file and can be passed on
# alone.
#   cmake -DTEMPLATE=... -DMODULE=... -DSCRIPTS=A.js|B.js|... -DVERSION=... -DLICENSE=... -DLIBDEFLATE_LICENSE=...
#         -DFFLATE=DIR -DOUTPUT=... -P inline_page.cmake
# where DIR is fflate's package as npm installs it, and SCRIPTS the page's
# script files, joined in that order into one script.
cmake_minimum_required(VERSION 3.25)
file(READ "${TEMPLATE}" page)
file(READ "${LICENSE}" license)
file(READ "${LIBDEFLATE_LICENSE}" libdeflate_license)
string(STRIP "${license}" license)
string(STRIP "${libdeflate_license}" libdeflate_license)
file(READ "${MODULE}" module)
string(REPLACE "|" ";" scripts "${SCRIPTS}")
set(script "")
foreach(part IN LISTS scripts)
  file(READ "${part}" text)
  string(APPEND script "${text}\n")
endforeach()
# fflate's browser build, which defines the global `fflate`.
file(READ "${FFLATE}/umd/index.js" fflate)
file(READ "${FFLATE}/LICENSE" fflate_license)
string(STRIP "${fflate_license}" fflate_license)
file(READ "${FFLATE}/package.json" fflate_package)
string(JSON fflate_version GET "${fflate_package}" version)
foreach(part module fflate script)
  string(FIND "${${part}}" "</script" closing)
  if(NOT closing EQUAL -1)
    message(FATAL_ERROR "${part} holds </script and cannot go inline")
  endif()
endforeach()
string(REPLACE "@MAPSCRIPTS_VERSION@" "${VERSION}" page "${page}")
string(REPLACE "@MAPSCRIPTS_LICENSE@" "${license}" page "${page}")
string(REPLACE "@LIBDEFLATE_LICENSE@" "${libdeflate_license}" page "${page}")
string(REPLACE "@FFLATE_VERSION@" "${fflate_version}" page "${page}")
string(REPLACE "@FFLATE_LICENSE@" "${fflate_license}" page "${page}")
string(REPLACE "/*@MODULE_SCRIPT@*/" "${module}" page "${page}")
string(REPLACE "/*@FFLATE_SCRIPT@*/" "${fflate}" page "${page}")
string(REPLACE "/*@PAGE_SCRIPT@*/" "${script}" page "${page}")
file(WRITE "${OUTPUT}" "${page}")
