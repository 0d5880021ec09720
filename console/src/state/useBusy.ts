import { useCallback, useState } from 'react';

// The one busy marker that every action shares. An action sets its marker when it begins and
// clears it when it ends, whatever marker stands then: of two actions at once, the first to end
// clears it.
export function useBusy() {
    const [busy, setBusy] = useState('');

    const withBusy = useCallback(async (marker: string, action: () => Promise<void>) => {
        setBusy(marker);
        try {
            await action();
        } finally {
            setBusy('');
        }
    }, []);

    return { busy, withBusy };
}

export type WithBusy = ReturnType<typeof useBusy>['withBusy'];
