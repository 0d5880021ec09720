// The console page in headless Chromium against a stand-in bridge: what it sends to the host for
// each user action and event, and what it shows. Screenshots of every view are saved for a person
// to look at.

import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { defaultConfig, launch, openConsole, screenshotDir } from './harness.mjs';

let browser;
const timeout = { timeout: 5000 };

before(async () => {
    mkdirSync(screenshotDir, { recursive: true });
    browser = await launch();
});
after(async () => {
    await browser?.close();
});

async function withConsole(overrides, body, options) {
    const session = await openConsole(browser, overrides, options);
    try {
        await body(session);
        assert.deepEqual(session.outside, [], 'the page requested nothing outside its origin');
        assert.deepEqual(session.errors, [], 'no script error and no blocked resource');
    } finally {
        await session.close();
    }
}

const shot = (page, name) => page.screenshot({ path: path.join(screenshotDir, `${name}.png`), fullPage: true });

const now = Math.floor(new Date('2026-05-01T12:00:00Z').getTime() / 1000);

const activities = [
    {
        creation: { id: 'c-ok', title: 'Harbour at dawn', status: 'succeeded', href: '/create/c-ok', progress: 100 },
        project: { title: 'Harbour film' },
        production: { summary: { total: 4, succeeded: 4 }, executor: { status: 'online', age_seconds: 3 } },
        active_job: { model: 'wan2.2-14b', workflow_mode: 'continuity', has_audio: true, audio_start_seconds: 5, audio_end_seconds: 65.5 },
        updated_at: now - 7200,
    },
    {
        creation: { id: 'c-bad', title: '<img src=x onerror="window.__injected=1">', status: 'succeeded', href: '@evil.example/x' },
        project: { title: 'Night market' },
        updated_at: now - 300,
    },
    {
        creation: { id: 'c-fail', title: 'Rain scene', status: 'failed', error: 'executor crashed: out of memory' },
        project: { id: 'p2' },
        active_job: { stage: { label: 'Rendering', window: 2, window_count: 6 }, progress: 37.6 },
        updated_at: now - 30,
    },
];

describe('sign-in', () => {
    it('shows the device code while the poll waits, opens the address, and shows the tabs once done', async () => {
        await withConsole(
            {
                auth_status: { ok: { signed_in: false } },
                device_auth_start: {
                    ok: {
                        device_code: 'dev-123',
                        user_code: 'WXYZ-1234',
                        verification_uri: 'https://account.test/device',
                        verification_uri_complete: 'https://account.test/device?code=WXYZ-1234',
                        interval: 5,
                        expires_in: 600,
                    },
                },
                device_auth_poll: { hold: true },
            },
            async ({ page, waitForCall, release, calls }) => {
                await page.getByRole('heading', { name: 'Sign in to this Node' }).waitFor(timeout);
                await shot(page, 'sign-in');
                await page.getByRole('button', { name: 'Sign in with Quorlande' }).click();
                const polls = await waitForCall('device_auth_poll');
                assert.deepEqual(polls[0].args, { deviceCode: 'dev-123', interval: 5, expiresIn: 600 });
                await page.getByTestId('user-code').getByText('WXYZ-1234').waitFor(timeout);
                assert.match(await page.getByTestId('device-panel').innerText(), /account\.test\/device/);
                assert.deepEqual((await calls('shell:open_url')).map((c) => c.args.url), [
                    'https://account.test/device?code=WXYZ-1234',
                ]);
                await shot(page, 'device-panel');
                await page.getByRole('button', { name: 'Open Quorlande' }).click();
                await waitForCall('shell:open_url', 2);
                await release('device_auth_poll', { ok: null });
                await page.getByRole('tablist', { name: 'Node views' }).waitFor(timeout);
            },
        );
    });

    for (const [name, reply, shown] of [
        ['a failed start', { error: 'account service unreachable' }, 'account service unreachable'],
        ['a markup error text', { error: '<b id="x">bold</b>' }, '<b id="x">bold</b>'],
    ]) {
        it(`shows ${name} as text on the sign-in screen`, async () => {
            await withConsole({ auth_status: { ok: { signed_in: false } }, device_auth_start: reply }, async ({ page }) => {
                await page.getByRole('button', { name: 'Sign in with Quorlande' }).click();
                await page.getByTestId('auth-error').waitFor(timeout);
                assert.equal(await page.getByTestId('auth-error').innerText(), shown);
                assert.equal(await page.locator('#x').count(), 0);
                assert.equal(await page.getByRole('button', { name: 'Sign in with Quorlande' }).isEnabled(), true);
            });
        });
    }

    it('returns to the sign-in screen with "Sign in again." when the node loses the sign-in', async () => {
        await withConsole({ node_running: { ok: true } }, async ({ page, emit, setReply, waitForCall }) => {
            await page.getByRole('button', { name: 'Drain' }).waitFor(timeout);
            await emit('node:status', { authRequired: true, connected: false, message: '', running: false });
            await page.getByTestId('auth-error').getByText('Sign in again.').waitFor(timeout);
            // The run goes on without its relay side: it can still be stopped, not started.
            await waitForCall('node_running', 2);
            assert.equal(await page.getByRole('button', { name: 'Start Node' }).count(), 0);
            assert.equal(await page.getByRole('button', { name: 'Stop after current job' }).count(), 1);
            await setReply('node_running', { ok: false });
            await emit('node:status', { connected: false, message: 'stopped', running: false });
            await page.getByRole('button', { name: 'Stop after current job' }).waitFor({ state: 'detached', ...timeout });
            assert.equal(await page.getByRole('button', { name: 'Start Node' }).count(), 0);
        });
    });
});

