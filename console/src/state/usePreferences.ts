// The preferences record being edited: its load, its autosave, and the Vistrel address that takes
// effect only once the user is done editing it.

import { useCallback, useEffect, useState } from 'react';

import { failureText, ignore, type HostBridge } from '../bridge';
import { objectOf, textList, textOf } from '../feed/read';
import { committableVistrelUrl, defaultPreferences, readPreferences, type NodePreferences } from '../model';
import type { WithBusy } from './useBusy';
import type { Log } from './useDiagnostics';
import { useLatest } from './useLatest';

export const autosaveDelayMs = 250;

export function usePreferences(bridge: HostBridge, log: Log, withBusy: WithBusy) {
    const [config, setConfig] = useState<NodePreferences>(defaultPreferences);
    const [configLoaded, setConfigLoaded] = useState(false);
    // Only preferences that came from the host are ever saved back: after a failed load the page
    // holds defaults, and writing those would replace what the user stored.
    const [configFromHost, setConfigFromHost] = useState(false);
    const [loadError, setLoadError] = useState('');
    // The Vistrel address the page talks to: the loaded one, then each edit once it is committed
    // (field left or Enter), checked and saved. Half-typed addresses never receive the token.
    const [vistrelBase, setVistrelBase] = useState('');
    // The last failure to store the preferences, until a save succeeds: while it stands, what the
    // settings show is not what the node keeps.
    const [saveError, setSaveError] = useState('');
    // Launch at login takes effect with the shell at once, before the record is saved: the state
    // the user set it to while no save has succeeded since, so that a notice about unsaved changes
    // can say that this one was applied all the same. None once a save succeeds.
    const [launchApplied, setLaunchApplied] = useState<boolean | null>(null);

    const latestConfig = useLatest(config);
    const latestBase = useLatest(vistrelBase);

    const load = useCallback(async () => {
        try {
            const loaded = readPreferences(await bridge.invoke('load_node_config'));
            try {
                loaded.launchAtLogin = (await bridge.autostart.isEnabled()) === true;
            } catch {
                // The shell could not say: the stored choice stands.
            }
            setConfig(loaded);
            setLoadError('');
            setConfigFromHost(true);
            setVistrelBase(committableVistrelUrl(loaded.vistrelUrl) ?? '');
        } catch (reason) {
            setLoadError(failureText(reason));
        } finally {
            setConfigLoaded(true);
        }
    }, [bridge]);

    // For the other start-up questions: when one of them fails, the page no longer waits either.
    const markLoaded = useCallback(() => setConfigLoaded(true), []);

    // Saves the whole record. A failure is logged and stays shown beside the settings until a
    // later save succeeds; the caller gets it too.
    const save = useCallback(
        async (record: NodePreferences): Promise<unknown> => {
            try {
                const saved = await bridge.invoke('save_node_config', { config: record });
                setSaveError('');
                setLaunchApplied(null);
                return saved;
            } catch (reason) {
                const text = failureText(reason);
                log('error', text);
                setSaveError(text);
                throw reason;
            }
        },
        [bridge, log],
    );

    // Autosave, 250 ms after the last change, and once for the record as it was loaded.
    useEffect(() => {
        if (!configFromHost) return undefined;
        const timer = window.setTimeout(() => {
            save(latestConfig.current).catch(ignore);
        }, autosaveDelayMs);
        return () => window.clearTimeout(timer);
    }, [config, configFromHost, save, latestConfig]);

    const actions = {
        scanModels: () =>
            withBusy('models', async () => {
                try {
                    const found = objectOf(await bridge.invoke('discover_models'));
                    setConfig((c) => ({
                        ...c,
                        models: textList(found.capabilityModels),
                        installedModels: textList(found.installedModels),
                    }));
                } catch (reason) {
                    log('error', failureText(reason));
                }
            }),
        setLaunchAtLogin: async (enabled: boolean) => {
            try {
                await (enabled ? bridge.autostart.enable() : bridge.autostart.disable());
                setLaunchApplied(enabled);
                setConfig((c) => ({ ...c, launchAtLogin: enabled }));
            } catch {
                // Nothing changes and nothing is shown.
            }
        },
        setResumeProjects: (enabled: boolean) => setConfig((c) => ({ ...c, resumeVistrelProjects: enabled })),
        setField: (field: 'deviceName' | 'relayUrl' | 'vistrelUrl', text: string) =>
            setConfig((c) => ({ ...c, [field]: text })),
        // The Vistrel address takes effect once the user is done with it: when it names an origin
        // and has been saved, projects and activity are asked of it.
        commitVistrelUrl: async () => {
            if (!configFromHost) return;
            const candidate = committableVistrelUrl(latestConfig.current.vistrelUrl);
            if (candidate === null || candidate === latestBase.current) return;
            try {
                const saved = objectOf(await save(latestConfig.current));
                setVistrelBase(committableVistrelUrl(textOf(saved.vistrelUrl)) ?? candidate);
            } catch {
                // Logged and shown by the save.
            }
        },
        retryLoad: () => void load(),
    };

    return {
        state: { config, configLoaded, configFromHost, loadError, saveError, launchApplied },
        vistrelBase,
        latestConfig,
        load,
        markLoaded,
        actions,
    };
}
