// Runs the page's browser tests, as `npm run test:browser` does: builds the page with the test
// endpoints into build/console-test/dist, then runs the tests against that build in headless
// Chromium. When CONSOLE_DIST names a page already built that way, it is used as it stands.

import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const consoleDir = path.resolve(here, '..', '..');
const repoRoot = path.resolve(consoleDir, '..');

function run(program, args, env) {
    const result = spawnSync(program, args, { cwd: consoleDir, stdio: 'inherit', env: { ...process.env, ...env } });
    if (result.error) throw result.error;
    if (result.status !== 0) process.exit(result.status ?? 1);
}

let dist = process.env.CONSOLE_DIST;
if (!dist) {
    dist = path.join(repoRoot, 'build', 'console-test', 'dist');
    run(path.join(consoleDir, 'node_modules', '.bin', 'vite'), ['build', '--outDir', dist, '--logLevel', 'warn'], {
        NODE_DEFAULT_RELAY_HOST: 'relay.test',
        NODE_DEFAULT_VISTREL_HOST: 'vistrel.test',
        NODE_ACCOUNT_SERVICE_ORIGIN: 'https://account.test',
    });
}
run(process.execPath, ['--test', path.join(here, 'console.test.mjs')], {
    CONSOLE_DIST: dist,
    CONSOLE_SCREENSHOTS: process.env.CONSOLE_SCREENSHOTS ?? path.join(repoRoot, 'build', 'console-screenshots'),
});
