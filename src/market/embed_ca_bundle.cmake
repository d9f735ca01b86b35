# Writes OUTPUT, a C++ source holding INPUT (a PEM bundle) as compiled_in_ca_bundle().
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}"
  "// Generated from ${INPUT} at build time.\n"
  "#include \"market/ca_bundle.hpp\"\n\n"
  "namespace ksv::market {\n"
  "namespace {\nconst char kBundle[] = {${bytes}0};\n}  // namespace\n\n"
  "std::string_view compiled_in_ca_bundle() { return {kBundle, ${size}}; }\n\n"
  "}  // namespace ksv::market\n")
