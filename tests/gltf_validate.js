// Runs the Khronos glTF validator (npm package gltf-validator, found through
// NODE_PATH) over each file named and prints every issue it reports, with
// its severity, code and JSON pointer. Where a file is named FILE=N, the
// triangles the validator counts in it (over all its TRIANGLES primitives)
// must be N.
//
// Usage: node gltf_validate.js FILE.glb[=TRIANGLES]...
// Exits 1 when any file has an error, cannot be read as glTF, or holds
// other than its triangles; else 0.
"use strict";
const fs = require("fs");
const path = require("path");
const validator = require("gltf-validator");

const SEVERITY = ["error", "warning", "info", "hint"];

// The file's folder and name: the tests give each run a folder of its own.
function label(file) {
  return path.join(path.basename(path.dirname(file)), path.basename(file));
}

async function check(argument) {
  const [file, triangles] = argument.split(/=(?=\d+$)/);
  const report = await validator.validateBytes(new Uint8Array(fs.readFileSync(file)), {
    uri: path.basename(file),
    maxIssues: 0, // every issue, not the first 100
  });
  const issues = report.issues;
  for (const m of issues.messages) {
    console.log(`${label(file)}: ${SEVERITY[m.severity]} ${m.code} at ${m.pointer || m.offset || "-"}: ${m.message}`);
  }
  const info = report.info || {};
  const counted = triangles === undefined || info.totalTriangleCount === Number(triangles);
  const passed = issues.numErrors === 0 && counted;
  console.log(`${passed ? "ok" : "FAIL"}: ${label(file)}: ${issues.numErrors} errors, ` +
              `${issues.numWarnings} warnings, ${issues.numInfos} infos; ${info.drawCallCount} draw calls, ` +
              `${info.totalTriangleCount} triangles` + (counted ? "" : ` where the TMD's faces make ${triangles}`) +
              `, ${info.totalVertexCount} vertices`);
  return passed;
}

async function main(files) {
  let failed = 0;
  for (const file of files) {
    try {
      if (!(await check(file))) failed++;
    } catch (error) {
      console.log(`FAIL: ${label(file.split("=")[0])}: the validator cannot read it: ${error}`);
      failed++;
    }
  }
  console.log(`${files.length - failed} passed, ${failed} failed`);
  return failed ? 1 : 0;
}

main(process.argv.slice(2)).then((status) => process.exit(status));
