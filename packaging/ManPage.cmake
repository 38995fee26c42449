# cmake -DIN=page.1 -DOUT=page.1 -DDATE=YYYY-MM-DD -DVERSION=x.y.z -P ManPage.cmake
# Writes the manual page with the date and version of the release in its
# .TH line (the third and fourth fields), whatever the source says there.
file(READ "${IN}" page)
string(REGEX REPLACE "^(\\.TH [^ ]+ [^ ]+) \"[^\"]*\" \"[^\"]*\""
       "\\1 \"${DATE}\" \"Vellmark ${VERSION}\"" dated "${page}")
if(dated STREQUAL page AND NOT page MATCHES "^\\.TH [^ ]+ [^ ]+ \"${DATE}\" \"Vellmark ${VERSION}\"")
  message(FATAL_ERROR "${IN}: no .TH line with a date and a version to set")
endif()
file(WRITE "${OUT}" "${dated}")