describe('node controls', () => {
    it('starts with the product name when the device name is blank, and logs a refused start', async () => {
        await withConsole(
            {
                load_node_config: { ok: { ...defaultConfig, deviceName: '   ' } },
                start_node: { error: 'node already running' },
            },
            async ({ page, waitForCall, calls }) => {
                await page.getByRole('button', { name: 'Start Node' }).click();
                const starts = await waitForCall('start_node');
                assert.deepEqual(starts[0].args, {
                    deviceName: 'quor.vane node',
                    models: ['qwen3-8b'],
                    relayUrl: 'wss://relay.example.test/agent',
                });
                await page.getByRole('tab', { name: 'Settings' }).click();
                await page.getByRole('button', { name: 'Diagnostics' }).click();
                await page.getByTestId('diagnostics').getByText('error: node already running').waitFor(timeout);
                assert.equal((await calls('vistrel_diagnostics')).length, 1);
            },
        );
    });

    it('drains, resumes and stops, with every control disabled while one runs', async () => {
        await withConsole(
            { node_running: { ok: true }, drain_node: { hold: true }, resume_node: { hold: true }, stop_node: { hold: true } },
            async ({ page, waitForCall, release, emit, setReply }) => {
                const drain = page.getByRole('button', { name: 'Drain' });
                const stop = page.getByRole('button', { name: 'Stop after current job' });
                await drain.click();
                await waitForCall('drain_node');
                // The gate drains at once: Resume stands in Drain's place, disabled until the reply.
                assert.equal(await page.getByRole('button', { name: 'Resume' }).isDisabled(), true);
                assert.equal(await stop.isDisabled(), true);
                await emit('node:vistrel-status', { running: true, phase: 'draining', message: 'Draining', pairedProjects: 0 });
                await release('drain_node', { ok: null });
                const resume = page.getByRole('button', { name: 'Resume' });
                await resume.waitFor(timeout);
                assert.equal(await page.getByTestId('status-line').innerText(), 'draining');
                await page.waitForFunction(() => !document.querySelector('button[title="Stop after current job"]').disabled, null, timeout);
                await resume.click();
                await waitForCall('resume_node');
                assert.equal(await stop.isDisabled(), true);
                await release('resume_node', { error: 'ignored' });
                await emit('node:vistrel-status', { running: true, phase: 'idle', message: 'Waiting for Vistrel work', pairedProjects: 1 });
                await emit('node:status', { connected: true, running: true, message: 'connected' });
                await drain.waitFor(timeout);
                assert.equal(await page.getByTestId('status-line').innerText(), 'online');
                await page.waitForFunction(() => !document.querySelector('button[title="Stop after current job"]').disabled, null, timeout);
                await stop.click();
                await waitForCall('stop_node');
                await release('stop_node', { ok: null });
                await setReply('node_running', { ok: false });
                await emit('node:status', { connected: false, running: false, message: 'stopped' });
                await page.getByRole('button', { name: 'Start Node' }).waitFor(timeout);
            },
        );
    });

    it('offers Stop after the sign-in was lost during a run and given again, and Start once the run has ended', async () => {
        await withConsole(
            {
                node_running: { ok: true },
                device_auth_start: {
                    ok: { device_code: 'd2', user_code: 'AB-12', verification_uri: 'https://account.test/device', interval: 5, expires_in: 600 },
                },
                stop_node: { hold: true },
            },
            async ({ page, emit, waitForCall, release, setReply }) => {
                const stop = page.getByRole('button', { name: 'Stop after current job' });
                await stop.waitFor(timeout);
                // The relay session ends on the lost sign-in; the run (the supervisor) goes on.
                await emit('node:status', { authRequired: true, connected: false, message: 'session expired', running: false });
                await emit('node:log', { level: 'error', message: 'session expired' });
                await emit('node:status', { connected: false, message: 'stopped', running: false });
                await waitForCall('node_running', 3);
                await page.getByRole('button', { name: 'Sign in with Quorlande' }).click();
                await waitForCall('node_running', 4);
                await stop.waitFor(timeout);
                assert.equal(await page.getByRole('button', { name: 'Start Node' }).count(), 0);
                assert.equal(await page.getByRole('button', { name: 'Drain' }).count(), 1);
                // The relay side does not come back by itself: the mark and the text say so alike.
                assert.equal(await page.getByTestId('status-mark').getAttribute('class'), 'status-mark offline');
                assert.equal(await page.getByTestId('status-line').innerText(), 'relay stopped: stop and start to reconnect');

                await stop.click();
                await waitForCall('stop_node');
                await setReply('node_running', { ok: false });
                await release('stop_node', { ok: null });
                await emit('node:status', { connected: false, message: 'stopped', running: false });
                await page.getByRole('button', { name: 'Start Node' }).waitFor(timeout);
                assert.equal(await page.getByTestId('status-line').innerText(), 'stopped');
            },
        );
    });

    it('shows the gate as the host reports it, also to a page that did not drain it', async () => {
        await withConsole({ node_running: { ok: true } }, async ({ page, emit }) => {
            const line = page.getByTestId('status-line');
            await emit('node:status', { connected: true, message: 'online', running: true });
            await emit('node:gate', { draining: true });
            await page.getByRole('button', { name: 'Resume' }).waitFor(timeout);
            assert.equal(await line.innerText(), 'draining');
            await emit('node:gate', { draining: false });
            await page.getByRole('button', { name: 'Drain' }).waitFor(timeout);
            assert.equal(await line.innerText(), 'online');
        });
    });

    it('offers Drain, Resume and Stop but no Start on the sign-in screen while a run exists', async () => {
        await withConsole(
            {
                auth_status: { ok: { signed_in: false } },
                node_running: { ok: true },
                device_auth_start: { error: 'account service unreachable' },
                stop_node: { hold: true },
            },
            async ({ page, waitForCall, release, setReply, emit }) => {
                await page.getByRole('button', { name: 'Sign in with Quorlande' }).click();
                await page.getByTestId('auth-error').getByText('account service unreachable').waitFor(timeout);
                await page.getByRole('button', { name: 'Drain' }).click();
                await waitForCall('drain_node');
                await page.getByRole('button', { name: 'Resume' }).click();
                await waitForCall('resume_node');
                assert.equal(await page.getByRole('button', { name: 'Start Node' }).count(), 0);
                await shot(page, 'sign-in-with-run');
                await page.getByRole('button', { name: 'Stop after current job' }).click();
                await waitForCall('stop_node');
                await setReply('node_running', { ok: false });
                await release('stop_node', { ok: null });
                await emit('node:status', { connected: false, message: 'stopped', running: false });
                await page.getByRole('button', { name: 'Stop after current job' }).waitFor({ state: 'detached', ...timeout });
                assert.equal(await page.getByRole('button', { name: 'Start Node' }).count(), 0);
                assert.equal(await page.getByTestId('sign-in').count(), 1);
            },
        );
    });

    it('starts with the relay URL trimmed of blanks, and otherwise as typed', async () => {
        await withConsole(
            { load_node_config: { ok: { ...defaultConfig, relayUrl: ' \tws://127.0.0.1:8080/agent/  ' } } },
            async ({ page, waitForCall }) => {
                await page.getByRole('button', { name: 'Start Node' }).click();
                const starts = await waitForCall('start_node');
                assert.equal(starts[0].args.relayUrl, 'ws://127.0.0.1:8080/agent/');
            },
        );
    });

    it('shows why a start failed beside the controls until the next start or status', async () => {
        await withConsole({ start_node: { error: 'node already running' } }, async ({ page, waitForCall, emit, setReply, release }) => {
            const start = page.getByRole('button', { name: 'Start Node' });
            const error = page.getByTestId('start-error');
            await start.click();
            await waitForCall('start_node');
            await error.getByText('node already running').waitFor(timeout);
            await shot(page, 'start-failed');
            await emit('node:status', { connected: false, message: 'stopped', running: false });
            await error.waitFor({ state: 'detached', ...timeout });

            await start.click();
            await error.waitFor(timeout);
            await setReply('start_node', { hold: true });
            await start.click();
            await waitForCall('start_node', 3);
            assert.equal(await error.count(), 0, 'a new start clears the old failure');
            await release('start_node', { error: 'sign in with Quorlande first' });
            await error.getByText('sign in with Quorlande first').waitFor(timeout);
        });
    });

    it('keeps an answer about the run from overriding a newer status', async () => {
        await withConsole({ node_running: { hold: true } }, async ({ page, emit, waitForCall, release }) => {
            await release('node_running', { ok: false });
            await page.getByRole('button', { name: 'Start Node' }).waitFor(timeout);
            await emit('node:status', { connected: false, message: 'stopped', running: false });
            await waitForCall('node_running', 2);
            await emit('node:status', { connected: true, message: 'connected', running: true });
            await release('node_running', { ok: false });
            await page.getByRole('button', { name: 'Drain' }).waitFor(timeout);
            assert.equal(await page.getByTestId('status-line').innerText(), 'online');
        });
    });

    it('shows a drain until a resume or a start, whatever the supervisor reports meanwhile', async () => {
        await withConsole(
            { node_running: { ok: true }, stop_node: { hold: true } },
            async ({ page, emit, waitForCall, release, setReply }) => {
                const line = page.getByTestId('status-line');
                const idleReport = { message: 'No enabled Vistrel projects', pairedProjects: 0, phase: 'idle', running: true };
                await emit('node:status', { connected: true, message: 'connected', running: true });
                await page.getByRole('button', { name: 'Drain' }).click();
                await waitForCall('drain_node');
                await emit('node:vistrel-status', { message: 'Finishing active work; no new jobs will be claimed', pairedProjects: 0, phase: 'draining', running: true });
                await emit('node:vistrel-status', idleReport);
                const resume = page.getByRole('button', { name: 'Resume' });
                await resume.waitFor(timeout);
                assert.equal(await line.innerText(), 'draining');

                await resume.click();
                await waitForCall('resume_node');
                await emit('node:vistrel-status', { message: 'Waiting for work', pairedProjects: 0, phase: 'idle', running: true });
                await page.getByRole('button', { name: 'Drain' }).waitFor(timeout);
                assert.equal(await line.innerText(), 'online');

                // A stop drains the gate too, for as long as it waits for current work.
                await page.getByRole('button', { name: 'Stop after current job' }).click();
                await waitForCall('stop_node');
                await emit('node:vistrel-status', { message: 'Stopping after current work', pairedProjects: 0, phase: 'draining', running: true });
                await emit('node:vistrel-status', idleReport);
                await resume.waitFor(timeout);
                assert.equal(await line.innerText(), 'draining');
                await setReply('node_running', { ok: false });
                await release('stop_node', { ok: null });
                await emit('node:vistrel-status', { message: 'stopped', pairedProjects: 0, phase: 'stopped', running: false });
                await emit('node:status', { connected: false, message: 'stopped', running: false });
                await page.getByRole('button', { name: 'Start Node' }).waitFor(timeout);
                assert.equal(await line.innerText(), 'stopped');

                // The next start opens the gate again.
                await setReply('node_running', { ok: true });
                await page.getByRole('button', { name: 'Start Node' }).click();
                await waitForCall('start_node');
                await emit('node:status', { connected: true, message: 'connected', running: true });
                await emit('node:vistrel-status', idleReport);
                await page.getByRole('button', { name: 'Drain' }).waitFor(timeout);
                assert.equal(await line.innerText(), 'online');
            },
        );
    });
});

