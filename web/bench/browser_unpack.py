"""The page's unpack in headless Chromium, as the page sees it: from the
request posted to its worker to the answer in hand on the page's thread, and
the whole click (the sheet drawn, the block offsets in) until the page is idle.
PACKED is loaded as the game and unpacked from offset 0 to its end, as
web/bench/bench.mjs --packed FILE writes it.

    python3 web/bench/browser_unpack.py build/web/zvkpack.html PACKED [--runs N]
"""
import argparse
import os
import pathlib
import shutil
import statistics
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

# Wraps the page's Worker before the page runs: the time each unpack's
# request is posted and its answer comes.
TIMING = """
(() => {
    const Base = window.Worker;
    window.unpackTimes = [];
    const asked = new Map();
    window.Worker = class extends Base {
        constructor(...args) {
            super(...args);
            this.addEventListener('message', (event) => {
                const t0 = asked.get(event.data.id);
                if (t0 !== undefined) window.unpackTimes.push(performance.now() - t0);
            });
        }
        postMessage(message, transfer) {
            if (message && message.op === 'unpack') asked.set(message.id, performance.now());
            return super.postMessage(message, transfer);
        }
    };
})();
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("page", type=pathlib.Path)
    parser.add_argument("packed", type=pathlib.Path)
    parser.add_argument("--runs", type=int, default=11)
    args = parser.parse_args()
    profile = tempfile.mkdtemp(prefix="zvkpack-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = os.environ.get("ZVKPACK_CHROMIUM", "/usr/bin/chromium")
    for flag in ("--headless", "--disable-gpu", "--no-first-run", "--window-size=1280,1400",
                 f"--user-data-dir={profile}"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service(os.environ.get("ZVKPACK_CHROMEDRIVER", "/usr/bin/chromedriver")),
                              options=options)
    try:
        driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": TIMING})
        driver.get(args.page.resolve().as_uri())

        def idle():
            while driver.execute_script("return document.body.dataset.pending") != "0":
                time.sleep(0.005)

        idle()
        driver.find_element("id", "game").send_keys(str(args.packed.resolve()))
        idle()
        driver.find_element("id", "offset").send_keys("0")
        clicks = []
        for _ in range(args.runs):
            t0 = time.monotonic()
            driver.execute_script("document.getElementById('unpack').click()")
            idle()
            clicks.append(time.monotonic() - t0)
        report = driver.find_element("id", "message").text
        if not report.startswith("unpacked"):
            raise SystemExit(f"the page did not unpack: {report}")
        times = driver.execute_script("return window.unpackTimes")
        print(f"request to answer on the page, ms: median {statistics.median(times):.1f} "
              f"(min {min(times):.1f}, max {max(times):.1f}), {len(times)} unpacks")
        print(f"the whole click to idle, ms: median {1000 * statistics.median(clicks):.1f}")
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


main()
