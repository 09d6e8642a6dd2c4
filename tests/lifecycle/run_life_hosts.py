#!/usr/bin/env python3
"""Runs life_host (tests/lifecycle/life_host.c) in every mode.

Starts the fake service twice on loopback, over http and over https, and
scripts slow answers to the call the host makes, so that its calls are in
flight when it exits or forks. Then, for both builds of the host (against
the shared library, and the one that trusts the fake service's root) and both
schemes, runs each exit mode, which must end with the host's own status 7,
and the fork mode, which must end with 0. A run killed by a signal, or still
going after its time limit, fails.

  run_life_hosts.py --service build/tests/fake_service \\
      --host build/tests/life_host --trusting-host build/tests/life_host_trusting
"""

import argparse
import json
import os
import signal
import subprocess
import sys
import tempfile
import urllib.request

EXIT_MODES = ["return", "exit", "thread-exit", "atexit-free", "atexit-free-late"]
# Generous: a run takes well under a second; the limit only catches hangs.
LIMIT_SECS = 60


def start_service(path, tls, root_file):
    command = [path] + (["--tls", "--root-cert-out", root_file] if tls else [])
    service = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    base_url = service.stdout.readline().strip()
    if not base_url.startswith(("http://127.0.0.1:", "https://127.0.0.1:")):
        service.kill()
        sys.exit(f"fake service did not start (first line {base_url!r})")
    return service, base_url


def control(base_url, path, body, context):
    request = urllib.request.Request(base_url + path, data=json.dumps(body).encode(), method="POST")
    request.add_header("Content-Type", "application/json")
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}), urllib.request.HTTPSHandler(context=context))
    with opener.open(request, timeout=30) as answer:
        answer.read()


def script_slow_answers(base_url, context):
    """The next few hundred list calls are answered, as usual, after a while."""
    control(base_url, "/_control/reset", {}, context)
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}), urllib.request.HTTPSHandler(context=context))
    with opener.open(base_url + "/api/v1/market/pairs", timeout=30) as answer:
        usual = answer.read().decode()
    control(base_url, "/_control/reset", {}, context)
    answers = [{"delay_ms": 150, "body": usual} for _ in range(400)]
    control(base_url, "/_control/script",
            {"method": "GET", "path": "/api/v1/market/pairs", "answers": answers}, context)


def run(command):
    environment = dict(os.environ)
    for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
        environment.pop(name, None)
    # A process that exits with calls in flight leaves what its parked
    # threads hold where it is (freeing it would need those threads, and
    # libcurl and OpenSSL, once more): the process ends with it, so the leak
    # check at exit would only report that design.
    asan = environment.get("ASAN_OPTIONS", "")
    environment["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "detect_leaks=0"
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=LIMIT_SECS, env=environment)
    except subprocess.TimeoutExpired:
        return None, "still running after the time limit"
    if done.returncode < 0:
        return done.returncode, f"killed by {signal.Signals(-done.returncode).name}\n{done.stderr}"
    return done.returncode, done.stderr.strip()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--service", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--trusting-host", required=True)
    parser.add_argument("--rounds", type=int, default=3, help="runs of each case")
    parser.add_argument("--skip-fork", action="store_true",
                        help="leave the fork mode out (for the sanitizers, whose allocators are not fork-safe: "
                             "a thread that allocates while another forks can leave their lock held in the child)")
    args = parser.parse_args()

    import ssl
    with tempfile.TemporaryDirectory() as scratch:
        root_file = os.path.join(scratch, "root.pem")
        plain, plain_url = start_service(args.service, False, root_file)
        tls, tls_url = start_service(args.service, True, root_file)
        context = ssl.create_default_context(cafile=root_file)
        failures = []
        runs = 0
        try:
            for host in (args.host, args.trusting_host):
                for url in (plain_url, tls_url):
                    extra = [root_file] if host == args.trusting_host else []
                    cases = [(mode, 7) for mode in EXIT_MODES]
                    # The fork mode checks that calls succeed on both sides.
                    if (extra or url == plain_url) and not args.skip_fork:
                        cases.append(("fork", 0))
                    for mode, wanted in cases:
                        for _ in range(args.rounds):
                            script_slow_answers(url, context)
                            status, detail = run([host, mode, url] + extra)
                            runs += 1
                            if status != wanted:
                                failures.append(f"{os.path.basename(host)} {mode} {url.split(':')[0]}: "
                                                f"status {status}, wanted {wanted}: {detail}")
        finally:
            for service in (plain, tls):
                service.terminate()
                service.wait()
    print(f"{runs} runs, {len(failures)} failed")
    for failure in failures:
        print("  " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
