// The sign-in: whether one is saved, and the device flow that makes one.

import { useCallback, useState } from 'react';

import { failureText, ignore, type HostBridge } from '../bridge';
import { objectOf, textOf } from '../feed/read';
import type { AuthFlow, NodeStatusReport } from '../model';
import type { WithBusy } from './useBusy';

// `onSignedIn` runs once a device flow has succeeded.
export function useSignIn(bridge: HostBridge, withBusy: WithBusy, onSignedIn: () => void) {
    const [signedIn, setSignedIn] = useState(false);
    const [authFlow, setAuthFlow] = useState<AuthFlow>({ status: 'idle' });

    // Asks the host whether a sign-in is saved; fails when the question does.
    const askStatus = useCallback(
        (): Promise<void> =>
            bridge.invoke('auth_status').then((reply) => setSignedIn(objectOf(reply).signed_in === true)),
        [bridge],
    );

    // The node reports a lost sign-in in its status.
    const acceptStatus = useCallback((status: NodeStatusReport) => {
        if (status.authRequired) {
            setSignedIn(false);
            setAuthFlow({ status: 'failed', message: status.message || 'Sign in again.' });
        }
    }, []);

    const actions = {
        signIn: () =>
            withBusy('auth', async () => {
                setAuthFlow({ status: 'starting' });
                try {
                    const start = objectOf(await bridge.invoke('device_auth_start'));
                    const verifyUrl = textOf(start.verification_uri_complete) || textOf(start.verification_uri);
                    setAuthFlow({ status: 'pending', userCode: textOf(start.user_code), verifyUrl });
                    bridge.openUrl(verifyUrl).catch(ignore);
                    // Handed back as the host gave them; the host checks its own arguments.
                    await bridge.invoke('device_auth_poll', {
                        deviceCode: start.device_code as string,
                        interval: start.interval as number,
                        expiresIn: start.expires_in as number,
                    });
                    setSignedIn(true);
                    setAuthFlow({ status: 'idle' });
                    onSignedIn();
                } catch (reason) {
                    setAuthFlow({ status: 'failed', message: failureText(reason) });
                }
            }),
        openDeviceSite: () => {
            if (authFlow.status === 'pending') bridge.openUrl(authFlow.verifyUrl).catch(ignore);
        },
        // `forget` drops what belongs to the account, together with the sign-in.
        signOut: async (forget: () => void) => {
            try {
                await bridge.invoke('sign_out');
                setSignedIn(false);
                forget();
            } catch {
                // Not shown.
            }
        },
    };

    return { state: { signedIn, authFlow }, askStatus, acceptStatus, actions };
}