describe('preferences', () => {
    it('saves the loaded record back once, with launch at login as the shell reports it, then each edit after 250 ms', async () => {
        await withConsole(
            { load_node_config: { ok: { ...defaultConfig, launchAtLogin: true } }, 'shell:autostart_is_enabled': { ok: false } },
            async ({ page, calls, tick }) => {
                await page.getByRole('tablist').waitFor(timeout);
                assert.equal((await calls('save_node_config')).length, 0);
                await tick(300);
                let saves = await calls('save_node_config');
                assert.equal(saves.length, 1);
                assert.deepEqual(saves[0].args.config, { ...defaultConfig, launchAtLogin: false });

                await page.getByRole('tab', { name: 'Settings' }).click();
                assert.equal(await page.getByLabel('Launch Node at login').isChecked(), false);
                const name = page.getByLabel('Device name');
                await name.fill('');
                await name.pressSequentially('render box');
                await tick(100);
                assert.equal((await calls('save_node_config')).length, 1, 'no save while typing');
                await tick(300);
                saves = await calls('save_node_config');
                assert.equal(saves.length, 2);
                assert.equal(saves[1].args.config.deviceName, 'render box');
                await shot(page, 'tab-settings');
            },
        );
    });

    it('never saves after a failed load, and saves once a later load succeeds', async () => {
        await withConsole({ load_node_config: { error: 'configuration folder unavailable' } }, async ({ page, calls, tick, setReply }) => {
            await page.getByRole('tab', { name: 'Settings' }).click();
            await page.getByTestId('load-error').getByText(/configuration folder unavailable/).waitFor(timeout);
            await page.getByLabel('Device name').fill('laptop');
            await page.getByLabel('Resume enabled projects when Node starts').check();
            await tick(2000);
            assert.equal((await calls('save_node_config')).length, 0);
            assert.equal((await calls('vistrel_projects')).length, 0, 'no request to a default address');
            // A start saves what it sends, so it must wait for the stored preferences too.
            assert.equal(await page.getByRole('button', { name: 'Start Node' }).isDisabled(), true);
            await shot(page, 'load-failed');

            await setReply('load_node_config', { ok: defaultConfig });
            await page.getByRole('button', { name: 'Try again' }).click();
            await page.getByTestId('load-error').waitFor({ state: 'detached', ...timeout });
            assert.equal(await page.getByLabel('Device name').inputValue(), 'studio');
            assert.equal(await page.getByRole('button', { name: 'Start Node' }).isEnabled(), true);
            await tick(300);
            const saves = await calls('save_node_config');
            assert.equal(saves.length, 1);
            assert.deepEqual(saves[0].args.config, defaultConfig);
        });
    });

    it('says under the relay field and beside the settings that they are not saved, until a save succeeds', async () => {
        await withConsole(
            {
                load_node_config: { ok: { ...defaultConfig, relayUrl: 'https://relay.example.test/agent' } },
                save_node_config: { error: 'Relay URL must use ws or wss' },
            },
            async ({ page, calls, tick, setReply }) => {
                await page.getByRole('tab', { name: 'Settings' }).click();
                const field = page.getByLabel('Relay URL');
                const fieldError = page.locator('.mantine-TextInput-error');
                await fieldError.getByText('Relay URL must use ws or wss').waitFor(timeout);
                assert.equal(await field.getAttribute('aria-invalid'), 'true');
                await tick(300);
                const notice = page.getByTestId('save-error');
                await notice.getByText(/Relay URL must use ws or wss/).waitFor(timeout);
                await page.getByLabel('Resume enabled projects when Node starts').uncheck();
                await tick(300);
                assert.equal((await calls('save_node_config')).length, 2);
                assert.equal(await notice.isVisible(), true, 'the unsaved change is said to be unsaved');
                await shot(page, 'settings-not-saved');

                for (const [typed, problem] of [
                    ['  wss://relay.example.test/agent/ ', false],
                    ['WSS://relay.example.test/agent', true],
                    ['relay.example.test', true],
                    ['ws://127.0.0.1:8080/agent', false],
                ]) {
                    await field.fill(typed);
                    assert.equal(await fieldError.count(), problem ? 1 : 0, typed);
                }
                await setReply('save_node_config', { ok: null });
                await tick(300);
                await notice.waitFor({ state: 'detached', ...timeout });
                const saves = await calls('save_node_config');
                assert.deepEqual(
                    [saves.at(-1).args.config.relayUrl, saves.at(-1).args.config.resumeVistrelProjects],
                    ['ws://127.0.0.1:8080/agent', false],
                );
                await page.getByRole('button', { name: 'Diagnostics' }).click();
                await page.getByTestId('diagnostics').getByText('error: Relay URL must use ws or wss').first().waitFor(timeout);
            },
        );
    });

    it('says that launch at login was applied while the other changes are not stored', async () => {
        await withConsole(
            {
                load_node_config: { ok: { ...defaultConfig, relayUrl: 'https://relay.example.test/agent' } },
                save_node_config: { error: 'Relay URL must use ws or wss' },
            },
            async ({ page, calls, tick, setReply }) => {
                await page.getByRole('tab', { name: 'Settings' }).click();
                await tick(300);
                const notice = page.getByTestId('save-error');
                await notice.getByText('Changes are not stored until a save succeeds.').waitFor(timeout);
                await page.getByLabel('Launch Node at login').check();
                await notice
                    .getByText('Launch at login was turned on; the other changes are not stored until a save succeeds.')
                    .waitFor(timeout);
                await tick(300);
                const all = await calls();
                const enabled = all.findIndex((c) => c.cmd === 'shell:autostart_enable');
                const saved = all.findLastIndex((c) => c.cmd === 'save_node_config');
                assert.ok(enabled >= 0 && enabled < saved && all[saved].args.config.launchAtLogin, 'enabled, then saved');
                assert.match(await notice.innerText(), /Launch at login was turned on/);
                await shot(page, 'settings-launch-applied');

                await page.getByLabel('Relay URL').fill('wss://relay.example.test/agent');
                await setReply('save_node_config', { ok: null });
                await tick(300);
                await notice.waitFor({ state: 'detached', ...timeout });
                await setReply('save_node_config', { error: 'disk full' });
                await page.getByLabel('Device name').fill('box');
                await tick(300);
                await notice.getByText('Changes are not stored until a save succeeds.').waitFor(timeout);
            },
        );
    });

    it('asks projects and activity of a new Vistrel URL only once it is committed, checked and saved', async () => {
        await withConsole({}, async ({ page, calls, waitForCall, tick }) => {
            await waitForCall('vistrel_projects');
            await page.getByRole('tab', { name: 'Settings' }).click();
            const field = page.getByLabel('Vistrel URL');
            await field.fill('');
            await field.pressSequentially('https://real-host.example');
            await tick(300);
            const baseUrls = async (cmd) => (await calls(cmd)).map((c) => c.args.baseUrl);
            assert.deepEqual(await baseUrls('vistrel_projects'), ['https://vistrel.example.test']);
            assert.equal(await field.inputValue(), 'https://real-host.example');

            // Not an origin: nothing is asked, whatever Enter says.
            await field.fill('real-host.example');
            await field.press('Enter');
            await tick(300);
            assert.deepEqual(await baseUrls('vistrel_projects'), ['https://vistrel.example.test']);

            await field.fill('https://studio.example.test/');
            await field.blur();
            await waitForCall('vistrel_projects', 2);
            assert.deepEqual(await baseUrls('vistrel_projects'), ['https://vistrel.example.test', 'https://studio.example.test']);
            assert.deepEqual(await baseUrls('vistrel_pairings'), ['https://vistrel.example.test', 'https://studio.example.test']);
            assert.deepEqual(await baseUrls('refresh_vistrel_activity'), ['https://vistrel.example.test', 'https://studio.example.test']);
            const all = await calls();
            const saveIndex = all.findLastIndex((c) => c.cmd === 'save_node_config');
            const askIndex = all.findLastIndex((c) => c.cmd === 'vistrel_projects');
            assert.ok(saveIndex >= 0 && saveIndex < askIndex, 'saved before it is asked');
            assert.equal(all[saveIndex].args.config.vistrelUrl, 'https://studio.example.test/');

            // Leaving the field again with the same address asks nothing more.
            await field.focus();
            await field.blur();
            await tick(300);
            assert.equal((await calls('vistrel_projects')).length, 2);
        });
    });
});

