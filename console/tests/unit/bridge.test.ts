/// <reference types="vite/client" />
import { describe, expect, expectTypeOf, it } from 'vitest';

import hostCommandsSource from '../../../src/shell/commands.cpp?raw';
import type { CommandName, HostBridge } from '../../src/bridge';

// The type makes this name every command of the page's map exactly once.
const pageCommands: Record<CommandName, true> = {
    auth_status: true,
    device_auth_start: true,
    device_auth_poll: true,
    sign_out: true,
    start_node: true,
    stop_node: true,
    drain_node: true,
    resume_node: true,
    node_running: true,
    discover_models: true,
    load_node_config: true,
    save_node_config: true,
    vistrel_projects: true,
    vistrel_pairings: true,
    pair_vistrel_project: true,
    set_vistrel_pairing_status: true,
    unpair_vistrel_project: true,
    refresh_vistrel_activity: true,
    vistrel_diagnostics: true,
    restart_vistrel_executor: true,
};

// The names of the host's command table: its entries read {{"name", sync or async}, runner}.
function hostCommandNames(source: string): string[] {
    return [...source.matchAll(/\{\{"([^"]+)",\s*(?:sync|async)\}/g)].map((m) => m[1]);
}

describe('the command map', () => {
    it('names the same commands as the host table', () => {
        const host = hostCommandNames(hostCommandsSource);
        expect(host.length).toBeGreaterThan(0);
        expect([...host].sort()).toEqual(Object.keys(pageCommands).sort());
    });

    it('lets through only known names with their own argument objects', () => {
        // Never run: the type check is the test. Each marked call must fail it.
        const calls = (bridge: HostBridge) => [
            // @ts-expect-error a name the host does not know
            bridge.invoke('start_nodes'),
            // @ts-expect-error a command that takes arguments, called without them
            bridge.invoke('vistrel_projects'),
            // @ts-expect-error a key the command does not read
            bridge.invoke('vistrel_projects', { baseURL: 'https://vistrel.test' }),
            // @ts-expect-error a member of the wrong type
            bridge.invoke('start_node', { deviceName: 'box', models: 'qwen3' }),
            // @ts-expect-error arguments for a command that reads none
            bridge.invoke('node_running', {}),
            bridge.invoke('start_node', { deviceName: 'box', models: [], relayUrl: null }),
        ];
        expectTypeOf(calls).toBeFunction();
        const running = (bridge: HostBridge) => bridge.invoke('node_running');
        expectTypeOf(running).returns.toEqualTypeOf<Promise<boolean>>();
    });
});
