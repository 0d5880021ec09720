// Runs the built console page in Debian's Chromium with a stand-in for the host bridge. The page is
// served from a made-up origin by request interception, with the content security policy that the
// node's own scheme sends; every request to any other address is refused and recorded, so a page
// that reaches out anywhere fails its test.

import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..', '..');
export const distDir = process.env.CONSOLE_DIST ?? path.join(repoRoot, 'console', 'dist');
export const screenshotDir = process.env.CONSOLE_SCREENSHOTS ?? path.join(repoRoot, 'build', 'console-screenshots');
export const origin = 'http://console.test';
const waitMs = 5000;

// The policy exactly as src/ui/page_scheme.cpp writes it: its adjacent string literals joined.
export function schemePolicy() {
    const source = readFileSync(path.join(repoRoot, 'src', 'ui', 'page_scheme.cpp'), 'utf8');
    const match = source.match(/content_security_policy\s*=\s*((?:\s*"[^"]*")+)\s*;/);
    if (!match) throw new Error('no content security policy found in page_scheme.cpp');
    return [...match[1].matchAll(/"([^"]*)"/g)].map((m) => m[1]).join('');
}

function chromiumPath() {
    if (process.env.CHROMIUM) return process.env.CHROMIUM;
    for (const name of ['chromium', 'chromium-browser']) {
        try {
            return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
        } catch {
            // try the next name
        }
    }
    throw new Error('chromium was not found on PATH');
}

const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8' };

export async function launch() {
    const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
    return chromium.launch({ executablePath: chromiumPath(), headless: true, args });
}

// The stand-in bridge, installed before any page script. `scenario.replies` maps a command to
// {ok: value}, {error: text} or {hold: true}; held calls wait for __release(name, outcome). Every
// call is recorded with its arguments; __emit(name, payload, emittedAt) pushes a host event with
// the time the node emitted it (now, by the page's clock, unless given).
function installBridge(scenario) {
    const calls = [];
    const held = new Map();
    const listeners = new Map();
    const replies = scenario.replies;
    function answer(cmd) {
        const r = Object.prototype.hasOwnProperty.call(replies, cmd) ? replies[cmd] : { ok: null };
        if (r.hold) {
            return new Promise((resolve, reject) => {
                const queue = held.get(cmd) ?? [];
                queue.push({ resolve, reject });
                held.set(cmd, queue);
            });
        }
        if ('error' in r) return Promise.reject(r.error);
        return Promise.resolve(JSON.parse(JSON.stringify(r.ok ?? null)));
    }
    function invoke(cmd, args) {
        calls.push({ cmd, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
        return answer(cmd);
    }
    window.__calls = calls;
    window.__replies = replies;
    window.__release = (cmd, outcome) => {
        const queue = held.get(cmd) ?? [];
        const next = queue.shift();
        if (!next) return false;
        if ('error' in outcome) next.reject(outcome.error);
        else next.resolve(outcome.ok ?? null);
        return true;
    };
    window.__emit = (name, payload, emittedAt) => {
        const time = emittedAt ?? Date.now();
        for (const handler of [...(listeners.get(name) ?? [])]) handler(JSON.parse(JSON.stringify(payload)), time);
    };
    window.__listening = (name) => (listeners.get(name)?.size ?? 0) > 0;
    window.nodeHost = Object.freeze({
        invoke,
        listen(name, handler) {
            const set = listeners.get(name) ?? new Set();
            listeners.set(name, set);
            set.add(handler);
            return () => set.delete(handler);
        },
        openUrl: (url) => invoke('shell:open_url', { url }),
        autostart: Object.freeze({
            isEnabled: () => invoke('shell:autostart_is_enabled'),
            enable: () => invoke('shell:autostart_enable'),
            disable: () => invoke('shell:autostart_disable'),
        }),
    });
}

export const defaultConfig = {
    schema: 'quor.vane.node.config.v1',
    relayUrl: 'wss://relay.example.test/agent',
    vistrelUrl: 'https://vistrel.example.test',
    deviceName: 'studio',
    models: ['qwen3-8b'],
    installedModels: ['qwen3-8b', 'Qwen2.5-VL-7B', 'whisper-large-v3', 'flux-dev'],
    launchAtLogin: false,
    resumeVistrelProjects: true,
};

export function defaultReplies() {
    return {
        load_node_config: { ok: defaultConfig },
        node_running: { ok: false },
        auth_status: { ok: { signed_in: true } },
        save_node_config: { ok: null },
        vistrel_projects: {
            ok: {
                projects: [
                    { id: 'p1', title: 'Harbour film', role: 'owner' },
                    { id: 'p2', title: 'Night market', role: 'editor' },
                ],
            },
        },
        vistrel_pairings: { ok: { local: [{ id: 'pair-1', projectId: 'p1', status: 'enabled' }], remote: {} } },
        refresh_vistrel_activity: { ok: { activities: [] } },
        vistrel_diagnostics: { ok: [] },
        'shell:autostart_is_enabled': { ok: false },
    };
}

// Opens the console with the given replies (merged over the defaults) and a fake clock, so that
// the 250 ms autosave runs only when a test moves the clock on.
export async function openConsole(browser, overrides = {}, { viewport = { width: 920, height: 760 } } = {}) {
    const context = await browser.newContext({ viewport });
    const page = await context.newPage();
    const outside = [];
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => {
        if (m.type() === 'error') errors.push(m.text());
    });
    const policy = schemePolicy();
    await context.route('**/*', async (route) => {
        const url = new URL(route.request().url());
        if (url.origin !== origin) {
            outside.push(url.href);
            return route.abort();
        }
        const rel = url.pathname === '/' ? 'index.html' : url.pathname.slice(1);
        let body;
        try {
            body = readFileSync(path.join(distDir, rel));
        } catch {
            return route.fulfill({ status: 404, body: 'not found' });
        }
        return route.fulfill({
            status: 200,
            body,
            headers: {
                'Content-Type': types[path.extname(rel)] ?? 'application/octet-stream',
                'X-Content-Type-Options': 'nosniff',
                'Content-Security-Policy': policy,
            },
        });
    });
    await page.clock.install({ time: new Date('2026-05-01T12:00:00Z') });
    const replies = { ...defaultReplies(), ...overrides };
    await page.addInitScript(installBridge, { replies });
    await page.goto(`${origin}/index.html`);
    await page.waitForFunction(() => window.__listening('node:status'), null, { timeout: waitMs });

    const session = {
        page,
        context,
        outside,
        errors,
        calls: (cmd) => page.evaluate((c) => window.__calls.filter((x) => !c || x.cmd === c), cmd),
        waitForCall: async (cmd, count = 1) => {
            await page.waitForFunction(
                ([c, n]) => window.__calls.filter((x) => x.cmd === c).length >= n,
                [cmd, count],
                { timeout: waitMs },
            );
            return session.calls(cmd);
        },
        release: (cmd, outcome) => page.evaluate(([c, o]) => window.__release(c, o), [cmd, outcome]),
        emit: (name, payload, emittedAt) =>
            page.evaluate(([n, p, t]) => window.__emit(n, p, t ?? undefined), [name, payload, emittedAt ?? null]),
        setReply: (cmd, reply) => page.evaluate(([c, r]) => (window.__replies[c] = r), [cmd, reply]),
        tick: (ms) => page.clock.runFor(ms),
        close: () => context.close(),
    };
    return session;
}
