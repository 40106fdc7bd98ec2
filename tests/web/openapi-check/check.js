// Validates an OpenAPI document (its structure against the OpenAPI schema, its
// $refs, its operation ids) with the validator scripts/setup.sh installs from
// the lock file beside this script; exits 1 on any error, 2 when the
// validator is not installed.
"use strict";
const os = require("os");
const path = require("path");

const file = process.argv[2];
if (!file) {
  console.error("usage: node check.js DOCUMENT.json");
  process.exit(2);
}
const dir = process.env.TVBASE_OPENAPI_CHECK_DIR ||
  path.join(process.env.XDG_CACHE_HOME || path.join(os.homedir(), ".cache"), "tvbase",
            "openapi-check");
let SwaggerParser;
try {
  SwaggerParser = require(path.join(dir, "node_modules", "@apidevtools", "swagger-parser"));
} catch (e) {
  console.error(`the OpenAPI validator is not installed in ${dir}: run scripts/setup.sh`);
  process.exit(2);
}
SwaggerParser.validate(file).then(
  (api) => {
    const operations = Object.values(api.paths)
      .reduce((n, item) => n + Object.keys(item).filter((k) => !k.startsWith("x-")).length, 0);
    console.log(`${file}: a valid OpenAPI ${api.openapi} document, ` +
                `${Object.keys(api.paths).length} paths, ${operations} operations`);
  },
  (error) => {
    console.error(`${file}: ${error.message}`);
    process.exit(1);
  });
