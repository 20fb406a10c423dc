# Writes the one page file: the template with the tool's version, its
# module and its script put inline, so that the page needs no other file.
#   cmake -DTEMPLATE=... -DMODULE=... -DSCRIPT=... -DVERSION=... -DOUTPUT=... -P inline_page.cmake
file(READ "${TEMPLATE}" page)
file(READ "${MODULE}" module)
file(READ "${SCRIPT}" script)
foreach(part module script)
  string(FIND "${${part}}" "</script" closing)
  if(NOT closing EQUAL -1)
    message(FATAL_ERROR "${part} holds </script and cannot go inline")
  endif()
endforeach()
string(REPLACE "@MAPSCRIPTS_VERSION@" "${VERSION}" page "${page}")
string(REPLACE "/*@MODULE_SCRIPT@*/" "${module}" page "${page}")
string(REPLACE "/*@PAGE_SCRIPT@*/" "${script}" page "${page}")
file(WRITE "${OUTPUT}" "${page}")
