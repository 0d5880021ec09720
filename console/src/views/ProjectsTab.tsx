import { ActionIcon, Alert, Button, Switch } from '@mantine/core';
import { IconAlertCircle, IconLink, IconMovie, IconRefresh, IconUnlink } from '@tabler/icons-react';

import type { ConsoleActions, ConsoleState } from '../useConsole';
import { EmptyState } from './EmptyState';

export function ProjectsTab({ state, actions }: { state: ConsoleState; actions: ConsoleActions }) {
    const enabled = state.pairings.filter((p) => p.status === 'enabled').length;
    const refreshing = state.busy === 'projects';
    return (
        <section data-testid="projects-tab">
            <div className="section-head">
                <div>
                    <h2>Vistrel projects</h2>
                    <div className="muted">{`${enabled} enabled`}</div>
                </div>
                <ActionIcon
                    variant="default"
                    size={34}
                    title="Refresh projects"
                    aria-label="Refresh projects"
                    disabled={refreshing}
                    onClick={() => void actions.refreshProjects()}
                >
                    <IconRefresh size={16} className={refreshing ? 'spin' : undefined} />
                </ActionIcon>
            </div>
            {state.projectsError !== '' && (
                <Alert color="red" icon={<IconAlertCircle size={18} />} className="notice" data-testid="projects-error">
                    {state.projectsError}
                </Alert>
            )}
            {state.projects.length === 0 ? (
                <EmptyState icon={<IconMovie size={22} />}>No editable projects</EmptyState>
            ) : (
                <ul className="rows">
                    {state.projects.map((project) => {
                        const pairing = state.pairings.find((p) => p.projectId === project.id);
                        return (
                            <li className="row" key={project.id} data-testid={`project-${project.id}`}>
                                <IconMovie size={18} className="row-icon" />
                                <div className="row-main">
                                    <div className="row-title">{project.title}</div>
                                    <div className="muted small">{project.role}</div>
                                </div>
                                {pairing !== undefined ? (
                                    <div className="row-actions">
                                        <Switch
                                            className="pair-switch"
                                            withThumbIndicator={false}
                                            checked={pairing.status === 'enabled'}
                                            aria-label={`${pairing.status === 'enabled' ? 'Pause' : 'Enable'} ${project.title}`}
                                            disabled={state.busy === `pair:${pairing.id}`}
                                            onChange={() => void actions.togglePairing(pairing)}
                                        />
                                        <ActionIcon
                                            className="danger"
                                            variant="filled"
                                            size={30}
                                            title="Unpair project"
                                            aria-label="Unpair project"
                                            disabled={state.busy === `pair:${pairing.id}`}
                                            onClick={() => void actions.unpair(pairing)}
                                        >
                                            <IconUnlink size={16} />
                                        </ActionIcon>
                                    </div>
                                ) : (
                                    <Button
                                        size="xs"
                                        variant="default"
                                        className="small-button"
                                        leftSection={<IconLink size={14} />}
                                        disabled={state.busy === `pair:${project.id}`}
                                        onClick={() => void actions.pair(project)}
                                    >
                                        Pair
                                    </Button>
                                )}
                            </li>
                        );
                    })}
                </ul>
            )}
        </section>
    );
}
