// Builds the console page as one classic script, one stylesheet and index.html. The page is served
// from the node's own URI scheme, where module scripts would need CORS answers the scheme does not
// give, so the bundle is an IIFE loaded with a plain deferred <script>.
//
// The endpoints the page shows before the preferences load come from the same build settings as the
// node's own defaults: CMake passes them in the environment.
import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

function required(name: string): string {
    const value = process.env[name]?.trim();
    if (!value) {
        throw new Error(
            `${name} is not set: the console page takes its endpoints from the node's build settings`,
        );
    }
    return value;
}

// Vite writes module script tags; the built page loads its one bundle as a classic script.
function classicScript(): Plugin {
    return {
        name: 'classic-script',
        apply: 'build',
        enforce: 'post',
        transformIndexHtml(html) {
            return html
                .replace(/<script type="module" crossorigin src="([^"]+)"><\/script>/g, '<script defer src="$1"></script>')
                .replace(/<link rel="stylesheet" crossorigin href=/g, '<link rel="stylesheet" href=');
        },
    };
}

export default defineConfig(({ command, mode }) => {
    const testing = mode === 'test' || process.env.VITEST !== undefined;
    const endpoints =
        command === 'build' && !testing
            ? {
                  relayHost: required('NODE_DEFAULT_RELAY_HOST'),
                  vistrelHost: required('NODE_DEFAULT_VISTREL_HOST'),
                  accountOrigin: required('NODE_ACCOUNT_SERVICE_ORIGIN'),
              }
            : { relayHost: 'relay.test', vistrelHost: 'vistrel.test', accountOrigin: 'https://account.test' };
    return {
        base: './',
        plugins: [react(), classicScript()],
        define: {
            __NODE_DEFAULT_RELAY_HOST__: JSON.stringify(endpoints.relayHost),
            __NODE_DEFAULT_VISTREL_HOST__: JSON.stringify(endpoints.vistrelHost),
            __NODE_ACCOUNT_SERVICE_ORIGIN__: JSON.stringify(endpoints.accountOrigin),
        },
        build: {
            outDir: 'dist',
            emptyOutDir: true,
            target: 'es2020',
            cssCodeSplit: false,
            modulePreload: false,
            assetsInlineLimit: 0,
            rollupOptions: {
                output: {
                    format: 'iife',
                    inlineDynamicImports: true,
                    entryFileNames: 'assets/console.js',
                    assetFileNames: (info) =>
                        (info.names ?? []).some((n) => n.endsWith('.css'))
                            ? 'assets/console.css'
                            : 'assets/[name][extname]',
                },
            },
        },
        test: {
            environment: 'jsdom',
            globals: true,
            include: ['tests/unit/**/*.test.ts'],
        },
    };
});
