import { describe, expect, it } from 'vitest';

import { maxActivityItems, mergeItems, relativeTime, showsOpenLink, statusClass } from '../../src/feed/feed';
import { executorLineItem, relayJobItem, summaryItem, summaryItems, type ActivityItem } from '../../src/feed/items';
import { clockForm, numberOf, objectOfText, windowLabel } from '../../src/feed/read';

const ctx = { vistrelUrl: 'https://vistrel.test', now: 1_000_000 };
const schema = 'vistrel.executor.activity.v1';

function feedOf(...batches: (ActivityItem | null)[][]): ActivityItem[] {
    return batches.reduce<ActivityItem[]>(
        (feed, batch) => mergeItems(feed, batch.filter((i): i is ActivityItem => i !== null)),
        [],
    );
}

describe('reading rules', () => {
    it.each([
        [5, 5],
        ['12.5', 12.5],
        [null, 0],
        [false, 0],
        ['', 0],
        [true, 1],
        ['abc', undefined],
        [Infinity, undefined],
        [undefined, undefined],
        [{}, undefined],
        [[3], undefined],
    ])('number of %j is %j', (value, expected) => {
        expect(numberOf(value)).toBe(expected);
    });

    it.each([
        [65.5, '1:05.5'],
        [7, '0:07.0'],
        [59.96, '1:00.0'],
        [-3, '0:00.0'],
        [undefined, ''],
    ])('clock form of %j is %j', (seconds, expected) => {
        expect(clockForm(seconds)).toBe(expected);
    });

    it.each([
        [undefined, 3, undefined],
        [0, 3, undefined],
        [2, undefined, 'Window 2'],
        [2, 0, 'Window 2'],
        [2, 5, 'Window 2 of 5'],
    ])('window label of %j and %j is %j', (w, c, expected) => {
        expect(windowLabel(w, c)).toBe(expected);
    });

    it('reads an object out of JSON text and nothing out of broken text or arrays', () => {
        expect(objectOfText('{"a":1}')).toEqual({ a: 1 });
        expect(objectOfText('{broken')).toEqual({});
        expect(objectOfText('[1,2]')).toEqual({});
        expect(objectOfText({ b: 2 })).toEqual({ b: 2 });
    });
});

describe('relay job items', () => {
    it.each([
        [{ job_id: 'j1', prompt: 'a cat', kind: 'image', state: 'started', model: 'sdxl' }, 'a cat', 'image', 'sdxl'],
        [{ job_id: 'j1', prompt: '', kind: 'text', state: 'started', model: null }, 'text', 'text', undefined],
        [{ job_id: 'j1', state: 'started', model: '' }, 'Relay job', 'relay', undefined],
        [{ job_id: 'j1', prompt: '  padded ', kind: 'tool', state: 'started' }, '  padded ', 'tool', undefined],
    ])('maps %j', (payload, title, subtitle, model) => {
        const item = relayJobItem(payload, { now: 5 });
        expect(item).toMatchObject({ id: 'relay:j1', source: 'relay', title, subtitle, status: 'started', updatedAt: 5 });
        expect(item.model).toBe(model);
    });

    it('turns started then done into one card whose pill goes from warn to ok, keeping the prompt', () => {
        let feed = mergeItems([], [
            relayJobItem({ job_id: 'j1', prompt: 'a cat', kind: 'image', state: 'started', model: 'm' }, { now: 1 }),
        ]);
        expect(statusClass(feed[0].status)).toBe('warn');
        const done = { job_id: 'j1', kind: 'image', state: 'done' };
        feed = mergeItems(feed, [relayJobItem(done, { now: 2 }, feed[0])]);
        expect(feed).toHaveLength(1);
        expect(statusClass(feed[0].status)).toBe('ok');
        expect(feed[0]).toMatchObject({ title: 'a cat', model: 'm', updatedAt: 2 });
    });
});