describe('projects', () => {
    it('pairs, pauses and unpairs, leaving one pairing per project', async () => {
        await withConsole(
            {
                pair_vistrel_project: { ok: { id: 'pair-2', projectId: 'p2', status: 'enabled' } },
                set_vistrel_pairing_status: { ok: { id: 'pair-1', projectId: 'p1', status: 'paused' } },
                unpair_vistrel_project: { hold: true },
            },
            async ({ page, waitForCall, release }) => {
                await page.getByRole('tab', { name: 'Projects' }).click();
                const p1 = page.getByTestId('project-p1');
                const p2 = page.getByTestId('project-p2');
                await p1.getByRole('switch').waitFor(timeout);
                assert.equal(await page.getByTestId('projects-tab').getByText('1 enabled').count(), 1);
                await shot(page, 'tab-projects');

                await p2.getByRole('button', { name: 'Pair' }).click();
                const pairs = await waitForCall('pair_vistrel_project');
                assert.deepEqual(pairs[0].args, {
                    baseUrl: 'https://vistrel.example.test',
                    projectId: 'p2',
                    projectTitle: 'Night market',
                    deviceName: 'studio',
                    capabilities: { installed_models: defaultConfig.installedModels, models: defaultConfig.models },
                });
                await p2.getByRole('switch').waitFor(timeout);
                await page.getByText('2 enabled').waitFor(timeout);

                await p1.getByRole('switch', { name: 'Pause Harbour film' }).click({ force: true });
                const toggles = await waitForCall('set_vistrel_pairing_status');
                assert.deepEqual(toggles[0].args, { pairingId: 'pair-1', status: 'paused' });
                await page.getByText('1 enabled').waitFor(timeout);
                assert.equal(await p1.getByRole('switch', { name: 'Enable Harbour film' }).isChecked(), false);

                await p1.getByRole('button', { name: 'Unpair project' }).click();
                const unpairs = await waitForCall('unpair_vistrel_project');
                assert.deepEqual(unpairs[0].args, { pairingId: 'pair-1' });
                assert.equal(await p1.getByRole('button', { name: 'Unpair project' }).isDisabled(), true);
                await release('unpair_vistrel_project', { ok: null });
                await p1.getByRole('button', { name: 'Pair' }).waitFor(timeout);
            },
        );
    });

    it('shows a failed refresh in the notice, as text, and an empty list as such', async () => {
        await withConsole(
            { vistrel_pairings: { error: '<i>service</i> said 503' }, vistrel_projects: { ok: { projects: [] } } },
            async ({ page }) => {
                await page.getByRole('tab', { name: 'Projects' }).click();
                await page.getByTestId('projects-error').waitFor(timeout);
                assert.match(await page.getByTestId('projects-error').innerText(), /<i>service<\/i> said 503/);
                await page.getByText('No editable projects').waitFor(timeout);
                assert.equal(await page.getByRole('button', { name: 'Refresh projects' }).isEnabled(), true);
            },
        );
    });
});

