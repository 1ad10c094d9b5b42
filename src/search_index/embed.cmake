# Writes OUTPUT, a C++ source that holds the bytes of INPUT as search_script.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(([^,]*,){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.new"
  "// Generated from search.js when it changes; not to be edited.\n"
  "#include \"search_index/search_index.h\"\n\n"
  "const char search_script[] = {\n${bytes}'\\0'};\n"
  "const size_t search_script_size = ${size};\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
