// The thread of worker_host.mjs: the Web Worker's global scope for the
// page's worker, then the worker itself.
import { register } from 'node:module';
import { parentPort, workerData } from 'node:worker_threads';

const wasm =
    'import fs from "node:fs";' +
    `export const wasmSimd = new Uint8Array(fs.readFileSync(${JSON.stringify(workerData.simd)}));` +
    `export const wasmPlain = new Uint8Array(fs.readFileSync(${JSON.stringify(workerData.plain)}));`;
const wasmUrl = 'data:text/javascript,' + encodeURIComponent(wasm);
const hooks =
    'export async function resolve(specifier, context, next) {' +
    `return specifier === 'zvk:wasm' ? { url: ${JSON.stringify(wasmUrl)}, shortCircuit: true }` +
    ': next(specifier, context); }';
register('data:text/javascript,' + encodeURIComponent(hooks));

globalThis.self = { postMessage: (message, transfer) => parentPort.postMessage(message, transfer) };
await import(workerData.worker);
parentPort.on('message', (data) => globalThis.self.onmessage({ data }));
