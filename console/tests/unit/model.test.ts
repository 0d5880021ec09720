import { describe, expect, it } from 'vitest';

import {
    committableVistrelUrl,
    defaultPreferences,
    effectiveDeviceName,
    filteredModels,
    readPairings,
    readPreferences,
    readProjects,
} from '../../src/model';

describe('committing the Vistrel URL', () => {
    it.each([
        ['https://vistrel.example', 'https://vistrel.example'],
        ['  https://vistrel.example/  ', 'https://vistrel.example'],
        ['http://127.0.0.1:8080', 'http://127.0.0.1:8080'],
        ['https://vistrel.example/base', 'https://vistrel.example/base'],
        ['https://vistrel.exa', 'https://vistrel.exa'],
        ['vistrel.example', null],
        ['https://', null],
        ['https://user:secret@vistrel.example', null],
        ['javascript:alert(1)', null],
        ['file:///etc/passwd', null],
        ['wss://vistrel.example', null],
        ['', null],
    ])('%j commits as %j', (text, expected) => {
        expect(committableVistrelUrl(text)).toBe(expected);
    });
});

describe('preferences and replies', () => {
    it('keeps the loaded record and fills members of the wrong type with defaults', () => {
        expect(readPreferences({ ...defaultPreferences, deviceName: 'box', models: ['a', 3, 'b'] })).toEqual({
            ...defaultPreferences,
            deviceName: 'box',
            models: ['a', 'b'],
        });
        expect(readPreferences('nonsense')).toEqual(defaultPreferences);
        expect(readPreferences({ launchAtLogin: 'yes', relayUrl: 5 })).toMatchObject({
            launchAtLogin: false,
            relayUrl: defaultPreferences.relayUrl,
        });
    });

    it('reads project and pairing lists, dropping entries without an id and non-lists', () => {
        expect(readProjects({ projects: [{ id: 'p', title: 'T', role: 'owner' }, { title: 'no id' }, 'x'] })).toEqual([
            { id: 'p', title: 'T', role: 'owner' },
        ]);
        expect(readProjects({ projects: { id: 'p' } })).toEqual([]);
        expect(readPairings({ local: [{ id: 'x', projectId: 'p', status: 'paused', credential: 's' }] })).toEqual([
            { id: 'x', projectId: 'p', status: 'paused' },
        ]);
        expect(readPairings({ remote: [] })).toEqual([]);
    });

    it.each([
        ['studio', 'studio'],
        ['  studio  ', 'studio'],
        ['   ', 'quor.vane node'],
        ['', 'quor.vane node'],
    ])('device name %j is sent as %j', (deviceName, expected) => {
        expect(effectiveDeviceName({ ...defaultPreferences, deviceName })).toBe(expected);
    });

    it('filters installed models in any case and tags the offered ones', () => {
        const config = { ...defaultPreferences, installedModels: ['Qwen-7B', 'qwen3', 'flux'], models: ['qwen3'] };
        expect(filteredModels(config, '  QWEN ')).toEqual([
            { id: 'Qwen-7B', tag: 'local' },
            { id: 'qwen3', tag: 'ready' },
        ]);
        expect(filteredModels(config, '')).toHaveLength(3);
    });
});
