// The page's patch controls: "Save the change as a BPS patch" and "Apply a
// patch", run in the worker (patches_worker.mjs). The page hands in what
// they share with its other controls: the worker, the message bar, downloads.
//   page.ask(op, args, transfer), page.say(text), page.complain(text),
//   page.download(bytes, name), page.gameName(), page.changed(isChanged)

function baseName(name) {
    const dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(0, dot) : name;
}

function bytesText(n) {
    return `${n} byte${n === 1 ? '' : 's'}`;
}

async function saveBps(page) {
    const r = await page.ask('bps');
    if (!r.ok) return page.complain(r.message);
    const name = `${baseName(page.gameName())}.bps`;
    page.download(r.patch, name);
    page.say([`saved the change as '${name}': ${bytesText(r.patch.length)}`, ...r.hashes].join('\n'));
}

async function applyPatchFile(page, file) {
    if (!file) return;
    let bytes;
    try {
        bytes = await file.arrayBuffer();
    } catch (error) {
        return page.complain(`cannot read '${file.name}' (${error && error.message}); open it again`);
    }
    const r = await page.ask('applyPatch', { bytes, name: file.name }, [bytes]);
    if (!r.ok) return page.complain(r.message);
    page.changed(true);
    page.say([`applied the ${r.format} patch '${file.name}' to the game in this page (` +
              `${bytesText(r.nbytes)}); unpack again to see its tiles, and save the changed game to keep it`,
              ...r.hashes].join('\n'));
}

// Wires the Save button; returns the loader of a patch file chosen or
// dropped, for the page's table of loaders.
export function wirePatches(page, saveButton) {
    saveButton.addEventListener('click', page.act(() => saveBps(page)));
    return (file) => applyPatchFile(page, file);
}
