"""One fork scenario of test_fork.py, run in an interpreter of its own so
that a hang or a crash fails the test instead of taking pytest with it.

    fork_scenario.py SCENARIO BASE_URL

The parent makes a client and a quote stream, calls, then forks (os.fork,
or a multiprocessing Pool with the fork start method) and goes on calling.
Exits 0 when the child (or every pool worker) did what SCENARIO asks and the
parent's calls all gave their results; otherwise prints what went wrong and
exits 1.
"""

import json
import multiprocessing
import os
import sys
import warnings

import zephlar

# Forking a process with threads is what is being tested.
warnings.simplefilter("ignore", DeprecationWarning)

scenario, base_url = sys.argv[1], sys.argv[2]
client = zephlar.PyZephClient(zephlar.PyZephConfig(base_url, max_retries=0, timeout=10.0, cache_ttl=0))
stream = client.create_quote_stream("BTC/USDT")


def pair_ids(on):
    return [pair["id"] for pair in json.loads(on.list_pairs())]


def fail(message):
    print(message, flush=True)
    os._exit(1)


expected = pair_ids(client)


def in_child():
    global client, stream
    if scenario == "exit":
        return  # the interpreter's shutdown releases the inherited objects
    if scenario == "del":
        del client, stream
        return
    if scenario == "call":
        for _ in range(3):
            if pair_ids(client) != expected:
                fail("child: wrong answer from the inherited client")
        return
    if scenario == "new_client":
        fresh = zephlar.PyZephClient(zephlar.PyZephConfig(base_url, max_retries=0, timeout=10.0))
        if pair_ids(fresh) != expected:
            fail("child: wrong answer from a new client")
        del client
        if pair_ids(fresh) != expected:
            fail("child: wrong answer after releasing the inherited client")
        return
    if scenario == "stream":
        if stream.is_connected():
            fail("child: the inherited stream says it is connected")
        if stream.recv(0.05) is not None:
            fail("child: the inherited stream gave a quote")
        stream.close()
        del stream
        return
    fail("unknown scenario " + scenario)


def pool_call(_):
    return pair_ids(client)


if scenario == "pool":
    with multiprocessing.get_context("fork").Pool(3) as pool:
        results = pool.map_async(pool_call, range(12)).get(timeout=120)
    if any(result != expected for result in results):
        fail("pool: wrong answers")
else:
    child = os.fork()
    if child == 0:
        in_child()
        if scenario != "exit":
            # Further objects made and released in the child go too.
            import gc

            gc.collect()
        sys.exit(0)
    if pair_ids(client) != expected:
        fail("parent: wrong answer while the child ran")
    _, status = os.waitpid(child, 0)
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        fail(f"parent: the child ended with wait status {status}")

if pair_ids(client) != expected:
    fail("parent: wrong answer after the fork")
print("ok", flush=True)