describe('models', () => {
    it('filters installed models in any case, tags the offered ones, and scans', async () => {
        await withConsole(
            { discover_models: { ok: { installedModels: ['a-model', 'b-model'], capabilityModels: ['b-model'] } } },
            async ({ page, waitForCall, calls, tick }) => {
                await page.getByRole('tab', { name: 'Models' }).click();
                await page.getByText('4 installed').waitFor(timeout);
                await shot(page, 'tab-models');
                await page.getByPlaceholder('Filter models').fill('  QWEN ');
                const rows = page.getByTestId('model-row');
                assert.deepEqual(await rows.allTextContents(), ['qwen3-8bready', 'Qwen2.5-VL-7Blocal']);
                await page.getByPlaceholder('Filter models').fill('nothing-like-this');
                await page.getByText('No models found').waitFor(timeout);
                await page.getByPlaceholder('Filter models').fill('');

                await tick(300);
                await page.getByRole('button', { name: 'Scan' }).click();
                await waitForCall('discover_models');
                await page.getByText('2 installed').waitFor(timeout);
                await tick(300);
                const saves = await calls('save_node_config');
                const last = saves[saves.length - 1].args.config;
                assert.deepEqual([last.installedModels, last.models], [['a-model', 'b-model'], ['b-model']]);
            },
        );
    });
});

