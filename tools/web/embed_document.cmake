# Writes OUTPUT, a C++ source defining kOpenApiDocument as the text of INPUT.
# Run by the build whenever INPUT changes.
file(READ ${INPUT} text)
string(FIND "${text}" ")tvbase_document\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw string's closing delimiter")
endif()
file(WRITE ${OUTPUT}.tmp
  "#include \"openapi_document.h\"\n\n"
  "namespace tvbase::web {\n\n"
  "const char kOpenApiDocument[] = R\"tvbase_document(${text})tvbase_document\";\n\n"
  "}  // namespace tvbase::web\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
