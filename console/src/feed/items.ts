// The three kinds of news that become activity cards: relay jobs of this node, live lines of the
// Vistrel executor, and the Vistrel service's summaries of its creations. Each mapping writes every
// member its kind defines, absent ones included, because merging overwrites exactly those members.

import {
    clockForm,
    conditioningLabel,
    firstNumber,
    firstText,
    numberOf,
    nowSeconds,
    objectOf,
    objectOfText,
    textOf,
    windowLabel,
} from './read';

export interface ActivityItem {
    id: string;
    source: 'relay' | 'vistrel';
    title: string;
    subtitle: string;
    status: string;
    progress?: number;
    stage?: string;
    window?: string;
    model?: string;
    workflow?: string;
    conditioning?: string;
    soundtrack?: string;
    clipTally?: string;
    elapsed?: string;
    heartbeat?: string;
    error?: string;
    href?: string;
    updatedAt: number;
}

export const executorActivitySchema = 'vistrel.executor.activity.v1';

export interface FeedContext {
    // The Vistrel origin the page works with; card links are made under it.
    vistrelUrl: string;
    now?: number;
}

function rawText(value: unknown): string {
    return typeof value === 'string' ? value : '';
}

function hasOwn(object: object, key: string): boolean {
    return Object.prototype.hasOwnProperty.call(object, key);
}

// A `node:job` payload. Only the started event carries the prompt and the model; the end event
// names the job's kind and state alone. When the card already stands (`previous`), an event without
// either keeps the card's title and model, so a finished job still shows what it was asked to do.
export function relayJobItem(
    payload: unknown,
    context: Pick<FeedContext, 'now'> = {},
    previous?: ActivityItem,
): ActivityItem {
    const job = objectOf(payload);
    const id = typeof job.job_id === 'string' || typeof job.job_id === 'number' ? String(job.job_id) : '';
    const kind = rawText(job.kind);
    const model = rawText(job.model);
    const item: ActivityItem = {
        id: `relay:${id}`,
        source: 'relay',
        title: firstText(rawText(job.prompt), kind, 'Relay job'),
        subtitle: firstText(kind, 'relay'),
        status: rawText(job.state),
        model: model === '' ? undefined : model,
        updatedAt: context.now ?? nowSeconds(),
    };
    if (previous !== undefined && previous.id === item.id && !hasOwn(job, 'prompt') && !hasOwn(job, 'model')) {
        item.title = previous.title;
        item.model = previous.model;
    }
    return item;
}

// The address of a creation on the Vistrel site.
function creationHref(vistrelUrl: string, creationId: string): string | undefined {
    if (vistrelUrl === '') return undefined;
    return `${vistrelUrl}/create/${encodeURIComponent(creationId)}`;
}

// A summary's own link is offered only when it is a path under the Vistrel URL: a service text
// such as "@other.example/x" joined to the origin would name another host.
export function sameOriginHref(vistrelUrl: string, path: string): string | undefined {
    if (vistrelUrl === '' || !path.startsWith('/')) return undefined;
    const joined = `${vistrelUrl}${path}`;
    try {
        return new URL(joined).origin === new URL(vistrelUrl).origin ? joined : undefined;
    } catch {
        return undefined;
    }
}

// A `node:activity` payload, one line of the running executor; null when it is not of the
// executor's activity schema.
export function executorLineItem(payload: unknown, context: FeedContext): ActivityItem | null {
    const line = objectOf(payload);
    if (line.schema !== executorActivitySchema) return null;
    const stage = objectOf(line.stage);
    const cond = objectOf(line.conditioning);
    const creationId = textOf(line.creation_id);
    const jobId = textOf(line.job_id);
    const projectId = textOf(line.project_id);
    const hasAudio = cond.has_audio === true;
    const audioStart = numberOf(cond.audio_start_seconds);
    return {
        id: creationId !== '' ? `vistrel:creation:${creationId}` : `vistrel:job:${firstText(jobId, projectId)}`,
        source: 'vistrel',
        title: firstText(creationId, jobId, 'Vistrel production'),
        subtitle: firstText(projectId, 'Vistrel'),
        status: firstText(textOf(line.status), textOf(line.event), 'running'),
        progress: numberOf(stage.progress),
        stage: firstText(textOf(stage.label), textOf(stage.kind)),
        window: windowLabel(numberOf(stage.window), numberOf(stage.window_count)),
        model: textOf(line.model),
        workflow: textOf(line.workflow_mode),
        conditioning: conditioningLabel(cond.has_image === true, hasAudio),
        soundtrack:
            hasAudio && audioStart !== undefined
                ? `${clockForm(audioStart)} - ${clockForm(numberOf(cond.audio_end_seconds))}`
                : undefined,
        error: textOf(line.error),
        href: creationId !== '' ? creationHref(context.vistrelUrl, creationId) : undefined,
        updatedAt: context.now ?? nowSeconds(),
    };
}

