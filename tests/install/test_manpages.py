"""The manual pages: groff and man find nothing to warn about, and
updater(8) documents every option of the program and the result keys of
its exit statuses as the program's own table has them."""

import glob
import os
import re
import subprocess

import pytest

from install_util import TOP

PAGES = sorted(glob.glob(os.path.join(TOP, "man", "*.[18]")))


@pytest.mark.parametrize("page", PAGES, ids=os.path.basename)
def test_page_is_clean(page):
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80")
    r = subprocess.run(["groff", "-ww", "-z", "-t", "-man", page], capture_output=True, text=True, env=env)
    assert r.returncode == 0 and r.stderr == "", r.stderr
    r = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True, env=env)
    assert r.returncode == 0 and r.stderr == "", r.stderr
    name = os.path.basename(page).rsplit(".", 1)[0]
    assert re.search(r"^NAME\n\s+%s\s+-\s+\S" % re.escape(name), r.stdout.replace("\u2010", "-"), re.M), r.stdout[:300]


def result_table():
    """{code: key} of the updater's result key table."""
    with open(os.path.join(TOP, "updater", "driver", "updt_result_key.cpp")) as f:
        return {int(code): key for key, code in re.findall(r'"([a-z_]+)",\s*// (\d+)', f.read())}


def test_updater_page_matches_program():
    with open(os.path.join(TOP, "man", "updater.8")) as f:
        page = f.read()
    with open(os.path.join(TOP, "updater", "driver", "updt_main.h")) as f:
        optstring = re.search(r'#define UPDT_OPTION_STRING "([a-z:]+)"', f.read()).group(1)
    for letter in optstring.replace(":", ""):
        assert re.search(r"^\.BI? \\-%s\b" % letter, page, re.M), "option -%s is not documented" % letter
    table = result_table()
    assert len(table) == 51
    rows = re.findall(r"^([\d, ]+)\t([a-z_]+)\tT\{", page, re.M)
    assert rows, "no exit status table"
    for codes, key in rows:
        for code in codes.split(","):
            assert table[int(code)] == key, "code %s is %s, the page says %s" % (code, table[int(code)], key)
    # Every code the update mode produces has its row.
    documented = {int(c) for codes, _ in rows for c in codes.split(",")}
    assert documented >= {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 12, 13, 15, 16, 18, 19, 20, 21, 23, 26}
