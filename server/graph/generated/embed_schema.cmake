# Writes a C++ source that holds the schema files as the executor's embedded sources.
# Inputs: OUT (the file to write), FILES (the schema files, in source order), PREFIX (the name
# each source is known by, before its file name).
set(body "")
foreach(file IN LISTS FILES)
  get_filename_component(name ${file} NAME)
  file(READ ${file} text)
  string(APPEND body "      {\"${PREFIX}${name}\", R\"zb_schema(${text})zb_schema\"},\n")
endforeach()
file(WRITE ${OUT}.tmp
"// Written by the build from the schema files; do not edit.
#include \"server/graph/generated/executable_schema.h\"

namespace server::graph::generated {

const std::vector<platform::graphql::type::SchemaSource>& sources() {
  static const std::vector<platform::graphql::type::SchemaSource> kSources = {
${body}  };
  return kSources;
}

}  // namespace server::graph::generated
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
