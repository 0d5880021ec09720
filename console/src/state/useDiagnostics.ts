// The page's log lines and what the Diagnostics section shows: the supervisor's lines, then the
// log lines. The user sees log lines nowhere else.

import { useCallback, useState } from 'react';

import type { HostBridge } from '../bridge';
import { objectOf, textList } from '../feed/read';
import { appendLine, maxLogLines, type LogLine } from '../model';
import { useLatest } from './useLatest';

export type Log = (level: string, message: string) => void;

export function useDiagnostics(bridge: HostBridge) {
    const [logs, setLogs] = useState<LogLine[]>([]);
    const [diagnostics, setDiagnostics] = useState<string[]>([]);
    // The log lines shown are those that stand when the supervisor's lines arrive.
    const logsRef = useLatest(logs);

    const log: Log = useCallback((level, message) => {
        setLogs((lines) => appendLine(lines, { level, message }));
    }, []);

    const acceptLogEvent = useCallback(
        (payload: unknown) => {
            const o = objectOf(payload);
            log(typeof o.level === 'string' ? o.level : 'info', typeof o.message === 'string' ? o.message : '');
        },
        [log],
    );

    const openDiagnostics = useCallback(async () => {
        try {
            const lines = textList(await bridge.invoke('vistrel_diagnostics'));
            const logLines = logsRef.current.map((l) => `${l.level}: ${l.message}`);
            setDiagnostics([...lines, ...logLines].slice(-maxLogLines));
        } catch {
            // Not shown.
        }
    }, [bridge, logsRef]);

    return { logs, diagnostics, log, acceptLogEvent, openDiagnostics };
}
