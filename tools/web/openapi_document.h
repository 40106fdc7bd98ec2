// The console's API described (docs/openapi.json), compiled in so that the
// answer at /api/openapi.json is the document of this very build.
#pragma once

namespace tvbase::web {

extern const char kOpenApiDocument[];

}  // namespace tvbase::web