describe('activity', () => {
    it('shows relay jobs, executor lines and summaries as cards, service texts as text only', async () => {
        await withConsole(
            { refresh_vistrel_activity: { ok: { activities } } },
            async ({ page, emit, calls }) => {
                await emit('node:vistrel-runtime', { installed: true, version: '1.4.2', sha256: '', source: 'installed', updateWarning: 'release manifest unavailable: 502' });
                await emit('node:vistrel-status', { running: true, phase: 'idle', message: 'Waiting for Vistrel work', pairedProjects: 1 });
                await emit('node:job', { job_id: 'j1', kind: 'image', state: 'started', prompt: 'a lighthouse in fog', model: 'flux-dev', client_id: 'c' });
                await emit('node:activity', {
                    schema: 'vistrel.executor.activity.v1',
                    creation_id: 'c-live',
                    project_id: 'p1',
                    status: 'producing',
                    stage: { progress: 62, label: 'Sampling', window: 3, window_count: 8 },
                    model: 'wan2.2-14b',
                    conditioning: { has_image: true },
                });
                await emit('node:activity', { schema: 'other', creation_id: 'ignored' });
                const cards = page.getByTestId('activity-card');
                await page.waitForFunction(() => document.querySelectorAll('[data-testid="activity-card"]').length === 5, null, timeout);
                assert.equal(await page.evaluate(() => window.__injected), undefined);
                assert.equal(await page.locator('.card img').count(), 0);

                const byId = (id) => page.locator(`[data-id="${id}"]`);
                assert.equal(await byId('vistrel:creation:c-bad').locator('.card-title').innerText(), '<img src=x onerror="window.__injected=1">');
                assert.equal(await byId('vistrel:creation:c-bad').getByRole('button', { name: 'Open in Vistrel' }).count(), 0);
                assert.match(await byId('vistrel:creation:c-ok').innerText(), /2h ago/);
                assert.match(await byId('vistrel:creation:c-ok').innerText(), /0:05\.0 - 1:05\.5/);
                assert.match(await byId('vistrel:creation:c-fail').innerText(), /Window 2 of 6/);
                assert.match(await byId('vistrel:creation:c-fail').innerText(), /executor crashed: out of memory/);
                assert.match(await byId('vistrel:creation:c-live').innerText(), /62%/);
                assert.equal(await page.getByTestId('update-warning').innerText(), 'release manifest unavailable: 502');

                await byId('vistrel:creation:c-ok').getByRole('button', { name: 'Open in Vistrel' }).click();
                await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'shell:open_url'), null, timeout);
                assert.deepEqual((await calls('shell:open_url')).map((c) => c.args.url), ['https://vistrel.example.test/create/c-ok']);
                await shot(page, 'tab-activity');

                await emit('node:job', { job_id: 'j1', kind: 'image', state: 'done' });
                const relay = byId('relay:j1');
                await relay.locator('.pill.ok').waitFor(timeout);
                assert.equal(await relay.locator('.card-title').innerText(), 'a lighthouse in fog');
                assert.equal(await cards.count(), 5);

                await emit('node:activity-snapshot', { activities: [{ creation: { id: 'c-live', title: 'Live one', status: 'assembling' }, updated_at: now }] });
                await byId('vistrel:creation:c-live').getByText('Live one').waitFor(timeout);
                assert.equal(await cards.count(), 5);
            },
        );
    });

    it('dates relay jobs by the time the node emitted them, so news that waited keeps its order and age', async () => {
        await withConsole({}, async ({ page, emit }) => {
            await page.getByText('No recent work').waitFor(timeout);
            const at = await page.evaluate(() => Date.now());
            // All of it reaches the page at once, as after a hidden spell: two chats 90 and 75 s
            // ago, two 16 and 15 s ago, then an image job.
            const jobs = [
                ['c1', 'text', 90],
                ['c2', 'text', 75],
                ['c3', 'text', 16],
                ['c4', 'text', 15],
                ['img', 'image', 0],
            ];
            for (const [id, kind, ago] of jobs) {
                await emit('node:job', { job_id: id, kind, state: 'started', prompt: `${kind} ${id}`, model: null }, at - ago * 1000);
                if (kind === 'text') await emit('node:job', { job_id: id, kind, state: 'done' }, at - ago * 1000 + 400);
            }
            await page.waitForFunction(() => document.querySelectorAll('[data-testid="activity-card"]').length === 5, null, timeout);
            const cards = await page.evaluate(() =>
                [...document.querySelectorAll('[data-testid="activity-card"]')].map((c) => [
                    c.dataset.id,
                    c.querySelector('.card-time').textContent,
                ]),
            );
            assert.deepEqual(cards, [
                ['relay:img', '0s ago'],
                ['relay:c4', '15s ago'],
                ['relay:c3', '16s ago'],
                ['relay:c2', '1m ago'],
                ['relay:c1', '1m ago'],
            ]);
        });
    });

    it('shows the empty state and refreshes on request', async () => {
        await withConsole({}, async ({ page, waitForCall }) => {
            await page.getByText('No recent work').waitFor(timeout);
            await waitForCall('refresh_vistrel_activity');
            await page.getByRole('button', { name: 'Refresh activity' }).click();
            await waitForCall('refresh_vistrel_activity', 2);
            await shot(page, 'activity-empty');
        });
    });

    it('fits a narrow window with icon-only tabs', async () => {
        await withConsole(
            { refresh_vistrel_activity: { ok: { activities } } },
            async ({ page }) => {
                await page.getByTestId('activity-card').first().waitFor(timeout);
                assert.equal(await page.locator('.tab-label').first().isVisible(), false);
                await shot(page, 'narrow-activity');
            },
            { viewport: { width: 420, height: 760 } },
        );
    });
});

