// The page's worker (web/page/worker.mjs) run in a Node worker thread, as the
// page runs it: `self` is the thread's side of the channel, and 'zvk:wasm'
// the modules of the web build in ZVKPACK_WASM_DIR, which the page's build
// inlines. ask() is the page's: a request, its transfers, and the answer.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Worker } from 'node:worker_threads';

const here = path.dirname(fileURLToPath(import.meta.url));

export function startPageWorker(wasmDir = process.env.ZVKPACK_WASM_DIR) {
    const thread = new Worker(path.join(here, 'worker_thread.mjs'), {
        workerData: {
            worker: path.join(here, '..', '..', 'page', 'worker.mjs'),
            simd: path.join(wasmDir, 'zvk-simd.wasm'),
            plain: path.join(wasmDir, 'zvk-plain.wasm'),
        },
    });
    let nextId = 1;
    const waiting = new Map();
    thread.on('message', ({ id, result }) => {
        const resolve = waiting.get(id);
        waiting.delete(id);
        if (resolve) resolve(result);
    });
    return {
        ask(op, args = {}, transfer = []) {
            return new Promise((resolve) => {
                const id = nextId++;
                waiting.set(id, resolve);
                thread.postMessage({ id, op, args }, transfer);
            });
        },
        stop() {
            return thread.terminate();
        },
    };
}
