"""PyQuoteStream against the fake service's quote stream, scripted by the
test: the subscription, quotes read with recv, time-outs, close, and
faults."""

import json
import math

import pytest


def quote(price):
    return json.dumps({"type": "quote", "data": {"pair": "BTC/USDT", "price": price}})


def test_stream_subscribes_and_delivers_quotes_in_order(zephlar, service):
    service.script_stream("not json", json.dumps({"type": "other"}), quote(1.5), quote(2))
    client = zephlar.PyZephClient(zephlar.PyZephConfig(service.base_url))
    stream = client.create_quote_stream("BTC/USDT")
    assert isinstance(stream, zephlar.PyQuoteStream)
    assert stream.is_connected() is True
    first = stream.recv(30)
    second = stream.recv(timeout_secs=30)
    assert first == '{"pair":"BTC/USDT","price":1.5}'
    assert second == '{"pair":"BTC/USDT","price":2}'
    assert service.ws_subscriptions() == ['{"data":{"pair_id":"BTC/USDT"},"type":"subscribe"}']
    assert [r["path"] for r in service.requests()] == ["/ws"]
    # Nothing more is sent: a zero time-out returns None at once.
    assert stream.recv(0.0) is None
    # The stream outlives its client.
    del client
    assert stream.is_connected() is True
    assert stream.close() is None
    assert stream.is_connected() is False
    assert stream.recv(0) is None
    assert stream.close() is None


@pytest.mark.parametrize("timeout", [-1.0, math.nan, math.inf, 1e20])
def test_recv_with_an_unusable_time_out_panics_and_leaves_the_stream(zephlar, service, timeout):
    service.script_stream(quote(3))
    client = zephlar.PyZephClient(zephlar.PyZephConfig(service.base_url))
    stream = client.create_quote_stream("BTC/USDT")
    with pytest.raises(RuntimeError, match="^Thread panicked$"):
        stream.recv(timeout)
    assert stream.recv(30) == '{"pair":"BTC/USDT","price":3}'


def test_unreachable_service_shows_through_the_stream(zephlar):
    client = zephlar.PyZephClient(zephlar.PyZephConfig("http://127.0.0.1:1"))
    stream = client.create_quote_stream("BTC/USDT")
    # The task ends at once; recv then finds the channel closed and drained.
    assert stream.recv(30) is None
    assert stream.is_connected() is False
