"""A client and a stream inherited through fork.

Each scenario runs in an interpreter of its own (fork_scenario.py), with a
time limit far beyond what it takes, so that a hang fails the test.
"""

import os
import subprocess
import sys

import pytest

SCENARIO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fork_scenario.py")


@pytest.mark.parametrize(
    "scenario",
    [
        "exit",  # the child just exits: its interpreter releases what it inherited
        "del",  # the child releases the inherited client and stream
        "call",  # the child calls the inherited client
        "new_client",  # the child makes a client of its own
        "stream",  # the inherited stream gives nothing and closes quietly
        "pool",  # multiprocessing fork workers call the inherited client
    ],
)
def test_fork(service, scenario):
    done = subprocess.run([sys.executable, SCENARIO, scenario, service.base_url], capture_output=True, text=True,
                          timeout=180)
    assert done.returncode == 0, f"exit {done.returncode}\n{done.stdout}{done.stderr}"
    assert done.stdout.strip().endswith("ok")
