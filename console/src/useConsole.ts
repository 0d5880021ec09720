// The console's state and every action on it. The page has no timer of its own besides the
// autosave delay: it changes only on start-up, on the user's actions and on host events.

import { useCallback, useEffect, useRef, useState } from 'react';

import { failureText, type HostBridge } from './bridge';
import { mergeItems } from './feed/feed';
import { executorLineItem, relayJobItem, summaryItems, type ActivityItem } from './feed/items';
import { objectOf, textOf } from './feed/read';
import {
    appendLine,
    committableVistrelUrl,
    defaultPreferences,
    effectiveDeviceName,
    initialVistrelStatus,
    maxLogLines,
    readNodeStatus,
    readPairing,
    readPairings,
    readPreferences,
    readProjects,
    readRuntimeStatus,
    readVistrelStatus,
    type AuthFlow,
    type LogLine,
    type NodePreferences,
    type NodeStatus,
    type Pairing,
    type Project,
    type RuntimeStatus,
    type VistrelStatus,
} from './model';

export type Tab = 'activity' | 'projects' | 'models' | 'settings';

export const autosaveDelayMs = 250;

export function useConsole(bridge: HostBridge) {
    const [config, setConfig] = useState<NodePreferences>(defaultPreferences);
    const [configLoaded, setConfigLoaded] = useState(false);
    // Only preferences that came from the host are ever saved back: after a failed load the page
    // holds defaults, and writing those would replace what the user stored.
    const [configFromHost, setConfigFromHost] = useState(false);
    const [loadError, setLoadError] = useState('');
    // The Vistrel address the page talks to: the loaded one, then each edit once it is committed
    // (field left or Enter), checked and saved. Half-typed addresses never receive the token.
    const [vistrelBase, setVistrelBase] = useState('');
    const [signedIn, setSignedIn] = useState(false);
    const [authFlow, setAuthFlow] = useState<AuthFlow>({ status: 'idle' });
    const [nodeStatus, setNodeStatus] = useState<NodeStatus>({ connected: false, running: false });
    const [vistrelStatus, setVistrelStatus] = useState<VistrelStatus>(initialVistrelStatus);
    const [runtime, setRuntime] = useState<RuntimeStatus | null>(null);
    const [activity, setActivity] = useState<ActivityItem[]>([]);
    const [projects, setProjects] = useState<Project[]>([]);
    const [pairings, setPairings] = useState<Pairing[]>([]);
    const [logs, setLogs] = useState<LogLine[]>([]);
    const [diagnostics, setDiagnostics] = useState<string[]>([]);
    const [tab, setTab] = useState<Tab>('activity');
    const [busy, setBusy] = useState('');
    const [modelFilter, setModelFilter] = useState('');
    const [projectsError, setProjectsError] = useState('');
    // The last failure to store the preferences, until a save succeeds: while it stands, what the
    // settings show is not what the node keeps.
    const [saveError, setSaveError] = useState('');
    // Whether the device work gate was left draining by this page's drain or stop. Only those
    // commands, a resume and a start change the gate, so this holds whatever the supervisor's own
    // reports say in the meantime (with no enabled project it reports itself idle).
    const [gateDraining, setGateDraining] = useState(false);

    const configRef = useRef(config);
    configRef.current = config;
    const baseRef = useRef(vistrelBase);
    baseRef.current = vistrelBase;
    const logsRef = useRef(logs);
    logsRef.current = logs;
    const signedInRef = useRef(signedIn);
    signedInRef.current = signedIn;
    // Every status event and every question about the run gets the next number; an answer counts
    // only while nothing newer has come, so an old answer never overrides a newer status.
    const runningQuestion = useRef(0);

    const log = useCallback((level: string, message: string) => {
        setLogs((lines) => appendLine(lines, { level, message }));
    }, []);

    const acceptActivityReply = useCallback((reply: unknown) => {
        const items = summaryItems(reply, { vistrelUrl: baseRef.current });
        setActivity((feed) => mergeItems(feed, items));
    }, []);

    // A status that says the run is over may come from the relay session alone (the sign-in was
    // lost) while the run goes on: the host's own flag says whether a run exists.
    const askRunning = useCallback(() => {
        const asked = ++runningQuestion.current;
        bridge.invoke('node_running').then(
            (running) => {
                if (asked === runningQuestion.current) setNodeStatus((s) => ({ ...s, running: running === true }));
            },
            () => undefined,
        );
    }, [bridge]);

    // Host events.
    useEffect(() => {
        const stops = [
            bridge.listen('node:status', (payload) => {
                const status = readNodeStatus(payload);
                runningQuestion.current++;
                setNodeStatus({ connected: status.connected, running: status.running, message: status.message });
                if (status.authRequired) {
                    setSignedIn(false);
                    setAuthFlow({ status: 'failed', message: status.message || 'Sign in again.' });
                }
                if (!status.running || status.authRequired) askRunning();
            }),
            bridge.listen('node:vistrel-status', (payload) => setVistrelStatus(readVistrelStatus(payload))),
            bridge.listen('node:vistrel-runtime', (payload) => setRuntime(readRuntimeStatus(payload))),
            bridge.listen('node:job', (payload) => {
                setActivity((feed) => {
                    const id = relayJobItem(payload).id;
                    const previous = feed.find((item) => item.id === id);
                    return mergeItems(feed, [relayJobItem(payload, {}, previous)]);
                });
            }),
            bridge.listen('node:activity', (payload) => {
                const item = executorLineItem(payload, { vistrelUrl: baseRef.current });
                if (item !== null) setActivity((feed) => mergeItems(feed, [item]));
            }),
            bridge.listen('node:activity-snapshot', acceptActivityReply),
            bridge.listen('node:log', (payload) => {
                const o = objectOf(payload);
                log(typeof o.level === 'string' ? o.level : 'info', typeof o.message === 'string' ? o.message : '');
            }),
        ];
        return () => stops.forEach((stop) => stop());
    }, [bridge, log, acceptActivityReply, askRunning]);

    const loadPreferences = useCallback(async () => {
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

    // Start-up: the three questions go out together.
    useEffect(() => {
        void loadPreferences();
        const asked = ++runningQuestion.current;
        bridge.invoke('node_running').then(
            (running) => {
                if (asked === runningQuestion.current) setNodeStatus((s) => ({ ...s, running: running === true }));
            },
            () => setConfigLoaded(true),
        );
        bridge.invoke('auth_status').then(
            (reply) => setSignedIn(objectOf(reply).signed_in === true),
            () => setConfigLoaded(true),
        );
    }, [bridge, loadPreferences]);

    // Saves the whole record. A failure is logged and stays shown beside the settings until a
    // later save succeeds; the caller gets it too.
    const save = useCallback(
        async (record: NodePreferences): Promise<unknown> => {
            try {
                const saved = await bridge.invoke('save_node_config', { config: record });
                setSaveError('');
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
            save(configRef.current).catch(() => undefined);
        }, autosaveDelayMs);
        return () => window.clearTimeout(timer);
    }, [config, configFromHost, save, log]);

    const refreshProjects = useCallback(async () => {
        const baseUrl = baseRef.current;
        if (!signedInRef.current || baseUrl === '') return;
        setBusy('projects');
        setProjectsError('');
        try {
            const [projectsReply, pairingsReply] = await Promise.all([
                bridge.invoke('vistrel_projects', { baseUrl }),
                bridge.invoke('vistrel_pairings', { baseUrl }),
            ]);
            setProjects(readProjects(projectsReply));
            setPairings(readPairings(pairingsReply));
        } catch (reason) {
            setProjectsError(failureText(reason));
        } finally {
            setBusy('');
        }
    }, [bridge]);

    const refreshActivity = useCallback(async () => {
        const baseUrl = baseRef.current;
        if (!signedInRef.current || baseUrl === '') return;
        try {
            const reply = await bridge.invoke('refresh_vistrel_activity', { baseUrl });
            if (Array.isArray(objectOf(reply).activities)) acceptActivityReply(reply);
        } catch (reason) {
            log('warn', failureText(reason));
        }
    }, [bridge, log, acceptActivityReply]);

    useEffect(() => {
        if (signedIn && configLoaded && vistrelBase !== '') {
            void refreshProjects();
            void refreshActivity();
        }
    }, [signedIn, configLoaded, vistrelBase, refreshProjects, refreshActivity]);

    // Runs one action under a busy marker, which is cleared when it ends, whatever stands then.
    const withBusy = useCallback(async (marker: string, action: () => Promise<void>) => {
        setBusy(marker);
        try {
            await action();
        } finally {
            setBusy('');
        }
    }, []);

    const ignore = () => undefined;

    const actions = {
        signIn: () =>
            withBusy('auth', async () => {
                setAuthFlow({ status: 'starting' });
                try {
                    const start = objectOf(await bridge.invoke('device_auth_start'));
                    const verifyUrl = textOf(start.verification_uri_complete) || textOf(start.verification_uri);
                    setAuthFlow({ status: 'pending', userCode: textOf(start.user_code), verifyUrl });
                    bridge.openUrl(verifyUrl).catch(ignore);
                    await bridge.invoke('device_auth_poll', {
                        deviceCode: start.device_code,
                        interval: start.interval,
                        expiresIn: start.expires_in,
                    });
                    setSignedIn(true);
                    setAuthFlow({ status: 'idle' });
                    // A run may have outlived the sign-in that was lost.
                    askRunning();
                } catch (reason) {
                    setAuthFlow({ status: 'failed', message: failureText(reason) });
                }
            }),
        openDeviceSite: () => {
            if (authFlow.status === 'pending') bridge.openUrl(authFlow.verifyUrl).catch(ignore);
        },
        startNode: () =>
            withBusy('start', async () => {
                const c = configRef.current;
                try {
                    await bridge.invoke('start_node', {
                        deviceName: effectiveDeviceName(c),
                        models: c.models,
                        relayUrl: c.relayUrl,
                    });
                    // A start opens the gate again.
                    setGateDraining(false);
                } catch (reason) {
                    log('error', failureText(reason));
                }
            }),
        control: (command: 'drain_node' | 'resume_node' | 'stop_node') =>
            withBusy(command.replace('_node', ''), async () => {
                // Drain and stop close the gate at once, and a resume opens it, before they reply.
                setGateDraining(command !== 'resume_node');
                await bridge.invoke(command).catch(ignore);
            }),
        scanModels: () =>
            withBusy('models', async () => {
                try {
                    const found = objectOf(await bridge.invoke('discover_models'));
                    const list = (v: unknown) =>
                        Array.isArray(v) ? v.filter((s): s is string => typeof s === 'string') : [];
                    setConfig((c) => ({
                        ...c,
                        models: list(found.capabilityModels),
                        installedModels: list(found.installedModels),
                    }));
                } catch (reason) {
                    log('error', failureText(reason));
                }
            }),
        refreshProjects,
        refreshActivity,
        pair: (project: Project) =>
            withBusy(`pair:${project.id}`, async () => {
                const c = configRef.current;
                try {
                    const reply = readPairing(
                        await bridge.invoke('pair_vistrel_project', {
                            baseUrl: baseRef.current,
                            projectId: project.id,
                            projectTitle: project.title,
                            deviceName: effectiveDeviceName(c),
                            capabilities: { installed_models: c.installedModels, models: c.models },
                        }),
                    );
                    if (reply !== null) {
                        setPairings((list) => [...list.filter((p) => p.projectId !== project.id), reply]);
                    }
                } catch (reason) {
                    setProjectsError(failureText(reason));
                }
            }),
        togglePairing: (pairing: Pairing) =>
            withBusy(`pair:${pairing.id}`, async () => {
                const status = pairing.status === 'enabled' ? 'paused' : 'enabled';
                try {
                    const reply = readPairing(
                        await bridge.invoke('set_vistrel_pairing_status', { pairingId: pairing.id, status }),
                    );
                    if (reply !== null) setPairings((list) => list.map((p) => (p.id === reply.id ? reply : p)));
                } catch {
                    // Not shown: the switch stays as it was.
                }
            }),
        unpair: (pairing: Pairing) =>
            withBusy(`pair:${pairing.id}`, async () => {
                try {
                    await bridge.invoke('unpair_vistrel_project', { pairingId: pairing.id });
                    setPairings((list) => list.filter((p) => p.id !== pairing.id));
                } catch {
                    // Not shown: the pairing stays listed.
                }
            }),
        signOut: async () => {
            try {
                await bridge.invoke('sign_out');
                setSignedIn(false);
                setProjects([]);
                setPairings([]);
            } catch {
                // Not shown.
            }
        },
        restartExecutor: () => {
            bridge.invoke('restart_vistrel_executor').catch(ignore);
        },
        setLaunchAtLogin: async (enabled: boolean) => {
            try {
                await (enabled ? bridge.autostart.enable() : bridge.autostart.disable());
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
            const candidate = committableVistrelUrl(configRef.current.vistrelUrl);
            if (candidate === null || candidate === baseRef.current) return;
            try {
                const saved = objectOf(await save(configRef.current));
                setVistrelBase(committableVistrelUrl(textOf(saved.vistrelUrl)) ?? candidate);
            } catch {
                // Logged and shown by the save.
            }
        },
        openDiagnostics: async () => {
            try {
                const reply = await bridge.invoke('vistrel_diagnostics');
                const lines = Array.isArray(reply) ? reply.filter((l): l is string => typeof l === 'string') : [];
                const logLines = logsRef.current.map((l) => `${l.level}: ${l.message}`);
                setDiagnostics([...lines, ...logLines].slice(-maxLogLines));
            } catch {
                // Not shown.
            }
        },
        retryLoad: () => void loadPreferences(),
        openUrl: (url: string) => {
            bridge.openUrl(url).catch(ignore);
        },
        setTab,
        setModelFilter,
    };

    return {
        state: {
            config,
            configLoaded,
            configFromHost,
            loadError,
            signedIn,
            authFlow,
            nodeStatus,
            vistrelStatus,
            runtime,
            activity,
            projects,
            pairings,
            logs,
            diagnostics,
            tab,
            busy,
            modelFilter,
            projectsError,
            saveError,
            gateDraining,
        },
        actions,
    };
}

export type ConsoleState = ReturnType<typeof useConsole>['state'];
export type ConsoleActions = ReturnType<typeof useConsole>['actions'];
