"""What a Python user of an installed zephlar does: import the module from
wherever the interpreter finds it, read the package's version from its
metadata and make one call.

    python_consumer.py BASE_URL --under DIR [--version VERSION]

Fails unless the module was imported from under DIR (the installed copy,
not one in the source or build tree) and list_pairs at BASE_URL gave a JSON
list. With --version (a pip-installed package), also fails unless the
package metadata has that version, requires Python 3.11 or later, and the
wheel was tagged for the stable ABI of 3.11.
"""

import argparse
import importlib.metadata
import json
import os
import sys

import zephlar


def fail(message):
    sys.exit("python_consumer: " + message)


def check_metadata(version):
    found = importlib.metadata.version("zephlar")
    if found != version:
        fail(f"package version {found}, expected {version}")
    distribution = importlib.metadata.distribution("zephlar")
    metadata = distribution.metadata
    if metadata["Requires-Python"] != ">=3.11" or not metadata["Summary"] or not metadata["License"]:
        fail("metadata lacks its summary, license or Requires-Python >=3.11:\n" + str(metadata))
    tags = [line.split(":", 1)[1].strip() for line in distribution.read_text("WHEEL").splitlines()
            if line.startswith("Tag:")]
    if tags != ["cp311-abi3-linux_x86_64"]:
        fail(f"wheel tags {tags}, expected cp311-abi3-linux_x86_64 alone")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("base_url")
    parser.add_argument("--under", required=True)
    parser.add_argument("--version")
    args = parser.parse_args()

    under = os.path.realpath(args.under) + os.sep
    if not os.path.realpath(zephlar.__file__).startswith(under):
        fail(f"zephlar imported from {zephlar.__file__}, not from under {under}")
    if args.version is not None:
        check_metadata(args.version)
    client = zephlar.PyZephClient(zephlar.PyZephConfig(args.base_url, timeout=30.0, max_retries=1))
    pairs = json.loads(client.list_pairs())
    if not isinstance(pairs, list) or not pairs:
        fail(f"list_pairs gave {pairs!r}")
    version = args.version or "(no package metadata)"
    print(f"Python {sys.version.split()[0]}: zephlar {version} from {zephlar.__file__}: {len(pairs)} pairs")


if __name__ == "__main__":
    main()