describe('executor line items', () => {
    it.each([
        [{ schema: 'vistrel.executor.activity.v2', creation_id: 'c' }],
        [{ creation_id: 'c' }],
        [{ schema: ' vistrel.executor.activity.v1', creation_id: 'c' }],
    ])('ignores a line of another schema: %j', (payload) => {
        expect(executorLineItem(payload, ctx)).toBeNull();
    });

    it('maps every member of a full line', () => {
        const item = executorLineItem(
            {
                schema,
                creation_id: 'c 1/é',
                job_id: 'j',
                project_id: 'p',
                status: 'producing',
                stage: { progress: '42.4', label: 'Rendering', window: 2, window_count: 5 },
                model: 'wan',
                workflow_mode: 'continuity',
                conditioning: { has_image: true, has_audio: true, audio_start_seconds: 65.5, audio_end_seconds: 7 },
                error: ' boom ',
            },
            ctx,
        );
        expect(item).toEqual({
            id: 'vistrel:creation:c 1/é',
            source: 'vistrel',
            title: 'c 1/é',
            subtitle: 'p',
            status: 'producing',
            progress: 42.4,
            stage: 'Rendering',
            window: 'Window 2 of 5',
            model: 'wan',
            workflow: 'continuity',
            conditioning: 'image + audio',
            soundtrack: '1:05.5 - 0:07.0',
            error: 'boom',
            href: 'https://vistrel.test/create/c%201%2F%C3%A9',
            updatedAt: ctx.now,
        });
    });

    it.each([
        [{ job_id: 'j', project_id: 'p' }, 'vistrel:job:j', 'j', 'p', 'running'],
        [{ project_id: 'p', event: 'heartbeat' }, 'vistrel:job:p', 'Vistrel production', 'p', 'heartbeat'],
        [{}, 'vistrel:job:', 'Vistrel production', 'Vistrel', 'running'],
    ])('without a creation id %j gets id %j', (fields, id, title, subtitle, status) => {
        const item = executorLineItem({ schema, ...fields }, ctx);
        expect(item).toMatchObject({ id, title, subtitle, status, href: undefined });
    });

    it('lets only a JSON true switch conditioning on, and needs a start for the soundtrack', () => {
        const item = executorLineItem(
            { schema, conditioning: { has_image: 'true', has_audio: true, audio_end_seconds: 9 } },
            ctx,
        );
        expect(item).toMatchObject({ conditioning: 'audio', soundtrack: undefined });
        const withStart = executorLineItem({ schema, conditioning: { has_audio: true, audio_start_seconds: 5 } }, ctx);
        expect(withStart?.soundtrack).toBe('0:05.0 - ');
    });

    it('updates one card for all lines without any id', () => {
        const feed = feedOf([executorLineItem({ schema, status: 'a' }, ctx)], [executorLineItem({ schema, status: 'b' }, ctx)]);
        expect(feed.map((i) => [i.id, i.status])).toEqual([['vistrel:job:', 'b']]);
    });
});

function summary(overrides: Record<string, unknown> = {}) {
    return { creation: { id: 'c1', title: 'Sunset', status: 'producing' }, project: { title: 'Film' }, ...overrides };
}

describe('summary items', () => {
    it('gives no item without a creation id, and nothing for a payload whose activities is not a list', () => {
        expect(summaryItem({ creation: { title: 'x' } }, ctx)).toBeNull();
        expect(summaryItem({ creation: { id: '  ' } }, ctx)).toBeNull();
        expect(summaryItems({ activities: { c: 1 } }, ctx)).toEqual([]);
        expect(summaryItems({ activities: [summary(), { creation: {} }] }, ctx)).toHaveLength(1);
    });

    it('reads metadata given as JSON text, and ignores metadata that does not parse', () => {
        const metadata = JSON.stringify({ request: { model: 'wan', audio_url: 'https://a/b.mp3', audio_start_seconds: 3 } });
        const read = summaryItem(summary({ active_job: { metadata } }), ctx);
        expect(read).toMatchObject({ model: 'wan', conditioning: 'audio', soundtrack: '0:03.0 - ' });
        const broken = summaryItem(summary({ active_job: { metadata: '{"request":' } }), ctx);
        expect(broken).toMatchObject({ model: '', conditioning: '', soundtrack: undefined });
    });

    it('maps the production tally, elapsed time, heartbeat and windows', () => {
        const item = summaryItem(
            summary({
                production: { summary: { total: 4 }, executor: { status: 'online', age_seconds: 12 } },
                active_job: {
                    started_at: ctx.now - 90,
                    stage: {},
                    metadata: {
                        local_executor: { stage: { label: 'Window pass', window: 1 } },
                        request: { continuity_workflow: { mode: 'chain', windows: [{}, {}, {}] }, reference_asset_ids: ['a'] },
                    },
                },
                updated_at: 123,
            }),
            ctx,
        );
        expect(item).toMatchObject({
            clipTally: '0/4 clips',
            elapsed: '90s',
            heartbeat: 'online · 12s',
            stage: 'Window pass',
            window: 'Window 1 of 3',
            workflow: 'chain',
            conditioning: 'image',
            updatedAt: 123,
        });
    });

    it.each([
        ['/create/c1', 'https://vistrel.test/create/c1'],
        ['@other.example/x', undefined],
        ['https://other.example/x', undefined],
        ['.evil.example/x', undefined],
        ['', undefined],
    ])('offers the link %j only under the Vistrel origin', (href, expected) => {
        expect(summaryItem(summary({ creation: { id: 'c1', href } }), ctx)?.href).toBe(expected);
    });

    it('shows Open in Vistrel for "succeeded" only, though "Succeeded" is green too', () => {
        const lower = summaryItem(summary({ creation: { id: 'c1', status: 'succeeded', href: '/c' } }), ctx)!;
        const upper = summaryItem(summary({ creation: { id: 'c1', status: 'Succeeded', href: '/c' } }), ctx)!;
        expect(showsOpenLink(lower)).toBe(true);
        expect(showsOpenLink(upper)).toBe(false);
        expect(statusClass(upper.status)).toBe('ok');
    });
});

