# Writes the source file that holds the build date and time. The build runs
# it only when a source or header of the program has changed since the last
# stamp, so an unchanged tree compiles and links nothing; the file is
# rewritten only when its text differs.
string(TIMESTAMP stamp "%Y-%m-%d %H:%M:%S")
set(text "#include \"framework/build_stamp.h\"\n\nconst char* RuvexBuildStamp() { return \"${stamp}\"; }\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}.new" "${text}")
file(RENAME "${OUT}.new" "${OUT}")
