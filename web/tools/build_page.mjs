// Builds the page as one self-contained HTML file: the page's module script
// (app.mjs, bundled with everything it imports), its stylesheets, the Web
// Worker's bundled source and both WebAssembly modules, all inlined, so that
// the file works from disk (file://) and on any static host, with no request
// to anywhere.
//
//   node build_page.mjs --page index.html --worker worker.mjs
//        --wasm-simd zvk-simd.wasm --wasm-plain zvk-plain.wasm [--version 1.2.3]
//        --out zvkpack.html
//
// index.html holds one <script type="module"> (its src or its text is
// replaced by the bundled app; the app is the script's src, or app.mjs beside
// index.html). Two module names are given to the bundles:
//   'zvk:worker-source'  (default export) the bundled worker's source text, for
//                        a Worker made from a Blob URL;
//   'zvk:wasm'           { wasmSimd, wasmPlain }, the modules' bytes.
import * as esbuild from 'esbuild';
import fs from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';
import zlib from 'node:zlib';

const { values: args } = parseArgs({
    options: {
        page: { type: 'string' },
        worker: { type: 'string' },
        'wasm-simd': { type: 'string' },
        'wasm-plain': { type: 'string' },
        version: { type: 'string' },
        out: { type: 'string' },
    },
});
for (const name of ['page', 'worker', 'wasm-simd', 'wasm-plain', 'out'])
    if (!args[name]) throw new Error(`build_page: --${name} is missing`);

const pageDir = path.dirname(path.resolve(args.page));

// The modules' bytes, deflated (to about a third) and as base64 text in the
// worker's bundle; inflated at once when the worker starts (fflate, which
// the page's PNG library uses too), so that they are plain bytes to import.
function wasmModule() {
    const packed = (file) =>
        JSON.stringify(zlib.deflateRawSync(fs.readFileSync(file), { level: 9 }).toString('base64'));
    return `
import { inflateSync } from 'fflate';
function decode(text) {
    const s = atob(text);
    const bytes = new Uint8Array(s.length);
    for (let i = 0; i < s.length; i++) bytes[i] = s.charCodeAt(i);
    return inflateSync(bytes);
}
export const wasmSimd = decode(${packed(args['wasm-simd'])});
export const wasmPlain = decode(${packed(args['wasm-plain'])});
`;
}

const bundled = new Set(); // files of npm packages that went into a bundle

async function bundle(entry, plugins) {
    const result = await esbuild.build({
        entryPoints: [entry],
        bundle: true,
        format: 'esm',
        minify: true,
        write: false,
        metafile: true,
        target: ['es2020'],
        legalComments: 'none',
        logLevel: 'warning',
        plugins,
    });
    for (const input of Object.keys(result.metafile.inputs)) bundled.add(input);
    return result.outputFiles[0].text;
}

function virtualModule(name, contents) {
    const filter = new RegExp(`^${name.replace(/[:]/g, '\\$&')}$`);
    return {
        name,
        setup(build) {
            build.onResolve({ filter }, () => ({ path: name, namespace: 'zvk' }));
            build.onLoad({ filter, namespace: 'zvk' }, async () => ({
                contents: await contents(),
                loader: 'js',
                resolveDir: pageDir,
            }));
        },
    };
}

const wasm = virtualModule('zvk:wasm', wasmModule);
const workerSource = await bundle(args.worker, [wasm]);
const worker = virtualModule('zvk:worker-source', () => `export default ${JSON.stringify(workerSource)};`);

// Text that may stand inside an inline <script>: "</script" would end it,
// "<!--" would change how the rest is read. Both only occur inside string
// literals of a bundle, where the escaped forms mean the same.
function scriptSafe(code) {
    return code.replace(/<\/(script)/gi, '<\\/$1').replace(/<!--/g, '<\\!--');
}

// The licences of the npm packages inlined into the page, which their
// licences ask to be kept with them.
function licenceNotice() {
    const packages = new Map();
    for (const input of bundled) {
        const m = input.match(/node_modules\/((?:@[^/]+\/)?[^/]+)\//);
        if (!m) continue;
        const dir = path.join(input.slice(0, m.index), 'node_modules', m[1]);
        packages.set(m[1], dir);
    }
    let notice = '';
    for (const [name, dir] of [...packages].sort()) {
        const meta = JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8'));
        const licenceFile = fs.readdirSync(dir).find((f) => /^licen[cs]e/i.test(f));
        notice += `\n${name} ${meta.version} (${meta.license})\n`;
        if (licenceFile) notice += fs.readFileSync(path.join(dir, licenceFile), 'utf8').trim() + '\n';
    }
    return notice.replace(/--/g, '- -');
}

let html = fs.readFileSync(args.page, 'utf8');
// The project's version, where the page shows it.
if (html.includes('@ZVKPACK_VERSION@')) {
    if (!/^[0-9]+(\.[0-9]+)*$/.test(args.version ?? ''))
        throw new Error(`build_page: ${args.page} shows the version: --version is missing or not a version`);
    html = html.replaceAll('@ZVKPACK_VERSION@', args.version);
}
const scriptTag = /<script\b[^>]*\btype\s*=\s*["']module["'][^>]*>[\s\S]*?<\/script\s*>/i;
const tag = html.match(scriptTag);
if (!tag) throw new Error(`build_page: ${args.page} has no <script type="module">`);
const src = tag[0].match(/\bsrc\s*=\s*["']([^"']+)["']/i);
const app = await bundle(path.join(pageDir, src ? src[1] : 'app.mjs'), [worker, wasm]);
html = html.replace(scriptTag, () => `<script type="module">${scriptSafe(app)}</script>`);

// Stylesheets given by a relative path become inline styles.
html = html.replace(/<link\b[^>]*\brel\s*=\s*["']stylesheet["'][^>]*>/gi, (link) => {
    const href = link.match(/\bhref\s*=\s*["']([^"']+)["']/i);
    if (!href || /^[a-z]+:|^\/\//i.test(href[1])) throw new Error(`build_page: cannot inline ${link}`);
    const css = fs.readFileSync(path.join(pageDir, href[1]), 'utf8');
    return `<style>${css.replace(/<\/(style)/gi, '<\\/$1')}</style>`;
});

// Nothing may be left that the browser would fetch.
const external = html.match(/<(script|link|img|iframe)\b[^>]*\b(src|href)\s*=\s*["'](?!data:|#)[^"']*["']/i);
if (external) throw new Error(`build_page: the page still refers to a file: ${external[0]}`);

const notice = licenceNotice();
if (notice) html = html.replace(/^(<!doctype[^>]*>)?/i, (d) => `${d}\n<!-- Inlined npm packages:\n${notice}-->\n`);
fs.mkdirSync(path.dirname(path.resolve(args.out)), { recursive: true });
fs.writeFileSync(args.out, html);