describe('merging', () => {
    it('lets a summary replace a line of the same creation, and a later line keep clips, elapsed and heartbeat', () => {
        const line = executorLineItem({ schema, creation_id: 'c1', stage: { progress: 10 }, model: 'm1' }, ctx);
        const sum = summaryItem(
            summary({
                production: { summary: { total: 2, succeeded: 1 }, executor: { status: 'online' } },
                active_job: { started_at: ctx.now - 5, progress: 50 },
                updated_at: ctx.now,
            }),
            ctx,
        );
        let feed = feedOf([line], [sum]);
        expect(feed).toHaveLength(1);
        expect(feed[0]).toEqual(sum);
        feed = mergeItems(feed, [executorLineItem({ schema, creation_id: 'c1', status: 'producing' }, ctx)!]);
        expect(feed).toHaveLength(1);
        expect(feed[0]).toMatchObject({ clipTally: '1/2 clips', elapsed: '5s', heartbeat: 'online · 0s' });
        // The later line defines progress, as absent, so the bar goes.
        expect(feed[0].progress).toBeUndefined();
        expect('progress' in feed[0]).toBe(true);
    });

    it('orders newest first, keeps ties in arrival order and drops the oldest past 80', () => {
        const items = Array.from({ length: maxActivityItems + 1 }, (_, i) =>
            relayJobItem({ job_id: `j${i}`, state: 'started' }, { now: 1000 + i }),
        );
        const feed = mergeItems(items.slice(0, 40), items.slice(40));
        expect(feed).toHaveLength(maxActivityItems);
        expect(feed[0].id).toBe(`relay:j${maxActivityItems}`);
        expect(feed.some((i) => i.id === 'relay:j0')).toBe(false);

        const ties = mergeItems([], [
            relayJobItem({ job_id: 'a' }, { now: 7 }),
            relayJobItem({ job_id: 'b' }, { now: 7 }),
            relayJobItem({ job_id: 'c' }, { now: 8 }),
        ]);
        expect(ties.map((i) => i.id)).toEqual(['relay:c', 'relay:a', 'relay:b']);
    });
});

describe('card words', () => {
    it.each([
        [undefined, 'now'],
        [0, 'now'],
        [1000 - 59, '59s ago'],
        [1000 - 60, '1m ago'],
        [1000 - 3599, '59m ago'],
        [1000 - 7200, '2h ago'],
        [1000 + 50, '0s ago'],
    ])('relative time of %j at 1000 is %j', (updatedAt, expected) => {
        expect(relativeTime(updatedAt, 1000)).toBe(expected);
    });

    it.each([
        ['done', 'ok'],
        ['FINISHED', 'ok'],
        ['online', 'ok'],
        ['Failed', 'error'],
        ['canceled', 'error'],
        ['queued', 'warn'],
        ['Started', 'warn'],
        ['assembling', 'warn'],
        ['paused', 'neutral'],
        ['', 'neutral'],
        ['constructor', 'neutral'],
    ])('status %j is %j', (status, expected) => {
        expect(statusClass(status)).toBe(expected);
    });
});
