// The worker's patch jobs, on the game it holds: the change since the game
// was loaded saved as a BPS patch, and a patch applied to the game as it is
// in the page. Each reports the CRC32 and SHA-1 of the game before and after.
import { applyPatch, hashLine, makeBps } from './patches.mjs';

async function hashLines(beforeName, before, afterName, after) {
    return [await hashLine('base', beforeName, before), await hashLine('result', afterName, after)];
}

// Jobs for the worker's table; state is the worker's (original, game,
// gameName), needGame() its refusal while no game is open.
export function patchJobs(state, needGame) {
    return {
        async bps() {
            if (!state.game) return [needGame()];
            const patch = makeBps(state.original, state.game);
            const hashes = await hashLines(state.gameName, state.original, state.gameName, state.game);
            return [{ ok: true, patch, hashes }, [patch.buffer]];
        },

        async applyPatch(zvk, { bytes, name }) {
            if (!state.game) return [needGame()];
            const r = applyPatch(state.game, state.gameName, new Uint8Array(bytes), name);
            if (!r.ok) return [r];
            const hashes = await hashLines(state.gameName, state.game, state.gameName, r.bytes);
            state.game = r.bytes;
            return [{ ok: true, format: r.format, nbytes: r.bytes.length, hashes }];
        },
    };
}
