"""Headless Chromium driving the built page from disk (file://).

ZVKPACK_PAGE names the built zvkpack.html; ZVK the native zvk tool
whose files and messages the page's must equal; ZVKPACK_SCREENSHOT, if set,
where the walk-through's screenshot goes. The browser gets a profile and a download
directory of its own under pytest's temporary directory.
"""

import os
import pathlib
import shutil
import subprocess
import time

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service

CHROMIUM = os.environ.get("ZVKPACK_CHROMIUM", "/usr/bin/chromium")
CHROMEDRIVER = os.environ.get("ZVKPACK_CHROMEDRIVER", "/usr/bin/chromedriver")


def _required_path(variable):
    value = os.environ.get(variable)
    if not value:
        pytest.exit(f"{variable} is not set: run these tests through ctest in the web build", 2)
    path = pathlib.Path(value).resolve()
    if not path.exists():
        pytest.exit(f"{variable}: {path} does not exist", 2)
    return path


@pytest.fixture(scope="session")
def page_path():
    return _required_path("ZVKPACK_PAGE")


class Native:
    """The native zvk, for the bytes and messages the page must match."""

    def __init__(self, zvk, scratch):
        self.zvk = zvk
        self.scratch = scratch

    def run(self, *args):
        return subprocess.run([str(self.zvk), *map(str, args)], capture_output=True, timeout=60)

    def unpack(self, game, offset, blocks):
        done = self.run("unpack", game, offset, "--blocks", blocks, "-o", "-")
        assert done.returncode == 0, done.stderr
        return done.stdout

    def insert(self, game, offset, data, fill=None, force=False):
        copy = self.scratch / pathlib.Path(game).name
        shutil.copyfile(game, copy)
        new = self.scratch / "new.bin"
        new.write_bytes(data)
        done = self.run("insert", copy, offset, new, *(["--fill", fill] if fill is not None else []),
                        *(["--force"] if force else []))
        assert done.returncode == 0, done.stderr
        return copy.read_bytes()

    def copy(self, path):
        """A copy of a file to run zvk on, so that no job changes the original."""
        copy = self.scratch / f"copy-{pathlib.Path(path).name}"
        shutil.copyfile(path, copy)
        return copy

    def failure(self, *args):
        """What zvk says when a job fails, without its prefix."""
        done = self.run(*args)
        assert done.returncode == 1, done
        line = done.stderr.decode().strip()
        assert line.startswith("zvk: ") and "\n" not in line, line
        return line[len("zvk: "):]


@pytest.fixture(scope="session")
def native(tmp_path_factory):
    return Native(_required_path("ZVK"), tmp_path_factory.mktemp("native"))


@pytest.fixture(scope="session")
def examples():
    return pathlib.Path(__file__).resolve().parents[3] / "examples"


def _options(profile, downloads):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1280,1400", f"--user-data-dir={profile}"):
        options.add_argument(flag)
    # Chromium's sandbox cannot start as root; nowhere else is it turned off.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.add_experimental_option("prefs", {
        "download.default_directory": str(downloads),
        "download.prompt_for_download": False,
    })
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return options


class Page:
    """The page as a user sees it, with a few waits for its answers."""

    def __init__(self, driver, url, downloads):
        self.driver = driver
        self.url = url
        self.downloads = downloads

    def open(self):
        self.driver.get(self.url)
        self.wait_idle()

    def el(self, element_id):
        return self.driver.find_element("id", element_id)

    def into_view(self, element):
        """Scrolls an element to the middle of the window, clear of the
        message bar fixed at the bottom."""
        self.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", element)
        return element

    def wait_idle(self, timeout=30):
        """Until every job the page started has answered."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.driver.execute_script("return document.body.dataset.pending") == "0":
                return
            time.sleep(0.02)
        raise AssertionError("the page did not finish its jobs")

    def choose(self, element_id, path):
        self.el(element_id).send_keys(str(path))
        self.wait_idle()

    def click(self, element_id):
        self.into_view(self.el(element_id)).click()
        self.wait_idle()

    def type(self, element_id, text):
        field = self.el(element_id)
        field.clear()
        if text:
            field.send_keys(text)
        self.driver.execute_script(
            "arguments[0].dispatchEvent(new Event('change', {bubbles: true}))", field)
        self.wait_idle()

    def message(self):
        """The message shown, which never names one of zvk's options: the
        page has controls for them."""
        text = self.el("message").text
        assert "--" not in text, text
        return text

    def is_error(self):
        return "error" in self.el("message").get_attribute("class").split()

    def text(self, element_id):
        return self.el(element_id).text

    def download(self, button_id, name, timeout=30):
        """Clicks a save button and gives the bytes of the file it saved."""
        target = self.downloads / name
        if target.exists():
            target.unlink()
        self.click(button_id)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if target.exists() and not list(self.downloads.glob("*.crdownload")):
                return target.read_bytes()
            time.sleep(0.05)
        raise AssertionError(f"{name} was not downloaded; there are {sorted(os.listdir(self.downloads))}")

    def canvas_rgba(self):
        """The canvas's pixels, one per tile pixel: (width, height, bytes)."""
        width, height, data = self.driver.execute_script("""
            const c = document.getElementById('tiles');
            if (c.width === 0) return [0, 0, []];
            const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            return [c.width, c.height, Array.from(d)];""")
        return width, height, bytes(data)

    def uncaught_errors(self):
        return [entry["message"] for entry in self.driver.get_log("browser")
                if entry["level"] == "SEVERE"]


@pytest.fixture(scope="session")
def browser(tmp_path_factory):
    profile = tmp_path_factory.mktemp("chromium-profile")
    downloads = tmp_path_factory.mktemp("downloads")
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=_options(profile, downloads))
    driver.set_page_load_timeout(60)
    driver.execute_cdp_cmd("Page.setDownloadBehavior",
                           {"behavior": "allow", "downloadPath": str(downloads)})
    yield driver, downloads
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)


@pytest.fixture
def page(browser, page_path):
    driver, downloads = browser
    p = Page(driver, page_path.as_uri(), downloads)
    p.open()
    driver.get_log("browser")  # what loading said is checked by its own test
    yield p
    assert p.uncaught_errors() == []
