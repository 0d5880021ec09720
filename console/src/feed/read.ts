// Reading rules for the loosely typed payloads of the host, the executor and the Vistrel service.
// Nothing here trusts a value's type: every reader gives a usable value for any JSON input.

export type JsonObject = Record<string, unknown>;

// The value itself when it is a JSON object (not an array, not null), else an empty object.
export function objectOf(value: unknown): JsonObject {
    if (typeof value === 'object' && value !== null && !Array.isArray(value)) {
        return value as JsonObject;
    }
    return {};
}

// Like objectOf, but a string is first parsed as JSON; text that does not parse gives {}.
export function objectOfText(value: unknown): JsonObject {
    if (typeof value === 'string') {
        try {
            return objectOf(JSON.parse(value));
        } catch {
            return {};
        }
    }
    return objectOf(value);
}

// The whole seconds since the epoch of a time in milliseconds, as the host dates its events; none
// for anything that is not such a time.
export function secondsOfMillis(value: unknown): number | undefined {
    return typeof value === 'number' && Number.isFinite(value) && value > 0 ? Math.floor(value / 1000) : undefined;
}

// A string trimmed at both ends; anything else is the empty text.
export function textOf(value: unknown): string {
    return typeof value === 'string' ? value.trim() : '';
}

// The strings of a list, in order and as they are; other entries are left out, and anything but a
// list gives the empty list.
export function textList(value: unknown): string[] {
    return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

// The value as a finite number: numbers as they are, numeric text by its value, null, false and
// blank text as 0, true as 1. Anything else, and anything not finite, is absent.
export function numberOf(value: unknown): number | undefined {
    let n: number;
    if (typeof value === 'number') n = value;
    else if (typeof value === 'string') n = Number(value);
    else if (value === null || value === false) n = 0;
    else if (value === true) n = 1;
    else return undefined;
    return Number.isFinite(n) ? n : undefined;
}

// The first text that is not empty.
export function firstText(...values: string[]): string {
    return values.find((v) => v !== '') ?? '';
}

// The first number that is present.
export function firstNumber(...values: (number | undefined)[]): number | undefined {
    return values.find((v) => v !== undefined);
}

// Minutes, ":" and the seconds with one decimal padded to four characters: 65.5 gives "1:05.5".
// Negative spans show as zero; an absent value gives the empty text.
export function clockForm(seconds: number | undefined): string {
    if (seconds === undefined) return '';
    const tenths = Math.round(Math.max(0, seconds) * 10);
    const minutes = Math.floor(tenths / 600);
    const rest = (tenths - minutes * 600) / 10;
    return `${minutes}:${rest.toFixed(1).padStart(4, '0')}`;
}

// "Window w" or "Window w of c"; absent when there is no window number.
export function windowLabel(window: number | undefined, count: number | undefined): string | undefined {
    if (window === undefined || window === 0) return undefined;
    const of = count !== undefined && count !== 0 ? ` of ${count}` : '';
    return `Window ${window}${of}`;
}

export function conditioningLabel(image: boolean, audio: boolean): string {
    return [image ? 'image' : '', audio ? 'audio' : ''].filter((s) => s !== '').join(' + ');
}

// The current time in whole seconds since the epoch.
export function nowSeconds(): number {
    return Math.floor(Date.now() / 1000);
}
