"""The Python page's example script: shipped as examples/roundtrip.py, run on
the shipped examples, printing what docs/python.md says and writing a game
file with exactly one tile changed."""
import os
import shutil
import subprocess
import sys

import zvkpack
from conftest import EXAMPLES, REPO

SCRIPT = EXAMPLES / "roundtrip.py"


def readme_blocks(language):
    """The code blocks of docs/python.md in `language`."""
    section = (REPO / "docs" / "python.md").read_text()
    blocks, block, block_language = [], None, None
    for line in section.splitlines(keepends=True):
        if line.startswith("```"):
            if block is None:
                block, block_language = "", line[3:].strip()
            else:
                if block_language == language:
                    blocks.append(block)
                block = None
        elif block is not None:
            block += line
    return blocks


def test_the_python_page_shows_the_shipped_script():
    assert readme_blocks("python") == [SCRIPT.read_text()]


def test_the_script_changes_one_tile_and_prints_what_the_page_says(tmp_path):
    for name in ("game_like.bin", "tiles.bin"):
        shutil.copy(EXAMPLES / name, tmp_path)
    result = subprocess.run([sys.executable, str(SCRIPT)], cwd=tmp_path, env=os.environ,
                            stdin=subprocess.DEVNULL, capture_output=True, text=True,
                            check=True)
    printed = [block for block in readme_blocks("") if block.startswith("found ")]
    assert printed == [result.stdout]

    game = (EXAMPLES / "game_like.bin").read_bytes()
    new_game = (tmp_path / "game_like_new.bin").read_bytes()
    assert (tmp_path / "game_like.bin").read_bytes() == game
    assert len(new_game) == len(game)
    (match,) = zvkpack.find(game, (EXAMPLES / "tiles.bin").read_bytes())
    end = match.offset + zvkpack.extent(game, match.offset, blocks=match.blocks)
    assert new_game[:match.offset] == game[:match.offset]
    assert new_game[end:] == game[end:]

    old_tiles = zvkpack.unpack(game, match.offset, blocks=match.blocks)
    new_tiles = zvkpack.unpack(new_game, match.offset, blocks=match.blocks)
    changed = [k for k in range(match.blocks)
               if old_tiles[32 * k:32 * k + 32] != new_tiles[32 * k:32 * k + 32]]
    assert len(changed) == 1
    old, new = (t[32 * changed[0]:32 * changed[0] + 32] for t in (old_tiles, new_tiles))
    # Colours 1 and 2 swapped, every other pixel kept.
    for old_byte, new_byte in zip(old, new):
        for shift in (4, 0):
            a, b = old_byte >> shift & 15, new_byte >> shift & 15
            assert b == {1: 2, 2: 1}.get(a, a)
