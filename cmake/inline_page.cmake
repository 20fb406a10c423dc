# Writes the one page file: the template with the tool's version, the
# licences of what it holds, its module and its script put inline, so that
# the page needs no other file and can be passed on alone.
#   cmake -DTEMPLATE=... -DMODULE=... -DSCRIPT=... -DVERSION=... -DLICENSE=... -DLIBDEFLATE_LICENSE=...
#         -DOUTPUT=... -P inline_page.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${TEMPLATE}" page)
file(READ "${LICENSE}" license)
file(READ "${LIBDEFLATE_LICENSE}" libdeflate_license)
string(STRIP "${license}" license)
string(STRIP "${libdeflate_license}" libdeflate_license)
file(READ "${MODULE}" module)
file(READ "${SCRIPT}" script)
foreach(part module script)
  string(FIND "${${part}}" "</script" closing)
  if(NOT closing EQUAL -1)
    message(FATAL_ERROR "${part} holds </script and cannot go inline")
  endif()
endforeach()
string(REPLACE "@MAPSCRIPTS_VERSION@" "${VERSION}" page "${page}")
string(REPLACE "@MAPSCRIPTS_LICENSE@" "${license}" page "${page}")
string(REPLACE "@LIBDEFLATE_LICENSE@" "${libdeflate_license}" page "${page}")
string(REPLACE "/*@MODULE_SCRIPT@*/" "${module}" page "${page}")
string(REPLACE "/*@PAGE_SCRIPT@*/" "${script}" page "${page}")
file(WRITE "${OUTPUT}" "${page}")
