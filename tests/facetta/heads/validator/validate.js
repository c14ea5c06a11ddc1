// Validates GLB files with the Khronos glTF validator: prints each file's errors, exits 1 when any file
// has an error. Usage: node validate.js VALIDATOR_DIR FILE.glb...
const fs = require('fs');
const validator = require(process.argv[2]);
(async () => {
  let bad = 0;
  for (const file of process.argv.slice(3)) {
    const report = await validator.validateBytes(new Uint8Array(fs.readFileSync(file)), {maxIssues: 20});
    const n = report.issues.numErrors;
    console.log(`${file}: ${n} errors, ${report.issues.numWarnings} warnings`);
    for (const m of report.issues.messages)
      if (m.severity === 0) console.log(`  ${m.code} ${m.pointer || ''} ${m.message}`);
    if (n > 0) bad = 1;
  }
  process.exit(bad);
})().catch((e) => { console.error(String(e)); process.exit(2); });