describe('diagnostics and quiet', () => {
    it('shows the host lines then the log lines, cut to the last 120', async () => {
        await withConsole({ vistrel_diagnostics: { ok: ['h1', 'h2', 'h3', 'h4', 'h5'] } }, async ({ page, emit, waitForCall }) => {
            for (let i = 0; i < 123; i++) await emit('node:log', { level: 'warn', message: `line ${i}` });
            await page.getByRole('tab', { name: 'Settings' }).click();
            const toggle = page.getByRole('button', { name: 'Diagnostics' });
            await toggle.click();
            await waitForCall('vistrel_diagnostics');
            const lines = page.getByTestId('diagnostics').locator('div');
            await page.getByTestId('diagnostics').getByText('warn: line 122').waitFor(timeout);
            assert.equal(await lines.count(), 120);
            assert.equal(await lines.first().innerText(), 'warn: line 3');
            await toggle.click();
            await toggle.click();
            await waitForCall('vistrel_diagnostics', 2);
        });
    });

    it('changes nothing by itself while no event arrives and the user does nothing', async () => {
        await withConsole({ refresh_vistrel_activity: { ok: { activities } } }, async ({ page, calls, tick }) => {
            await page.getByTestId('activity-card').first().waitFor(timeout);
            await tick(300);
            const before = [await page.locator('#root').innerHTML(), (await calls()).length];
            await tick(10 * 60 * 1000);
            assert.deepEqual([await page.locator('#root').innerHTML(), (await calls()).length], before);
        });
    });
});