function nonEmptyText(value: unknown): boolean {
    return textOf(value) !== '';
}

// One element of the service's `activities` list; null when it names no creation.
export function summaryItem(element: unknown, context: FeedContext): ActivityItem | null {
    const entry = objectOf(element);
    const project = objectOf(entry.project);
    const creation = objectOf(entry.creation);
    const production = objectOf(entry.production);
    const tally = objectOf(production.summary);
    const executor = objectOf(production.executor);
    const job = objectOf(entry.active_job);
    const metadata = objectOfText(job.metadata);
    const request = objectOf(metadata.request);
    const local = objectOf(metadata.local_executor);
    const jobStage = objectOf(job.stage);
    const stage = Object.keys(jobStage).length > 0 ? jobStage : objectOf(local.stage);
    const continuity = objectOf(request.continuity_workflow);
    const windows = Array.isArray(continuity.windows) ? continuity.windows : [];

    const creationId = textOf(creation.id);
    if (creationId === '') return null;
    const now = context.now ?? nowSeconds();

    const references = request.reference_asset_ids;
    const image =
        job.has_image === true ||
        nonEmptyText(request.input_image_asset_id) ||
        nonEmptyText(request.input_image_r2_key) ||
        (Array.isArray(references) && references.length > 0);
    const audio =
        job.has_audio === true ||
        nonEmptyText(request.audio_asset_id) ||
        nonEmptyText(request.audio_r2_key) ||
        nonEmptyText(request.audio_url);
    const audioStart = firstNumber(numberOf(job.audio_start_seconds), numberOf(request.audio_start_seconds));
    const audioEnd = firstNumber(numberOf(job.audio_end_seconds), numberOf(request.audio_end_seconds));
    const total = numberOf(tally.total);
    const startedAt = numberOf(job.started_at);
    const executorStatus = textOf(executor.status);
    const href = textOf(creation.href);

    return {
        id: `vistrel:creation:${creationId}`,
        source: 'vistrel',
        title: firstText(textOf(creation.title), creationId),
        subtitle: firstText(textOf(project.title), textOf(project.id), 'Vistrel'),
        status: firstText(textOf(creation.status), textOf(job.status), 'queued'),
        progress: firstNumber(numberOf(creation.progress), numberOf(job.progress)),
        stage: firstText(textOf(stage.label), textOf(creation.phase)),
        window: windowLabel(numberOf(stage.window), firstNumber(numberOf(stage.window_count), windows.length)),
        model: firstText(textOf(job.model), textOf(request.model)),
        workflow: firstText(textOf(job.workflow_mode), textOf(continuity.mode)),
        conditioning: conditioningLabel(image, audio),
        soundtrack: audio && audioStart !== undefined ? `${clockForm(audioStart)} - ${clockForm(audioEnd)}` : undefined,
        clipTally: total !== undefined ? `${numberOf(tally.succeeded) ?? 0}/${total} clips` : undefined,
        elapsed:
            startedAt !== undefined && startedAt !== 0 ? `${Math.max(0, Math.floor(now - startedAt))}s` : undefined,
        heartbeat:
            executorStatus !== '' ? `${executorStatus} · ${numberOf(executor.age_seconds) ?? 0}s` : undefined,
        error: firstText(textOf(creation.error), textOf(job.error)),
        href: href !== '' ? sameOriginHref(context.vistrelUrl, href) : undefined,
        updatedAt: firstNumber(numberOf(entry.updated_at)) ?? now,
    };
}

// The summary items of a snapshot or refresh reply; nothing when `activities` is not a list.
export function summaryItems(payload: unknown, context: FeedContext): ActivityItem[] {
    const activities = objectOf(payload).activities;
    if (!Array.isArray(activities)) return [];
    return activities.map((a) => summaryItem(a, context)).filter((i): i is ActivityItem => i !== null);
}
