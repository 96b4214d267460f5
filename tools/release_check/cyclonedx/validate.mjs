// SPDX-License-Identifier: MIT
//
// Validates a CycloneDX JSON document against the schema of CycloneDX 1.6, strictly (no
// property the schema does not define), with the CycloneDX library and ajv that
// package-lock.json pins; npm ci installs them beside this file.
//
// usage: node validate.mjs DOCUMENT
//   status 0: it is valid, said in one line; 1: what the schema refuses, one error a line;
//   2: it cannot be read, or the validator is not installed
// Reads DOCUMENT alone.
import { readFile } from 'node:fs/promises'

const [path] = process.argv.slice(2)
if (path === undefined) {
  console.error('usage: node validate.mjs DOCUMENT')
  process.exit(2)
}
let library
try {
  library = await import('@cyclonedx/cyclonedx-library')
} catch (error) {
  console.error(`validate.mjs: the CycloneDX library is not installed: run npm ci in ${import.meta.dirname}`)
  process.exit(2)
}
const { Spec, Validation } = library
let text
try {
  text = await readFile(path, 'utf8')
} catch (error) {
  console.error(`validate.mjs: ${path}: cannot be read: ${error.message}`)
  process.exit(2)
}
let errors
try {
  errors = await new Validation.JsonStrictValidator(Spec.Version.v1dot6).validate(text)
} catch (error) {
  console.error(`validate.mjs: ${path}: cannot be validated: ${error.message}`)
  process.exit(2)
}
if (errors === null) {
  console.log('is valid CycloneDX 1.6')
  process.exit(0)
}
for (const error of Array.isArray(errors) ? errors : [errors]) {
  const where = error.instancePath === undefined ? '' : `${error.instancePath || '/'}: `
  // An enumeration's allowed values (the SPDX licence ids) are left out: thousands of them.
  const { allowedValues, ...params } = error.params ?? {}
  const shown = Object.keys(params).length > 0 ? ` ${JSON.stringify(params)}` : ''
  console.log(`${where}${error.message ?? JSON.stringify(error)}${shown}`)
}
process.exit(1)
